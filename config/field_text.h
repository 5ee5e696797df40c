// How the text of a FIELD element in kest.xml holds a field's value.
//
// The XML layer escapes nothing and its parser takes every '<' for markup,
// so '<' cannot stand in a text as it is. A file holds its FIELD texts in
// one of two forms:
//  - escaped: '<' as "&lt;" and '&' as "&amp;", every other byte as it is.
//    Both are ASCII sequences, which no byte of an ANSI code page (a letter,
//    or a lead or trail byte of a double-byte character) can be part of.
//  - legacy, as files of earlier versions hold them: '<' as the byte 0xED,
//    nothing else changed. 0xED is a letter in most code pages (the i with
//    an acute accent in 1252, the Cyrillic en in 1251) and a lead byte in
//    932, 936, 949 and 950, so a value holding it does not read back.
// A file whose top-level nodes include the marker comment is in the escaped
// form; any other file is in the legacy form. A text without '<', '&' and
// 0xED reads the same in both, so the writers add the marker only once a
// text differs, and a file of such texts keeps its bytes.
#ifndef KESTNET_CONFIG_FIELD_TEXT_H
#define KESTNET_CONFIG_FIELD_TEXT_H

#include <string>
#include <string_view>

#include "xml/xml_node.h"

namespace kestnet {

enum class FieldTextForm {
  Legacy,   // '<' as the byte 0xED
  Escaped,  // '<' as "&lt;", '&' as "&amp;"
};

// The text of the top-level comment that marks the escaped form.
inline constexpr char kEscapedFieldTextMarker[] =
    " FIELD texts: &lt; stands for <, &amp; for & ";

// Escaped when one of document's top-level nodes is the marker comment;
// Legacy otherwise.
FieldTextForm FieldTextFormOf(const XmlNode& document);

// False when text, stored in form, reads back as itself, so that a reader
// can pass it on without decoding it.
bool NeedsDecoding(std::string_view text, FieldTextForm form);

// The value that the text of fieldElement stands for in form; "" for an
// element without text. In the escaped form an '&' that begins neither
// "&lt;" nor "&amp;" is kept as it is.
std::string GetFieldText(const XmlNode& fieldElement, FieldTextForm form);

// The value that text, a FIELD element's text stored in form, stands for.
std::string DecodedFieldText(std::string_view text, FieldTextForm form);

// Sets the text of fieldElement to value in the escaped form; the text ends
// at a NUL byte of value.
void SetFieldText(XmlNode& fieldElement, std::string_view value);

// True when value is stored differently in the two forms (it holds '<', '&'
// or 0xED): a file holding it needs the marker.
bool DiffersBetweenForms(std::string_view value);

// Rewrites the legacy texts of the FIELD children of the TID children of
// section in the escaped form; true when it changed a text (one that held
// 0xED or '&'), so that the file needs the marker.
bool EscapeLegacyFieldTexts(XmlNode& section);

}  // namespace kestnet

#endif  // KESTNET_CONFIG_FIELD_TEXT_H
