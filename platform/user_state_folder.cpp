// The user's folder for one host program, the same on every system over
// the base each system gives (user_state_base.h).
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/user_state_base.h"

namespace kestnet::platform {

namespace {

// A file name of a few hundred bytes would leave too little of the
// system's name length for the hash and the files in the folder.
constexpr std::size_t kNameBytes = 64;

// FNV-1a: the name only has to tell the programs of one user apart, not to
// stand up to anyone choosing paths.
std::uint32_t PathHash(const std::string& path) {
  std::uint32_t hash = 2166136261u;
  for (const char c : path) {
    unsigned char byte = static_cast<unsigned char>(c);
    // Windows compares paths without case: one program, one folder,
    // however its path was spelt. Separators too, as either names a file.
    if (PathSeparator() == '\\') {
      if (byte >= 'a' && byte <= 'z') byte = static_cast<unsigned char>(byte - 'a' + 'A');
      if (byte == '/') byte = '\\';
    }
    hash = (hash ^ byte) * 16777619u;
  }
  return hash;
}

}  // namespace

std::string UserStateFolder(const std::string& programPath) {
  const std::size_t cut = programPath.find_last_of(
      PathSeparator() == '\\' ? "/\\" : "/");
  std::string name =
      programPath.substr(cut == std::string::npos ? 0 : cut + 1);
  if (name.empty()) return {};
  const std::string base = UserStateBase();
  if (base.empty()) return {};
  if (name.size() > kNameBytes) {
    std::size_t end = kNameBytes;
    // Never inside a UTF-8 sequence: its continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
      --end;
    name.resize(end);
  }
  char hash[16];
  std::snprintf(hash, sizeof hash, "-%08x",
                static_cast<unsigned>(PathHash(programPath)));
  const char separator = PathSeparator();
  return base + "kestnet" + separator + name + hash + separator;
}

}  // namespace kestnet::platform
