// Fuzz target: any text through SplitQuoted, ParseTidReply and
// ParseFieldReply.
//
// Properties:
//  - SplitQuoted loses nothing: its pieces joined by the separator give the
//    text back, but for one separator at the very end, which adds no piece;
//  - tip ids and field names come out trimmed of spaces, a field name holds
//    no '=', and there is at most one pair per piece of the '*' split.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "sync/reply_parser.h"
#include "text/trim_spaces.h"

namespace {

using kestnet::fuzz::Check;

void CheckSplit(std::string_view text, char separator) {
  std::vector<std::string> pieces = {"stale"};
  kestnet::SplitQuoted(text, separator, pieces);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  Check(joined == text || joined + separator == text,
        "the pieces and separators make the text again");
  if (!pieces.empty()) {
    Check(!pieces.back().empty() || joined + separator == text,
          "a last empty piece stands only before a final separator");
  }
}

bool Trimmed(const std::string& text) {
  return kestnet::TrimSpaces(text) == text;
}

}  // namespace

void kestnet::fuzz::TestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (char separator : {'=', '+', '*'}) CheckSplit(text, separator);

  std::vector<std::string> tids = {"stale"};
  kestnet::ParseTidReply(text, tids);
  for (const std::string& tid : tids) {
    Check(Trimmed(tid), "tip ids are trimmed");
  }
  if (text.empty()) Check(tids.empty(), "an empty reply gives no tip id");

  kestnet::FieldList fields = {{"stale", "stale"}};
  kestnet::ParseFieldReply(text, fields);
  std::vector<std::string> pieces;
  kestnet::SplitQuoted(text, '*', pieces);
  Check(fields.size() <= pieces.size(), "at most one pair per piece");
  for (const auto& [name, value] : fields) {
    Check(Trimmed(name), "field names are trimmed");
    Check(name.find('=') == std::string::npos,
          "a field name ends at the first '='");
  }
}
