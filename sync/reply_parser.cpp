// Parsers of the tip-id and fields reply texts.
#include "sync/reply_parser.h"

#include "tips/trim_spaces.h"

namespace kestnet {

void SplitQuoted(std::string_view text, char separator,
                 std::vector<std::string>& pieces) {
  pieces.clear();
  std::string piece;
  // The switches are independent: a quote of one kind inside quotes of the
  // other kind still flips its own switch, and a separator splits only when
  // both are off. There is no nesting and no escape character.
  bool inDouble = false;
  bool inSingle = false;
  for (char byte : text) {
    if (byte == '"') {
      inDouble = !inDouble;
    } else if (byte == '\'') {
      inSingle = !inSingle;
    }
    if (byte == separator && !inDouble && !inSingle) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(byte);
    }
  }
  // A trailing separator leaves an empty piece behind: it is no tip or field.
  if (!piece.empty()) {
    pieces.push_back(piece);
  }
}

void ParseTidReply(std::string_view reply, std::vector<std::string>& tids) {
  tids.clear();
  std::vector<std::string> parts;
  SplitQuoted(reply, '=', parts);
  if (parts.empty()) {
    return;
  }
  // Whatever prefixes end in '=', the list is what follows the last one.
  std::vector<std::string> pieces;
  SplitQuoted(parts.back(), '+', pieces);
  for (const std::string& piece : pieces) {
    tids.push_back(TrimSpaces(piece));
  }
}

void ParseFieldReply(std::string_view reply, FieldList& fields) {
  fields.clear();
  std::vector<std::string> pieces;
  SplitQuoted(reply, '*', pieces);
  for (const std::string& piece : pieces) {
    // Quotes protect only against the '*' split: the first '=' ends the
    // name even inside quotes, and the value keeps any later '='.
    const std::size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    fields.emplace_back(TrimSpaces(std::string_view(piece).substr(0, equals)),
                        piece.substr(equals + 1));
  }
}

}  // namespace kestnet
