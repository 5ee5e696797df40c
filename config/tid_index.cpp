#include "config/tid_index.h"

#include <cstring>
#include <utility>

#include "text/trim_spaces.h"

namespace kestnet {

namespace {

// The id text of a child of TIPS that the writers may match: an element
// named TID with an id attribute. nullptr for any other child.
const char* TipIdOf(const XmlNode& child) {
  if (std::strcmp(child.name, "TID") != 0) return nullptr;
  const XmlAttribute* id = child.FindAttribute("id");
  return id != nullptr ? id->value : nullptr;
}

}  // namespace

TidIndex::TidIndex(XmlNode& section) : section_(section) {
  for (XmlNode* child = section.firstChild; child != nullptr;
       child = child->nextSibling) {
    const char* id = TipIdOf(*child);
    if (id == nullptr) continue;
    const std::string_view key = TrimmedSpaces(id);
    const auto [entry, isFirst] = last_.emplace(key, child);
    if (isFirst) continue;
    earlierSameId_.emplace(child, entry->second);
    // The key goes on viewing the text of the TID it maps to, which
    // outlives the earlier ones.
    auto node = last_.extract(entry);
    node.key() = key;
    node.mapped() = child;
    last_.insert(std::move(node));
  }
}

XmlNode* TidIndex::TakeTip(std::string_view tid) {
  const auto entry = last_.find(TrimmedSpaces(tid));
  if (entry == last_.end()) return nullptr;
  RemoveEarlierCopies(entry->second);
  return entry->second;
}

XmlNode* TidIndex::AppendTip(const char* tid) {
  XmlNode* tip = section_.AddChild(XmlNodeType::Element, "TID");
  tip->AddAttribute("id", tid);
  last_.emplace(TrimmedSpaces(TipIdOf(*tip)), tip);
  return tip;
}

bool TidIndex::RemoveTips(std::string_view tid) {
  const auto entry = last_.find(TrimmedSpaces(tid));
  if (entry == last_.end()) return false;
  XmlNode* tip = entry->second;
  last_.erase(entry);  // the key's text goes with tip
  RemoveEarlierCopies(tip);
  section_.RemoveChild(tip);
  return true;
}

void TidIndex::RemoveEarlierCopies(const XmlNode* tip) {
  auto earlier = earlierSameId_.find(tip);
  while (earlier != earlierSameId_.end()) {
    XmlNode* copy = earlier->second;
    earlierSameId_.erase(earlier);
    earlier = earlierSameId_.find(copy);
    section_.RemoveChild(copy);
  }
}

}  // namespace kestnet
