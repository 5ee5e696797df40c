#include "sync/limits.h"

#include "sync/sync_seams.h"

namespace kestnet {

namespace {

// Written only by tests, before the requests they make.
FetchLimits fetchLimits;

}  // namespace

FetchLimits CurrentFetchLimits() { return fetchLimits; }

#if KESTNET_TEST_SEAMS
void SetFetchLimitsForTests(const FetchLimits& limits) { fetchLimits = limits; }

void ResetFetchLimitsForTests() { fetchLimits = FetchLimits(); }
#endif

}  // namespace kestnet
