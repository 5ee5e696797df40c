// The test program's own operator new and delete: they count the
// allocations made while armed, and the one chosen fails as memory that
// runs out does (std::bad_alloc, or nullptr for the nothrow forms). Every
// allocation of the library's C++ code in this program goes through them,
// on every thread; libcurl's malloc does not.
#ifndef KESTNET_TESTS_TORTURE_FAILING_ALLOCATOR_H
#define KESTNET_TESTS_TORTURE_FAILING_ALLOCATOR_H

#include <cstdint>

namespace kestnet::tests {

// Counts from 0 and fails the failAt-th allocation from now on (1 is the
// next one), that one only; 0 fails none.
void ArmAllocations(std::uint64_t failAt);
// Stops counting (and failing) until Resume, armed or not; the count is
// kept.
void PauseAllocations();
void ResumeAllocations();
// Stops; the number of allocations counted since ArmAllocations.
std::uint64_t DisarmAllocations();
// True when the chosen allocation came (and failed) since ArmAllocations.
bool AllocationFailed();

}  // namespace kestnet::tests

#endif  // KESTNET_TESTS_TORTURE_FAILING_ALLOCATOR_H
