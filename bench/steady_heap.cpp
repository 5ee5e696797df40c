// Linked into every benchmark program: the heap keeps what it has, so that
// each repetition of a load runs on memory already in use instead of pages
// the system hands out afresh. Whether glibc gives freed memory back between
// two loads depends on where the longest-lived block of the process happens
// to lie; without this, one harmless change of allocation order tripled the
// configuration load's figure (page faults, not the code). Both peers of
// every comparison run under the same rule.
#include <malloc.h>

namespace {

struct SteadyHeap {
  SteadyHeap() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
  }
};

const SteadyHeap steadyHeap;

}  // namespace
