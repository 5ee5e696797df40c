#include "xml/xml_document.h"

#include <new>
#include <utility>

#include "platform/platform.h"

namespace kestnet {

XmlDocument::XmlDocument() : XmlNode(XmlNodeType::Document) {}

// The nodes point into text, so they go first.
XmlDocument::~XmlDocument() { ClearChildren(); }

XmlLoadResult XmlDocument::LoadFile(const std::string& path,
                                    const char* flatName) {
  // The process locale belongs to the host: nothing here depends on it, and
  // the platform turns the path into the system's file name itself.
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  if (!platform::ReadWholeFile(path, data, size)) {
    return XmlLoadResult::Unreadable;
  }
  return ParseText(std::move(data), size, flatName);
}

std::string XmlDocument::SavedText() const {
  std::string out;
  out.reserve(textSize + 4096);
  out.append(kXmlDeclaration, sizeof(kXmlDeclaration) - 1);
  Write(out, -1);
  return out;
}

// The whole text is built first and handed over in one piece: the platform
// writes it beside the target, flushes it and swaps it in, so a failure at
// any step leaves the old file as it was.
bool XmlDocument::SaveFile(const std::string& path,
                           const std::string& savedText) const {
  return platform::ReplaceFileContents(path, savedText.data(),
                                       savedText.size());
}

#if KESTNET_TEST_SEAMS
bool XmlDocument::SaveFile(const std::string& path) const {
  return SaveFile(path, SavedText());
}
#endif

}  // namespace kestnet
