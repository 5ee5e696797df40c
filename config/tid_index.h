// TidIndex: the writers' index of the TIPS section, so that storing or
// removing one tip costs the same whatever the number of tips.
//
// The writers find a tip as the readers do, by its id without the spaces
// around it. Of several TIDs of one id the readers serve the last one that
// has a keyword field, so the writers refill the last and remove the
// others, leaving the readers only the one written. The index maps each id
// to the last TID that carries it and, only for ids that more than one TID
// carries, each of those TIDs to the one before it. It is built by one walk
// of TIPS and then kept in step by the writers, which change TIPS only
// through it. The keys are views of the last TIDs' own id texts.
#ifndef KESTNET_CONFIG_TID_INDEX_H
#define KESTNET_CONFIG_TID_INDEX_H

#include <string_view>
#include <unordered_map>

#include "model/tip_id_hash.h"
#include "xml/xml_node.h"

namespace kestnet {

class TidIndex {
 public:
  // Indexes the children of section as they are.
  explicit TidIndex(XmlNode& section);
  TidIndex(const TidIndex&) = delete;
  TidIndex& operator=(const TidIndex&) = delete;

  XmlNode& Section() const { return section_; }
  // The last TID of tid, once every other TID of tid is destroyed, so that
  // it is the only one the readers can serve; nullptr when there is none.
  XmlNode* TakeTip(std::string_view tid);
  // Appends a TID element with the id tid to the section and returns it;
  // for an id that TakeTip does not find.
  XmlNode* AppendTip(const char* tid);
  // Destroys every TID of tid; false when there is none.
  bool RemoveTips(std::string_view tid);

 private:
  // Destroys the TIDs of the same id before tip.
  void RemoveEarlierCopies(const XmlNode* tip);

  XmlNode& section_;
  std::unordered_map<std::string_view, XmlNode*, TipIdHasher> last_;
  std::unordered_map<const XmlNode*, XmlNode*> earlierSameId_;
};

}  // namespace kestnet

#endif  // KESTNET_CONFIG_TID_INDEX_H
