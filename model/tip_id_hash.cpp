#include "model/tip_id_hash.h"

#include <chrono>
#include <random>

namespace kestnet {

namespace {

struct HashKey {
  std::uint64_t k0;
  std::uint64_t k1;
};

std::uint64_t Mix(std::uint64_t x) {
  // The finaliser of splitmix64: spreads whatever entropy x holds.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Drawn from the system's random source; should that fail, the clock and
// an address still make the key differ from one process to the next.
HashKey DrawKey() {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  try {
    std::random_device device;
    a = (static_cast<std::uint64_t>(device()) << 32) | device();
    b = (static_cast<std::uint64_t>(device()) << 32) | device();
  } catch (...) {
  }
  static const char anchor = 0;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  a ^= Mix(now);
  b ^= Mix(reinterpret_cast<std::uintptr_t>(&anchor) ^ (now << 1));
  return {a, b};
}

const HashKey& Key() {
  static const HashKey key = DrawKey();
  return key;
}

inline std::uint64_t Rotate(std::uint64_t x, int bits) {
  return (x << bits) | (x >> (64 - bits));
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotate(v1, 13);
    v1 ^= v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotate(v1, 17);
    v1 ^= v2;
    v2 = Rotate(v2, 32);
  }
  void Compress(std::uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }
};

inline std::uint64_t LoadLittleEndian(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i)
    m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t HashTipId(const char* data, std::size_t length) {
  const HashKey& key = Key();
  SipState s{key.k0 ^ 0x736F6D6570736575ull, key.k1 ^ 0x646F72616E646F6Dull,
             key.k0 ^ 0x6C7967656E657261ull, key.k1 ^ 0x7465646279746573ull};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  const std::size_t whole = length & ~static_cast<std::size_t>(7);
  for (std::size_t i = 0; i < whole; i += 8) {
    s.Compress(LoadLittleEndian(bytes + i, 8));
  }
  s.Compress(LoadLittleEndian(bytes + whole, length - whole) |
             (static_cast<std::uint64_t>(length & 0xFF) << 56));
  s.v2 ^= 0xFF;
  s.Round();
  s.Round();
  s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kestnet
