// KestConfig: a short-lived object over kest.xml. The constructor loads the
// whole file into a tree, the readers copy sections of it into the tables,
// the writers change its TIPS section, and Save writes the tree back, but
// only when a writer changed it and the file had loaded. Destroying the
// object writes nothing.
#ifndef KESTNET_CONFIG_KEST_CONFIG_H
#define KESTNET_CONFIG_KEST_CONFIG_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "model/flat_tip_table.h"
#include "model/host_settings.h"
#include "model/keyword_table.h"
#include "xml/xml_document.h"

namespace kestnet {

class TidIndex;

class KestConfig {
 public:
  enum class State {
    Loaded,  // the file's tree; a changed tree is saved
    Empty,   // the load failed: an empty tree that is never saved
  };

  enum class Access {
    Read,    // for the readers only
    Update,  // load, change and save as one step: holds the file's lock
    // For a load that reads every section once: TIPS gets no tree, and
    // ParseFields reads it from the file's text straight into the table.
    // Never saved.
    Load,
  };

  // How long an update waits for another process that updates the same
  // file: a save takes milliseconds, so a holder this slow is stuck, and
  // this update fails cleanly instead of holding its run.
  static constexpr std::uint32_t kUpdateLockWaitMs = 2000;

  // Loads the file at path; logs "load xml failed. xml=<path>" when it
  // cannot, and "xml reads as utf-8, not ansi. xml=<path>" after it when
  // the file was refused as UTF-8 (the path escaped as log texts are). A
  // missing, unreadable or malformed file gives an empty tree that is never
  // saved. For an update, first takes the lock that every process updating
  // the file takes, until destruction; when the wait runs out, logs "xml
  // locked by another process. xml=<path>" and loads nothing, and when the
  // lock cannot be made at all (a read-only folder), "xml lock file cannot
  // be made. xml=<path> reason=<the system's reason>" and loads nothing.
  // Throws std::bad_alloc when memory runs out, holding no lock.
  explicit KestConfig(const std::string& path, Access access = Access::Read);
  // Releases the tree and the lock; writes nothing.
  ~KestConfig();
  KestConfig(const KestConfig&) = delete;
  KestConfig& operator=(const KestConfig&) = delete;

  // Writes the tree to path when the file had loaded and a writer changed
  // it. True when it wrote the file; false when there was nothing to save,
  // or (logged as "save xml failed. xml=<path>", the file left as it was)
  // when it could not save a file that loads back into the same tree.
  bool Save();
  // Save to the file at target instead (the user's copy, where the loaded
  // file's folder refused the save); the caller holds target's lock.
  bool SaveTo(const std::string& target);

  // --- Readers (config_readers.cpp); none changes the tree or `changed`.

  // Each fills its table from its section and is true when the section gave
  // what it is for.

  // Fills host; false at the first missing element or attribute, with the
  // texts read before it kept and the rest "".
  bool ParseHost(HostSettings& host) const;
  // Fills keywords from KEYWORDS; false, with keywords empty, when the file
  // gives none usable.
  bool ParseKeys(KeywordTable& keywords) const;
  // Fills tips from TIPS through keywords, copying each text once into the
  // served form; false, with tips empty, when keywords is empty or no tip
  // has a keyword field.
  bool ParseFields(FlatTipTable& tips, const KeywordTable& keywords) const;

  // --- Writers (config_writers.cpp); they change only TIPS.

  // Tip ids are compared without the spaces around them, as the readers
  // read them; of several TIDs of one id the readers serve the last.

  // Stores fields, in order, as the FIELD children of the last TID of tid
  // (created at the end of TIPS when there is none) and removes the other
  // TIDs of tid, so that what a restart reads is what was stored; a TID or
  // FIELD whose text the file cannot hold is left out.
  void WriteFields(const std::string& tid, const FieldList& fields);
  // Removes every TID of tid; does nothing when there is none.
  void RemoveTid(const std::string& tid);

#if KESTNET_TEST_SEAMS
  // Tests only: the lifecycle state, whether a writer altered the tree
  // (never cleared), and the tree.
  State GetState() const { return loaded_ ? State::Loaded : State::Empty; }
  bool Changed() const { return changed_; }
  const XmlDocument* Document() const { return document_.get(); }
  // Tests only: fault() runs at the start of every later WriteFields; one
  // that throws stands for memory running out in the middle of a run.
  // nullptr ends it.
  static void SetWriteFaultForTests(void (*fault)());
#endif

 private:
  // The index of TIPS, made by the first write (TIPS made too when absent),
  // which also puts the FIELD texts in the escaped form (field_text.h).
  TidIndex& Tips();
#if KESTNET_TEST_SEAMS
  static void RunWriteFaultForTests();
#endif

  bool changed_ = false;
  bool loaded_ = false;
  bool lockMissed_ = false;  // an update whose lock could not be had
  // The tree holds the marker of escaped FIELD texts; kept by the writers.
  bool escapedFieldTexts_ = false;
  std::string path_;
  platform::HeldFileLock lock_;  // an update's, until destruction
  std::unique_ptr<XmlDocument> document_;
  std::unique_ptr<TidIndex> tips_;
};

// --- Helpers of the readers and writers, shared with their tests.

// The TIPS section: the first TIPS element among the top-level nodes, the
// one both the readers and the writers use; a comment reading "TIPS" is
// never a section. nullptr when there is none.
XmlNode* FindTipsSection(const XmlDocument& document);

// The number in text read as "%X" reads it: leading white space, an optional
// sign, an optional 0x, hex digits of either case up to the first other
// byte, kept modulo 2^32; 0 when there is no hex digit.
std::uint32_t ReadHexNumber(const char* text);

#if KESTNET_TEST_SEAMS
// Tests only: the first child element of parent named elementName whose
// attribute attributeName is exactly value (no trimming, case counts);
// nullptr when there is none.
XmlNode* FindChildWithAttribute(const XmlNode& parent, const char* elementName,
                                const char* attributeName,
                                std::string_view value);
#endif

}  // namespace kestnet

#endif  // KESTNET_CONFIG_KEST_CONFIG_H
