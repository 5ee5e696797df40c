// TidIndex: the writers' index of the TIPS section, so that storing or
// removing one tip costs the same whatever the number of tips.
//
// It maps each tip id to the first TID element that carries it (the one the
// writers refill or remove; later ones of the same id wait in line behind
// it). It is built by one walk of TIPS and then kept in step by the
// writers, which change TIPS only through it. The keys are views of the
// elements' own id texts.
#ifndef KESTNET_CONFIG_TID_INDEX_H
#define KESTNET_CONFIG_TID_INDEX_H

#include <string_view>
#include <unordered_map>

#include "tips/tip_id_hash.h"
#include "xml/xml_node.h"

namespace kestnet {

class TidIndex {
 public:
  // Indexes the children of section as they are.
  explicit TidIndex(XmlNode& section);
  TidIndex(const TidIndex&) = delete;
  TidIndex& operator=(const TidIndex&) = delete;

  XmlNode& Section() const { return section_; }
  // The first TID under the section whose id attribute is exactly tid;
  // nullptr when there is none.
  XmlNode* Find(std::string_view tid) const;
  // Appends a TID element with the id tid to the section and returns it.
  XmlNode* AppendTip(const char* tid);
  // Removes tip, a result of Find, from the section and destroys it; the
  // next TID of the same id, if any, becomes the one Find gives.
  void RemoveTip(XmlNode* tip);

 private:
  XmlNode& section_;
  std::unordered_map<std::string_view, XmlNode*, TipIdHasher> first_;
  // Only for ids that more than one TID carries: each to the next one.
  std::unordered_map<const XmlNode*, XmlNode*> nextSameId_;
};

}  // namespace kestnet

#endif  // KESTNET_CONFIG_TID_INDEX_H
