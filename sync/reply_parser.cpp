// Parsers of the tip-id and fields reply texts.
#include "sync/reply_parser.h"

#include "sync/limits.h"
#include "text/trim_spaces.h"

namespace kestnet {

void SplitQuoted(std::string_view text, char separator,
                 std::vector<std::string>& pieces) {
  pieces.clear();
  ForEachQuotedPiece(text, separator, [&pieces](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  });
}

bool ParseTidReply(std::string_view reply, std::vector<std::string>& tids) {
  tids.clear();
  // Whatever prefixes end in '=', the list is the last piece.
  std::string_view list;
  bool any = false;
  ForEachQuotedPiece(reply, '=', [&](std::string_view piece) {
    list = piece;
    any = true;
    return true;
  });
  if (!any) return true;
  const bool whole = ForEachQuotedPiece(list, '+', [&](std::string_view id) {
    if (tids.size() == kMaxTipsInList) return false;
    tids.emplace_back(TrimmedSpaces(id));
    return true;
  });
  if (!whole) tids.clear();
  return whole;
}

bool ParseFieldReply(std::string_view reply, FieldList& fields) {
  fields.clear();
  std::size_t bytes = 0;
  const bool whole =
      ForEachQuotedPiece(reply, '*', [&](std::string_view piece) {
        // Quotes protect only against the '*' split: the first '=' ends the
        // name even inside quotes, and the value keeps any later '='.
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) return true;
        const std::string_view name = TrimmedSpaces(piece.substr(0, equals));
        const std::string_view value = piece.substr(equals + 1);
        bytes += name.size() + value.size();
        if (fields.size() == kMaxFieldsInTip || bytes > kMaxTipBytes)
          return false;
        fields.emplace_back(std::string(name), std::string(value));
        return true;
      });
  if (!whole) fields.clear();
  return whole;
}

std::size_t StoredBytes(const FieldList& fields) {
  std::size_t bytes = 0;
  for (const auto& [name, value] : fields) bytes += name.size() + value.size();
  return bytes;
}

}  // namespace kestnet
