// The file behind a chain of symbolic links, as the POSIX stand-in's file
// services follow it. Internal to platform/posix/.
#ifndef KESTNET_PLATFORM_POSIX_LINK_TARGET_H
#define KESTNET_PLATFORM_POSIX_LINK_TARGET_H

#include <string>

namespace kestnet::platform {

// The file that path names through its symbolic links, if any: a load
// reads that file, a save replaces it (leaving the links as they are) and
// the file's lock lies beside it, so all three follow the same links. A
// link that leads nowhere yet names the file it would lead to. "" for more
// than 40 links (Linux's own limit: so a loop).
std::string LinkTarget(std::string path);

}  // namespace kestnet::platform

#endif  // KESTNET_PLATFORM_POSIX_LINK_TARGET_H
