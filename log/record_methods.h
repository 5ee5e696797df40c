// The method names that head the library's log records: the vocabulary log
// readers know, each written once. A record is "[kestnet] <method>: <text>".
#ifndef KESTNET_LOG_RECORD_METHODS_H
#define KESTNET_LOG_RECORD_METHODS_H

namespace kestnet::record {

// The exports and the core object.
inline constexpr char kGetTidsA[] = "KestNetGetTidsA";
inline constexpr char kInstance[] = "KestNet::Instance";
inline constexpr char kLoadConfig[] = "KestNet::LoadConfig";
// A run, from the export that asks for it to the run itself.
inline constexpr char kSynchronization[] = "KestNet::Synchronization";
inline constexpr char kSyncThread[] = "KestNet::ThreadProSynchronization";
inline constexpr char kSyncRun[] = "KestNet::SynchronizationFromServer";
// One request of a run and its reply's frame.
inline constexpr char kGetSyncData[] = "KestServer::GetSyncData";
inline constexpr char kGetRevData[] = "KestServer::GetRevData";
// kest.xml: its load (and its lock), its readers, its save.
inline constexpr char kConfigLoad[] = "KestConfig::KestConfig";
inline constexpr char kParseFields[] = "KestConfig::ParseFields";
inline constexpr char kConfigSave[] = "KestConfig::~KestConfig";
// The user's copy of kest.xml, where the host's folder refuses writes.
inline constexpr char kStartUserCopy[] = "KestNet::StartUserCopy";
// The log's own buffer.
inline constexpr char kAppendRecord[] = "Logger::AppendRecord";

}  // namespace kestnet::record

#endif  // KESTNET_LOG_RECORD_METHODS_H
