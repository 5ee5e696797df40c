// Lifecycle of KestConfig: load at construction, save at destruction.
#include "config/kest_config.h"

#include <cstring>
#include <memory>
#include <utility>

#include "log/log_line.h"
#include "platform/platform.h"

namespace kestnet {

namespace {

// The loader refuses a file whose bytes all read as UTF-8 with at least one
// byte of 0x80 or more, taking it for a file not in the ANSI code page.
// Texts from the server can make a whole file look so (the ANSI bytes C3 A9,
// "Ã©", are valid UTF-8), so such a tree gets this comment: 0xFF never
// occurs in UTF-8. Later loads keep it, later saves write it again, and the
// readers pass over comments.
const char kAnsiMarker[] = " ANSI text, not UTF-8: \xFF ";

std::string SavedText(const XmlDocument& document) {
  std::string out(kXmlDeclaration);
  document.Write(out, -1);
  return out;
}

// True when the text the tree saves as loads again into a tree that saves
// as the same text: only then does the file keep everything the tree holds.
// That it parses is not enough: the parser takes "< >" for an element
// without a name, which the writer can only put out as "<>" or "</>", and a
// parse stops quietly at "<>", so whatever follows it in the file would be
// lost with the next save.
bool SavedTextLoads(const XmlDocument& document) {
  const std::string out = SavedText(document);
  auto buffer = std::make_unique<char[]>(out.size());
  std::memcpy(buffer.get(), out.data(), out.size());
  XmlDocument probe;
  return probe.Parse(std::move(buffer), out.size()) && SavedText(probe) == out;
}

// Makes the tree save as a file that loads back into it; false, with the
// tree as it was, when it cannot. The writers keep every other byte that
// would not read back out of the tree (config_writers.cpp), so the marker is
// the only mend; a tree loaded with markup the writer cannot put back (an
// element without a name) is not saved at all.
bool MakeLoadable(XmlDocument& document) {
  if (SavedTextLoads(document)) return true;
  XmlNode* marker = document.AddChild(XmlNodeType::Comment, kAnsiMarker);
  if (SavedTextLoads(document)) return true;
  document.RemoveChild(marker);
  return false;
}

}  // namespace

KestConfig::KestConfig(const std::string& configPath) : path(configPath) {
  try {
    document = std::make_unique<XmlDocument>();
    loaded = document->LoadFile(path);
  } catch (...) {
    // Memory ran out: the object stays usable, with nothing to read.
    document.reset();
    loaded = false;
    return;
  }
  if (!loaded) {
    LogLine("KestConfig::KestConfig", "load xml failed. xml=%s",
            platform::PathForRecords(path).c_str());
  }
}

KestConfig::~KestConfig() {
  // After a failed load the tree holds none of the file's HOST and KEYWORDS;
  // saving it would replace them with the tips alone, so it never saves.
  if (document == nullptr || !loaded || !changed) return;
  bool saved = false;
  try {
    saved = MakeLoadable(*document) && document->SaveFile(path);
  } catch (...) {
    saved = false;
  }
  if (!saved) {
    LogLine("KestConfig::~KestConfig", "save xml failed. xml=%s",
            platform::PathForRecords(path).c_str());
  }
}

#if KESTNET_TEST_SEAMS
KestConfig::State KestConfig::GetState() const {
  if (document == nullptr) return State::NoDocument;
  return loaded ? State::Loaded : State::Empty;
}
#endif

}  // namespace kestnet
