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
// ApiLock). The first call keeps the library loaded (platform::
// KeepLibraryLoaded) and has the log written at its end (FlushLogAtEnd).
KestNet* CoreForExport();

// Sets libcurl up for the process, once (InitializeTransport, sync/fetch_session.h),
// and arranges the library's end (LibraryEnd) after it, so that at the
// process's end a run stops before the TLS library's own clean-up, which
// libcurl's set-up arranged, runs under it. The one place the end's wait is
// arranged: no run starts before it. Called under the ApiLock.
void InitializeTransportForExport();

// The library's end: asks a running synchronisation to stop, waits for it
// up to kStopWaitAtEndMs and writes what the log holds, so that records
// made after the last KestNetCleanup are not lost; where the system has
// ended the other threads already (platform::kOthersEndedAtUnload), it only
// writes the log. Runs at the process's end (platform::RunAtUnload), the
// library being kept loaded until then; never throws.
void LibraryEnd() noexcept;

// Writes what the log holds at the process's end, for a host that never
// synchronised; after LibraryEnd it most often finds nothing to write.
void FlushLogAtEnd() noexcept;

}  // namespace kestnet

#endif  // KESTNET_API_LIFETIME_H
