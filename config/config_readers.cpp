// The readers of KestConfig: HOST into the five host texts, KEYWORDS into
// the KeywordTable, TIPS into the TipTable. A bad element is passed over
// silently; only ParseHost stops at the first missing piece.
#include <string>

#include "config/kest_config.h"
#include "core/trim_spaces.h"
#include "log/log_line.h"
#include "log/log_text.h"

namespace kestnet {

namespace {

// 0xED stands for '<' in FIELD texts, which the parser would take for markup.
constexpr char kLessThanSubstitute = static_cast<char>(0xED);

// The text of attribute name of element; nullptr when it has none.
const char* AttributeText(const XmlNode& element, const char* name) {
  const XmlAttribute* attribute = element.FindAttribute(name);
  return attribute != nullptr ? attribute->value : nullptr;
}

// The white space that "%X" skips in the C locale. Written out so that the
// host's locale cannot change the reading.
bool IsScanSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint32_t ReadHexNumber(const char* text) {
  if (text == nullptr) return 0;
  const char* at = text;
  while (IsScanSpace(*at)) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) at += 2;
  // Unsigned arithmetic wraps, which keeps the value modulo 2^32.
  std::uint32_t value = 0;
  for (int digit = HexDigitValue(*at); digit >= 0;
       digit = HexDigitValue(*++at)) {
    value = value * 16u + static_cast<std::uint32_t>(digit);
  }
  return negative ? 0u - value : value;
}

std::string GetFieldText(const XmlNode& fieldElement) {
  std::string text = fieldElement.value;
  for (char& c : text) {
    if (c == kLessThanSubstitute) c = '<';
  }
  return text;
}

void ParseTipFields(const XmlNode& tipElement, FieldTable& fields,
                    const KeywordTable& keywords) {
  fields.clear();
  XmlChildCursor cursor;
  for (const XmlNode* field = tipElement.FirstChild("FIELD", cursor);
       field != nullptr; field = tipElement.NextChild("FIELD", cursor)) {
    const char* nameText = AttributeText(*field, "name");
    if (nameText == nullptr) continue;
    std::string name = TrimSpaces(nameText);
    const auto keyword = keywords.find(name);
    if (keyword == keywords.end()) continue;
    fields[keyword->second] = Field{std::move(name), GetFieldText(*field)};
  }
}

bool KestConfig::ParseHost(std::string& url, std::string& pidObj,
                           std::string& pidId, std::string& edition,
                           std::string& tidObj) const {
  url.clear();
  pidObj.clear();
  pidId.clear();
  edition.clear();
  tidObj.clear();
  if (document == nullptr) return false;
  const XmlNode* host = document->FindChild("HOST");
  if (host == nullptr) return false;
  const char* text = AttributeText(*host, "url");
  if (text == nullptr) return false;
  url = text;  // used exactly as stored, spaces included

  const XmlNode* pid = host->FindChild("PID");
  if (pid == nullptr) return false;
  if ((text = AttributeText(*pid, "obj")) == nullptr) return false;
  pidObj = TrimSpaces(text);
  if ((text = AttributeText(*pid, "id")) == nullptr) return false;
  pidId = TrimSpaces(text);
  if ((text = AttributeText(*pid, "edition")) == nullptr) return false;
  edition = TrimSpaces(text);

  const XmlNode* tid = host->FindChild("TID");
  if (tid == nullptr) return false;
  if ((text = AttributeText(*tid, "obj")) == nullptr) return false;
  tidObj = TrimSpaces(text);
  return true;
}

void KestConfig::ParseKeys(KeywordTable& keywords) const {
  keywords.clear();
  if (document == nullptr) return;
  const XmlNode* section = document->FindChild("KEYWORDS");
  if (section == nullptr) return;
  XmlChildCursor cursor;
  for (const XmlNode* keyword = section->FirstChild("KEYWORD", cursor);
       keyword != nullptr; keyword = section->NextChild("KEYWORD", cursor)) {
    const char* idText = AttributeText(*keyword, "id");
    if (idText == nullptr) continue;
    const char* nameText = AttributeText(*keyword, "name");
    if (nameText == nullptr) continue;
    std::string name = TrimSpaces(nameText);
    if (name.empty()) continue;
    keywords[std::move(name)] = ReadHexNumber(idText);
  }
}

void KestConfig::ParseFields(TipTable& tips,
                             const KeywordTable& keywords) const {
  tips.clear();
  // A field is found only through its keyword, so without keywords no tip
  // can be read.
  if (document == nullptr || keywords.empty()) return;
  const XmlNode* section = FindTipsSection(*document);
  if (section == nullptr) return;
  XmlChildCursor cursor;
  for (const XmlNode* tip = section->FirstChild("TID", cursor); tip != nullptr;
       tip = section->NextChild("TID", cursor)) {
    const char* idText = AttributeText(*tip, "id");
    if (idText == nullptr) continue;
    const std::string tid = TrimSpaces(idText);
    if (tid.empty()) continue;
    FieldTable fields;
    ParseTipFields(*tip, fields, keywords);
    // A tip without a keyword field is not entered, and an earlier TID of
    // the same id keeps its fields.
    if (fields.empty()) continue;
    const std::size_t count = fields.size();
    tips[tid] = std::move(fields);
    if (count != keywords.size()) {
      LogLine("KestConfig::ParseFields", "keys(size) != fields(size). tid=%s",
              EscapeLogText(tid).c_str());
    }
  }
}

}  // namespace kestnet
