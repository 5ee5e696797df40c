// The readers of KestConfig: HOST into HostSettings' five texts, KEYWORDS
// into the KeywordTable, TIPS into the served FlatTipTable (from the tree, or
// from the file's text when the load left TIPS flat). A bad element is
// passed over silently; only ParseHost stops at the first missing piece.
// Each says by its result whether its section gave anything to use; the
// caller writes the records.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/field_text.h"
#include "config/kest_config.h"
#include "log/log_line.h"
#include "log/record_methods.h"
#include "text/log_escape.h"
#include "text/trim_spaces.h"
#include "xml/xml_flat_section.h"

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

namespace {

// Ends the tip begun last. A tip without a keyword field is not entered,
// and an earlier TID of the same id keeps its fields.
void EndTip(FlatTipTable::Builder& builder, std::string_view tid,
            std::vector<std::uint32_t>& keywordIds,
            const KeywordTable& keywords) {
  if (builder.FieldsOfTip() == 0) {
    builder.DropTip();
    return;
  }
  std::sort(keywordIds.begin(), keywordIds.end());
  const auto count = static_cast<std::size_t>(
      std::unique(keywordIds.begin(), keywordIds.end()) - keywordIds.begin());
  if (count != keywords.size()) {
    LogLine(record::kParseFields, "keys(size) != fields(size). tid=%s",
            EscapeLogText(tid).c_str());
  }
}

// The value a FIELD text stands for; decoded into room when it must be.
std::string_view FieldValue(std::string_view text, FieldTextForm form,
                            std::string& room) {
  if (!NeedsDecoding(text, form)) return text;
  room = DecodedFieldText(text, form);
  return room;
}

// The tips of a TIPS section the load left flat, read by the rules of the
// tree's reading below: the TID children with an id, their FIELD children
// with a keyword name, each FIELD's text as the tree holds it.
void ReadFlatTips(const XmlFlatSection& section, const KeywordTable& keywords,
                  FieldTextForm form, FlatTipTable::Builder& builder) {
  // The ids and values are fewer bytes than the section that holds them.
  builder.Reserve(section.children, section.grandchildren,
                  static_cast<std::size_t>(section.end - section.begin));
  std::vector<std::uint32_t> keywordIds;
  std::string room;
  std::string_view tid;
  bool inTip = false;
  // The keyword of the FIELD whose end tag comes next; nullptr for none.
  const KeywordTable::value_type* field = nullptr;
  struct LastKeyword {
    std::string_view name;  // in the file's text, which outlives the reading
    const KeywordTable::value_type* keyword;
  };
  std::vector<LastKeyword> lastKeywords;
  XmlSectionReader reader(section);
  while (reader.Next()) {
    if (!reader.AtStart()) {
      if (reader.Depth() == 2 && field != nullptr) {
        builder.AddField(field->second, field->first,
                         FieldValue(reader.Text(), form, room));
        keywordIds.push_back(field->second);
        field = nullptr;
      } else if (reader.Depth() == 1 && inTip) {
        EndTip(builder, tid, keywordIds, keywords);
        inTip = false;
      }
      continue;
    }
    std::string_view text;
    if (reader.Depth() == 1) {
      if (!reader.NameIs("TID") || !reader.FindAttribute("id", text)) continue;
      tid = TrimmedSpaces(text);
      if (tid.empty()) continue;
      builder.BeginTip(tid);
      keywordIds.clear();
      inTip = true;
      if (reader.ClosesItself()) {
        EndTip(builder, tid, keywordIds, keywords);
        inTip = false;
      }
    } else if (reader.Depth() == 2 && inTip && reader.NameIs("FIELD") &&
               reader.FindAttribute("name", text)) {
      // Tips mostly name their fields alike and in the same order: the
      // keyword found for the same place in an earlier tip is tried first.
      const std::string_view name = TrimmedSpaces(text);
      const std::size_t place = keywordIds.size();
      if (place >= lastKeywords.size()) lastKeywords.resize(place + 1);
      LastKeyword& last = lastKeywords[place];
      if (last.keyword == nullptr || last.name != name) {
        const auto keyword = keywords.find(name);
        if (keyword == keywords.end()) continue;
        last = LastKeyword{name, &*keyword};
      }
      if (reader.ClosesItself()) {
        builder.AddField(last.keyword->second, last.keyword->first,
                         kEmptyText);
        keywordIds.push_back(last.keyword->second);
      } else {
        field = last.keyword;
      }
    }
  }
}

}  // namespace

bool KestConfig::ParseFields(FlatTipTable& tips,
                             const KeywordTable& keywords) const {
  tips = FlatTipTable();
  // A field is found only through its keyword, so without keywords no tip
  // can be read.
  if (keywords.empty()) return false;
  const FieldTextForm form = FieldTextFormOf(*document_);
  FlatTipTable::Builder builder;
  if (const XmlFlatSection* flat = document_->FlatSection()) {
    ReadFlatTips(*flat, keywords, form, builder);
    tips = builder.Build();
    return !tips.Empty();
  }
  const XmlNode* section = FindTipsSection(*document_);
  if (section == nullptr) return false;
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
  std::vector<std::uint32_t> keywordIds;
  std::string room;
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
      builder.AddField(keyword->second, keyword->first,
                       FieldValue(field->value, form, room));
      keywordIds.push_back(keyword->second);
    }
    EndTip(builder, tid, keywordIds, keywords);
  }
  tips = builder.Build();
  return !tips.Empty();
}

}  // namespace kestnet
