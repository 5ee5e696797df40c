// Lifecycle of KestConfig: load at construction, save when asked.
#include "config/kest_config.h"

#include <memory>
#include <string>
#include <utility>

#include "config/tid_index.h"
#include "log/log_line.h"
#include "log/record_methods.h"
#include "platform/platform.h"
#include "text/log_escape.h"

namespace kestnet {

namespace {

// The loader refuses a file whose bytes all read as UTF-8 with at least one
// byte of 0x80 or more, taking it for a file not in the ANSI code page.
// Texts from the server can make a whole file look so (the ANSI bytes C3 A9,
// "Ã©", are valid UTF-8), so such a tree gets this comment: 0xFF never
// occurs in UTF-8. Later loads keep it, later saves write it again, and the
// readers pass over comments.
const char kAnsiMarker[] = " ANSI text, not UTF-8: \xFF ";

// True when text, the text the tree saves as, loads again into the same
// tree: only then does the file keep everything the tree holds. That it
// parses is not enough: the parser takes "< >" for an element without a
// name, which the writer can only put out as "<>" or "</>", and a parse
// stops quietly at "<>", so whatever follows it in the file would be lost
// with the next save. The text is walked against the tree as the writer
// puts it out, without a copy of the text or a second tree.
bool LoadsBack(const std::string& text, const XmlDocument& document) {
  return document.LoadsBackFrom(text);
}

// The text that saves the tree as a file that loads back into it: the
// tree's own, or else (a text the loader would refuse as UTF-8) the tree's
// with the ANSI marker comment added to the tree, and so to the file. False,
// with the tree as it was, when neither loads back. The writers keep every
// other byte that would not read back out of the tree (config_writers.cpp),
// so the marker is the only mend; a tree loaded with markup the writer
// cannot put back (an element without a name) is not saved at all.
bool SavedTextAddingAnsiMarkerIfNeeded(XmlDocument& document,
                                       std::string& text) {
  text = document.SavedText();
  if (LoadsBack(text, document)) return true;
  XmlNode* marker = document.AddChild(XmlNodeType::Comment, kAnsiMarker);
  text = document.SavedText();
  if (LoadsBack(text, document)) return true;
  document.RemoveChild(marker);
  return false;
}

// path as a record shows it. A folder name is text from outside: on POSIX
// it may hold a line end, so it is escaped like every such text. It is
// escaped before it is converted to the ANSI code page, while each byte
// below 0x80 is a character of its own: after it, a 0x5C may be the second
// byte of a double-byte character (the katakana so, 83 5C in code page
// 932), which escaping would split.
std::string PathShown(const std::string& path) {
  return platform::PathForRecords(EscapeLogText(path));
}

}  // namespace

KestConfig::KestConfig(const std::string& configPath, Access access)
    : path_(configPath), document_(std::make_unique<XmlDocument>()) {
  if (access == Access::Update) {
    platform::FileLockMiss miss;
    lock_.reset(platform::AcquireFileLock(path_, kUpdateLockWaitMs, &miss));
    if (!lock_) {
      lockMissed_ = true;
      if (miss.busy) {
        LogLine(record::kConfigLoad, "xml locked by another process. xml=%s",
                PathShown(path_).c_str());
      } else {
        // A folder the host cannot write to: waiting would never help, and
        // "locked by another process" would send the user after a process
        // that is not there.
        LogLine(record::kConfigLoad,
                "xml lock file cannot be made. xml=%s reason=%s",
                PathShown(path_).c_str(), EscapeLogText(miss.reason).c_str());
      }
      return;
    }
  }
  const XmlLoadResult result =
      document_->LoadFile(path_, access == Access::Load ? "TIPS" : nullptr);
  loaded_ = result == XmlLoadResult::Loaded;
  if (!loaded_) {
    const std::string shown = PathShown(path_);
    LogLine(record::kConfigLoad, "load xml failed. xml=%s", shown.c_str());
    // Editors save UTF-8 unless told otherwise; without this record the
    // user sees only that the file did not load.
    if (result == XmlLoadResult::Utf8Text) {
      LogLine(record::kConfigLoad, "xml reads as utf-8, not ansi. xml=%s",
              shown.c_str());
    }
  }
}

KestConfig::~KestConfig() = default;

#if KESTNET_TEST_SEAMS
namespace {
void (*writeFault)() = nullptr;
}  // namespace

void KestConfig::SetWriteFaultForTests(void (*fault)()) { writeFault = fault; }

void KestConfig::RunWriteFaultForTests() {
  if (writeFault != nullptr) writeFault();
}
#endif

bool KestConfig::Save() { return SaveTo(path_); }

bool KestConfig::SaveTo(const std::string& target) {
  // After a failed load the tree holds none of the file's HOST and KEYWORDS;
  // saving it would replace them with the tips alone, so it never saves. An
  // update without its lock loaded nothing: its save fails.
  if (lockMissed_ && changed_) {
    LogLine(record::kConfigSave, "save xml failed. xml=%s",
            PathShown(path_).c_str());
    return false;
  }
  if (!loaded_ || !changed_) return false;
  // A tree whose TIPS was left flat does not hold the whole file.
  if (document_->FlatSection() != nullptr) return false;
  std::string text;
  if (SavedTextAddingAnsiMarkerIfNeeded(*document_, text) &&
      document_->SaveFile(target, text)) {
    return true;
  }
  // The record keeps the method name under which hosts' logs show it.
  LogLine(record::kConfigSave, "save xml failed. xml=%s",
          PathShown(target).c_str());
  return false;
}

}  // namespace kestnet
