// The hash of tip ids, for the served table's index and the writers' index
// of kest.xml. Tip ids come from the server, so the hash is keyed with a
// secret drawn once per process (SipHash-1-3): ids chosen by a server cannot
// be made to fall on one slot and turn every lookup into a walk.
#ifndef KESTNET_MODEL_TIP_ID_HASH_H
#define KESTNET_MODEL_TIP_ID_HASH_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestnet {

// The keyed hash of length bytes at data; the same for the same bytes
// throughout the process.
std::uint64_t HashTipId(const char* data, std::size_t length);

// std::unordered_map's hasher over the same function.
struct TipIdHasher {
  std::size_t operator()(std::string_view tid) const {
    return static_cast<std::size_t>(HashTipId(tid.data(), tid.size()));
  }
};

}  // namespace kestnet

#endif  // KESTNET_MODEL_TIP_ID_HASH_H
