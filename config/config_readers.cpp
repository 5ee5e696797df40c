// The readers of KestConfig: HOST into HostSettings' five texts, KEYWORDS
// into the KeywordTable, TIPS into the served FlatTipTable. A bad element is
// passed over silently; only ParseHost stops at the first missing piece.
// Each says by its result whether its section gave anything to use; the
// caller writes the records.
#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "config/field_text.h"
#include "config/kest_config.h"
#include "log/log_line.h"
#include "log/record_methods.h"
#include "text/log_escape.h"
#include "text/trim_spaces.h"

namespace kestnet {

namespace {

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

bool KestConfig::ParseHost(HostSettings& host) const {
  host = HostSettings();
  const XmlNode* hostElement = document_->FindChild("HOST");
  if (hostElement == nullptr) return false;
  const char* text = AttributeText(*hostElement, "url");
  if (text == nullptr) return false;
  host.url = text;  // used exactly as stored, spaces included

  const XmlNode* pid = hostElement->FindChild("PID");
  if (pid == nullptr) return false;
  if ((text = AttributeText(*pid, "obj")) == nullptr) return false;
  host.pidObj = TrimSpaces(text);
  if ((text = AttributeText(*pid, "id")) == nullptr) return false;
  host.pidId = TrimSpaces(text);
  if ((text = AttributeText(*pid, "edition")) == nullptr) return false;
  host.edition = TrimSpaces(text);

  const XmlNode* tid = hostElement->FindChild("TID");
  if (tid == nullptr) return false;
  if ((text = AttributeText(*tid, "obj")) == nullptr) return false;
  host.tidObj = TrimSpaces(text);
  return true;
}

bool KestConfig::ParseKeys(KeywordTable& keywords) const {
  keywords.clear();
  const XmlNode* section = document_->FindChild("KEYWORDS");
  if (section == nullptr) return false;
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
  return !keywords.empty();
}

bool KestConfig::ParseFields(FlatTipTable& tips,
                             const KeywordTable& keywords) const {
  tips = FlatTipTable();
  // A field is found only through its keyword, so without keywords no tip
  // can be read.
  if (keywords.empty()) return false;
  const XmlNode* section = FindTipsSection(*document_);
  if (section == nullptr) return false;
  // The table is built from views of the tree's own texts and copies each
  // once. Only a value whose text needs decoding needs a text of its own;
  // the deque keeps those in place until the table is built.
  FlatTipTable::Builder builder;
  std::size_t tipCount = 0;
  std::size_t fieldCount = 0;
  for (const XmlNode* tip = section->firstChild; tip != nullptr;
       tip = tip->nextSibling) {
    ++tipCount;
    for (const XmlNode* f = tip->firstChild; f != nullptr; f = f->nextSibling) {
      ++fieldCount;
    }
  }
  builder.Reserve(tipCount, fieldCount);
  const FieldTextForm form = FieldTextFormOf(*document_);
  std::deque<std::string> decoded;
  std::vector<std::uint32_t> keywordIds;
  XmlChildCursor cursor;
  for (const XmlNode* tip = section->FirstChild("TID", cursor); tip != nullptr;
       tip = section->NextChild("TID", cursor)) {
    const char* idText = AttributeText(*tip, "id");
    if (idText == nullptr) continue;
    const std::string_view tid = TrimmedSpaces(idText);
    if (tid.empty()) continue;
    builder.BeginTip(tid);
    keywordIds.clear();
    XmlChildCursor fieldCursor;
    for (const XmlNode* field = tip->FirstChild("FIELD", fieldCursor);
         field != nullptr; field = tip->NextChild("FIELD", fieldCursor)) {
      const char* nameText = AttributeText(*field, "name");
      if (nameText == nullptr) continue;
      const auto keyword = keywords.find(TrimmedSpaces(nameText));
      if (keyword == keywords.end()) continue;
      std::string_view value = field->value;
      if (NeedsDecoding(value, form)) {
        value = decoded.emplace_back(GetFieldText(*field, form));
      }
      builder.AddField(keyword->second, keyword->first, value);
      keywordIds.push_back(keyword->second);
    }
    // A tip without a keyword field is not entered, and an earlier TID of
    // the same id keeps its fields.
    if (builder.FieldsOfTip() == 0) {
      builder.DropTip();
      continue;
    }
    std::sort(keywordIds.begin(), keywordIds.end());
    const auto count = static_cast<std::size_t>(
        std::unique(keywordIds.begin(), keywordIds.end()) - keywordIds.begin());
    if (count != keywords.size()) {
      LogLine(record::kParseFields, "keys(size) != fields(size). tid=%s",
              EscapeLogText(tid).c_str());
    }
  }
  tips = builder.Build();
  return !tips.Empty();
}

}  // namespace kestnet
