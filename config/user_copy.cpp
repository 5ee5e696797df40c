#include "config/user_copy.h"

#include <string>

#include "xml/xml_document.h"

namespace kestnet {

namespace {

bool SameSection(const XmlDocument& one, const XmlDocument& other,
                 const char* name) {
  const XmlNode* mine = one.FindChild(name);
  const XmlNode* theirs = other.FindChild(name);
  if (mine == nullptr || theirs == nullptr) return mine == theirs;
  return mine->WritesLike(*theirs);
}

}  // namespace

// The trees are compared, not the bytes: the copy has been saved in the
// writer's layout since, and its TIPS are the user's own.
bool CopyMatchesInstalled(const std::string& copyPath,
                          const std::string& installedPath) {
  XmlDocument copy;
  if (copy.LoadFile(copyPath) != XmlLoadResult::Loaded) return false;
  XmlDocument installed;
  if (installed.LoadFile(installedPath) != XmlLoadResult::Loaded) return false;
  return SameSection(copy, installed, "HOST") &&
         SameSection(copy, installed, "KEYWORDS");
}

}  // namespace kestnet
