/*
 * Turns field values into the text a FIELD element stores and back. The marker comment decides how
 * stored text is decoded, while storing takes no form and always escapes. A legacy tree therefore
 * has its existing texts rewritten before new ones join them, since one marker speaks for the
 * whole document.
 */
#include "config/field_text.h"

#include <cstring>
#include <string>
#include <string_view>

namespace kestnet {

namespace {

// The cast gives the constant the same signedness as the text's chars; a plain 0xED would never
// equal a signed char.
constexpr char kLegacyLessThan = static_cast<char>(0xED);
constexpr std::string_view kLessThanReference = "&lt;";
constexpr std::string_view kAmpersandReference = "&amp;";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string Escaped(std::string_view value) {
  std::string text;
  // The spare 8 bytes cover two '&', which grow by 4 each; further ones only cost a reallocation.
  text.reserve(value.size() + 8);
  for (const char c : value) {
    if (c == '<') {
      text += kLessThanReference;
    } else if (c == '&') {
      text += kAmpersandReference;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

FieldTextForm FieldTextFormOf(const XmlNode& document) {
  for (const XmlNode* node = document.firstChild; node != nullptr;
       node = node->nextSibling) {
    if (node->type == XmlNodeType::Comment &&
        std::strcmp(node->name, kEscapedFieldTextMarker) == 0) {
      return FieldTextForm::Escaped;
    }
  }
  return FieldTextForm::Legacy;
}

// May be true for a text that decodes to itself, such as "a & b" in the escaped form; that costs a
// copy, not a wrong value.
bool NeedsDecoding(std::string_view text, FieldTextForm form) {
  const char special = form == FieldTextForm::Escaped ? '&' : kLegacyLessThan;
  return text.find(special) != std::string_view::npos;
}

std::string GetFieldText(const XmlNode& fieldElement, FieldTextForm form) {
  return DecodedFieldText(fieldElement.value, form);
}

std::string DecodedFieldText(std::string_view text, FieldTextForm form) {
  std::string value;
  value.reserve(text.size());
  if (form == FieldTextForm::Legacy) {
    for (const char c : text) value += c == kLegacyLessThan ? '<' : c;
    return value;
  }
  // One pass from the left: "&amp;lt;" is "&lt;", not '<'.
  for (;;) {
    const std::size_t ampersand = text.find('&');
    // Without an '&' left, the count is npos and this appends the whole remainder, so it must come
    // before the return.
    value.append(text.substr(0, ampersand));
    if (ampersand == std::string_view::npos) return value;
    text.remove_prefix(ampersand);
    if (StartsWith(text, kLessThanReference)) {
      value += '<';
      text.remove_prefix(kLessThanReference.size());
    } else if (StartsWith(text, kAmpersandReference)) {
      value += '&';
      text.remove_prefix(kAmpersandReference.size());
    } else {
      // Consuming just the '&' lets a reference right behind it still be read: "&&lt;" gives "&<".
      value += '&';
      text.remove_prefix(1);
    }
  }
}

void SetFieldText(XmlNode& fieldElement, std::string_view value) {
  fieldElement.SetValue(Escaped(value).c_str());
}

bool DiffersBetweenForms(std::string_view value) {
  return value.find_first_of(std::string_view("<&\xED", 3)) !=
         std::string_view::npos;
}

// Only for a tree still in the legacy form: a second run would turn "&amp;" into "&amp;amp;".
bool EscapeLegacyFieldTexts(XmlNode& section) {
  bool changed = false;
  XmlChildCursor tipCursor;
  for (XmlNode* tip = section.FirstChild("TID", tipCursor); tip != nullptr;
       tip = section.NextChild("TID", tipCursor)) {
    XmlChildCursor fieldCursor;
    for (XmlNode* field = tip->FirstChild("FIELD", fieldCursor);
         field != nullptr; field = tip->NextChild("FIELD", fieldCursor)) {
      const std::string_view text = field->value;
      // A legacy "&lt;" means those four characters, so it has to become "&amp;lt;" to keep its
      // value.
      if (text.find_first_of(std::string_view("&\xED", 2)) ==
          std::string_view::npos) {
        continue;
      }
      SetFieldText(*field, GetFieldText(*field, FieldTextForm::Legacy));
      changed = true;
    }
  }
  return changed;
}

}  // namespace kestnet
