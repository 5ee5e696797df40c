// KestNet::LoadConfig: kest.xml into the host texts, keywords and tips, and
// the product id and edition handed to the companion library.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "config/kest_config.h"
#include "core/kest_net.h"
#include "core/user_copy.h"
#include "kestnet.h"
#include "log/log_line.h"
#include "log/record_methods.h"
#include "platform/platform.h"

namespace kestnet {

namespace {

using SetTextFunction = std::int32_t(KESTNET_CALL*)(std::int32_t code,
                                                    const char* text);

constexpr std::int32_t kProductIdCode = 0x1000;
constexpr std::int32_t kEditionCode = 0x1001;

// The companion library and its function, each kept once found, for the
// whole process: the library is never unloaded.
platform::Library* companionLibrary = nullptr;
SetTextFunction companionSetText = nullptr;

// Passes one text to the companion library. Its absence, or that of its
// function, is normal and skips the call without a record.
void PassToCompanion(std::int32_t code, const std::string& text) {
  if (companionLibrary == nullptr) {
    // Only the host program's folder is searched, never the current folder
    // or a search path.
    companionLibrary = platform::LoadLibraryBesideHost("vomdal");
    if (companionLibrary == nullptr) return;
  }
  if (companionSetText == nullptr) {
    companionSetText = reinterpret_cast<SetTextFunction>(
        platform::FindLibraryFunction(companionLibrary, "ZubSetTextExA"));
    if (companionSetText == nullptr) return;
  }
  companionSetText(code, text.c_str());
}

}  // namespace

void KestNet::LoadConfig() {
  // The user's copy, where a host's folder refused a save, is read while
  // the installed file it was made from stands as it was.
  userCopy_ = UserCopyFor(configPath_);
  const bool onCopy = UserCopyIsCurrent(userCopy_, configPath_);
  if (onCopy) LogInUserFolder();
  KestConfig config(onCopy ? userCopy_.configPath : configPath_,
                    KestConfig::Access::Load);
  // On failure the texts read so far stay and are used.
  if (!config.ParseHost(host_))
    LogLine(record::kLoadConfig, "parse host failed");
  // Before any keyword is read, and with empty texts when HOST was missing.
  PassToCompanion(kProductIdCode, host_.pidId);
  PassToCompanion(kEditionCode, host_.edition);

  if (!config.ParseKeys(keywords_)) {
    // No tip can be read without keywords: tips stay empty.
    LogLine(record::kLoadConfig, "parse keys failed");
    return;
  }
  auto table = std::make_unique<FlatTipTable>();
  if (!config.ParseFields(*table, keywords_))
    LogLine(record::kLoadConfig, "parse tids failed");
  // The file stays as it is: a load never saves.
  PublishTips(std::move(table));
}

}  // namespace kestnet
