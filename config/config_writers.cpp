// The writers of KestConfig: they store one tip's fields under TIPS, or
// remove one tip, and set `changed_` so that Save writes the tree.
//
// Every tree these writers leave saves as a file that loads back into the
// same tree. The XML layer escapes nothing, so texts that would not read
// back stay out of the tree:
//  - FIELD texts are stored in the escaped form ('<' as "&lt;", '&' as
//    "&amp;"), and the first write puts those the file held in the legacy
//    form ('<' as 0xED) in it too (field_text.h).
//  - A tip id or field name goes into an attribute, whose value ends at a
//    double quote and whose tag ends at '>'; a NUL byte would cut it short.
//    A tip id holding one of these leaves that tip out of the file
//    (WriteFields changes nothing); a field name holding one leaves that
//    FIELD out, and so does a field value holding a NUL byte. The other
//    fields of the tip are written as usual.
//  - An element that gets children no longer has its own text written, so
//    TIPS and a refilled TID drop their text, if any, when they get children.
// Spaces around a tip id or field name are kept in the file; the readers
// trim them, as they do for every such attribute.
#include <memory>
#include <string>
#include <string_view>

#include "config/field_text.h"
#include "config/kest_config.h"
#include "config/tid_index.h"

namespace kestnet {

namespace {

bool IsStorableAttributeText(std::string_view text) {
  return text.find_first_of(std::string_view("\">\0", 3)) ==
         std::string_view::npos;
}

bool IsStorableFieldValue(std::string_view value) {
  return value.find('\0') == std::string_view::npos;
}

void DropText(XmlNode& element) {
  if (element.value[0] != '\0') element.SetValue("");
}

// Without the marker a file reads in the legacy form, which is also the
// escaped form of every text without '<', '&' and 0xED: a file of such texts
// needs no marker, and keeps its bytes.
void AddEscapedFormMarker(XmlDocument& document) {
  document.AddChild(XmlNodeType::Comment, kEscapedFieldTextMarker);
}

// The TIPS section, created at the end when there is none.
XmlNode& TipsSection(XmlDocument& document) {
  if (XmlNode* section = FindTipsSection(document)) return *section;
  return *document.AddChild(XmlNodeType::Element, "TIPS");
}

}  // namespace

// A comment is passed over: the writer never writes a comment's children, so
// tips put under it would be lost, and the readers must find the tips where
// the writers put them.
XmlNode* FindTipsSection(const XmlDocument& document) {
  XmlChildCursor cursor;
  for (XmlNode* node = document.FirstChild("TIPS", cursor); node != nullptr;
       node = document.NextChild("TIPS", cursor)) {
    if (node->type == XmlNodeType::Element) return node;
  }
  return nullptr;
}

#if KESTNET_TEST_SEAMS
XmlNode* FindChildWithAttribute(const XmlNode& parent, const char* elementName,
                                const char* attributeName,
                                std::string_view value) {
  XmlChildCursor cursor;
  for (XmlNode* child = parent.FirstChild(elementName, cursor);
       child != nullptr; child = parent.NextChild(elementName, cursor)) {
    const XmlAttribute* attribute = child->FindAttribute(attributeName);
    if (attribute != nullptr && std::string_view(attribute->value) == value) {
      return child;
    }
  }
  return nullptr;
}
#endif

TidIndex& KestConfig::Tips() {
  if (tips_) return *tips_;
  XmlNode& section = TipsSection(*document_);
  // Every text in one form before the first is written: a file holds one.
  escapedFieldTexts_ = FieldTextFormOf(*document_) == FieldTextForm::Escaped;
  if (!escapedFieldTexts_ && EscapeLegacyFieldTexts(section)) {
    AddEscapedFormMarker(*document_);
    escapedFieldTexts_ = true;
  }
  tips_ = std::make_unique<TidIndex>(section);
  return *tips_;
}

void KestConfig::WriteFields(const std::string& tid, const FieldList& fields) {
#if KESTNET_TEST_SEAMS
  RunWriteFaultForTests();
#endif
  if (!IsStorableAttributeText(tid)) return;
  TidIndex& index = Tips();
  XmlNode* tip = index.TakeTip(tid);
  if (tip != nullptr) {
    // Refilled in place: its attributes and its position stay.
    tip->ClearChildren();
    DropText(*tip);
  } else {
    DropText(index.Section());
    tip = index.AppendTip(tid.c_str());
  }
  for (const auto& [name, value] : fields) {
    if (!IsStorableAttributeText(name) || !IsStorableFieldValue(value)) {
      continue;
    }
    XmlNode* field = tip->AddChild(XmlNodeType::Element, "FIELD");
    field->AddAttribute("name", name.c_str());
    SetFieldText(*field, value);
    if (!escapedFieldTexts_ && DiffersBetweenForms(value)) {
      AddEscapedFormMarker(*document_);
      escapedFieldTexts_ = true;
    }
  }
  // Also for an empty list or unchanged fields: the caller stored a tip.
  changed_ = true;
}

void KestConfig::RemoveTid(const std::string& tid) {
  // A TIPS made here holds nothing and is no change: alone it is not saved.
  if (Tips().RemoveTips(tid)) changed_ = true;
}

}  // namespace kestnet
