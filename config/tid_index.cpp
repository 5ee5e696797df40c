#include "config/tid_index.h"

#include <cstring>

namespace kestnet {

namespace {

// The id text of a child of TIPS that the writers may match: an element
// named TID with an id attribute (FindChildWithAttribute's rule); nullptr
// for any other child.
const char* TipIdOf(const XmlNode& child) {
  if (std::strcmp(child.name, "TID") != 0) return nullptr;
  const XmlAttribute* id = child.FindAttribute("id");
  return id != nullptr ? id->value : nullptr;
}

}  // namespace

TidIndex::TidIndex(XmlNode& section) : section_(section) {
  // The last TID so far of each repeated id, where the next one queues.
  std::unordered_map<std::string_view, XmlNode*, TipIdHasher> lastSameId;
  for (XmlNode* child = section.firstChild; child != nullptr;
       child = child->nextSibling) {
    const char* id = TipIdOf(*child);
    if (id == nullptr) continue;
    const std::string_view key(id);
    const auto [entry, isFirst] = first_.emplace(key, child);
    if (isFirst) continue;
    const auto last = lastSameId.emplace(key, entry->second).first;
    nextSameId_[last->second] = child;
    last->second = child;
  }
}

XmlNode* TidIndex::Find(std::string_view tid) const {
  const auto entry = first_.find(tid);
  return entry != first_.end() ? entry->second : nullptr;
}

XmlNode* TidIndex::AppendTip(const char* tid) {
  XmlNode* tip = section_.AddChild(XmlNodeType::Element, "TID");
  tip->AddAttribute("id", tid);
  // Called only for an id that Find does not know, so it is the first.
  first_.emplace(std::string_view(TipIdOf(*tip)), tip);
  return tip;
}

void TidIndex::RemoveTip(XmlNode* tip) {
  const std::string_view key(TipIdOf(*tip));
  first_.erase(key);  // the key's text goes with tip
  const auto next = nextSameId_.find(tip);
  if (next != nextSameId_.end()) {
    XmlNode* follower = next->second;
    nextSameId_.erase(next);
    first_.emplace(std::string_view(TipIdOf(*follower)), follower);
  }
  section_.RemoveChild(tip);
}

}  // namespace kestnet
