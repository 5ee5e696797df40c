// The library's lifetime as the exports see it: what its first use sets up,
// and what happens when it goes away (the host unloads it or ends).
#ifndef KESTNET_API_LIFETIME_H
#define KESTNET_API_LIFETIME_H

#include <cstdint>

#include "core/kest_net.h"

namespace kestnet {

// How long the library's end waits for a running synchronisation to stop.
// Its transfers abort at once; only a save of kest.xml already under way
// takes longer, and an exiting host is held no longer than this.
inline constexpr std::uint32_t kStopWaitAtEndMs = 5000;

// The core object for an export (KestNet::Instance; called under the
// ApiLock). The first call keeps the library loaded (Windows) and arranges
// its end (LibraryEnd).
KestNet* CoreForExport();

// Sets libcurl up for the process, once (InitializeTransport, sync/fetch_session.h),
// and arranges the library's end again after it, so that at the process's
// end a run stops before the TLS library's own clean-up, which libcurl's
// set-up arranged, runs under it. Called under the ApiLock.
void InitializeTransportForExport();

// The library's end: asks a running synchronisation to stop, waits for it
// up to kStopWaitAtEndMs and writes what the log holds, so that records
// made after the last KestNetCleanup are not lost; where the system has
// ended the other threads already (platform::kOthersEndedAtUnload), it only
// writes the log. Runs at unload or process end (platform::RunAtUnload);
// never throws.
void LibraryEnd() noexcept;

}  // namespace kestnet

#endif  // KESTNET_API_LIFETIME_H
