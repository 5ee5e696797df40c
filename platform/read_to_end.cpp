/*
 * In test builds, keeps one hook that ReadToEnd runs before its first read, after the file's size
 * was taken.
 */
#include "platform/read_to_end.h"

#include "platform/platform.h"

namespace kestnet::platform {

#if KESTNET_TEST_SEAMS
namespace {
void (*readHook)(const std::string& path) = nullptr;
}  // namespace

void SetReadHookForTests(void (*hook)(const std::string& path)) {
  readHook = hook;
}

void RunReadHookForTests(const std::string& path) {
  if (readHook != nullptr) readHook(path);
}
#endif

}  // namespace kestnet::platform
