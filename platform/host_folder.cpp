// The host program's folder, the same on every system: the host program's
// name up to its last separator.
#include <string>

#include "platform/platform.h"

namespace kestnet::platform {

std::string HostFolder() {
  const std::string host = HostProgramPath();
  const std::size_t separator = host.rfind(PathSeparator());
  if (separator == std::string::npos) return {};
  return host.substr(0, separator + 1);
}

}  // namespace kestnet::platform
