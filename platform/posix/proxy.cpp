// The proxy of the POSIX stand-in: no system setting, only the variables
// libcurl reads itself.
#include <cstdlib>

#include "platform/platform.h"
#include "platform/proxy_rules.h"

namespace kestnet::platform {

namespace {

std::string ReadVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

ProxyChoice ProxyFor(const std::string& url) {
  ProxyChoice choice;
  ProxyFromEnvironment(TargetOf(url), &ReadVariable, choice);
  return choice;
}

#if KESTNET_TEST_SEAMS
void ForgetProxyDetectionForTests() {}
void SetProxyDetectorForTests(std::string (*)()) {}
std::string DetectedProxyScriptForTests() { return {}; }
#endif

}  // namespace kestnet::platform
