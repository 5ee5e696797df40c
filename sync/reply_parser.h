// Parsers of the two server reply texts: the tip-id list and a tip's
// fields. They work byte by byte on the unframed, converted reply; every
// separator and quote is one ASCII byte. None of them logs: an unusable
// text gives a short or empty list, and a text past the limits of
// limits.h gives false.
#ifndef KESTNET_SYNC_REPLY_PARSER_H
#define KESTNET_SYNC_REPLY_PARSER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/keyword_table.h"

namespace kestnet {

// Calls visit(piece) for each piece of text split at each separator
// outside double and single quotes, in order; quotes stay in the pieces, a
// separator at the end adds no empty piece, an empty text gives none. Stops
// and returns false as soon as visit returns false. The pieces are views
// into text, so a text of many pieces costs nothing to walk.
template <typename Visit>
bool ForEachQuotedPiece(std::string_view text, char separator, Visit&& visit) {
  // The switches are independent: a quote of one kind inside quotes of the
  // other kind still flips its own switch, and a separator splits only when
  // both are off. There is no nesting and no escape character.
  bool inDouble = false;
  bool inSingle = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char byte = text[i];
    if (byte == '"') {
      inDouble = !inDouble;
    } else if (byte == '\'') {
      inSingle = !inSingle;
    }
    if (byte == separator && !inDouble && !inSingle) {
      if (!visit(text.substr(start, i - start))) return false;
      start = i + 1;
    }
  }
  // A trailing separator leaves an empty piece behind: it is no tip or field.
  return start == text.size() || visit(text.substr(start));
}

// The pieces of ForEachQuotedPiece as texts; pieces is emptied first.
void SplitQuoted(std::string_view text, char separator,
                 std::vector<std::string>& pieces);

// The tip ids of a reply such as "tids=101+102", trimmed of spaces, in
// reply order; duplicates and empty ids stay. tids is emptied first; it
// stays empty for an empty reply. False, with tids empty, for a list of
// more than kMaxTipsInList ids.
bool ParseTidReply(std::string_view reply, std::vector<std::string>& tids);

// The (name, value) pairs of a reply such as "title=Hello*body=World", in
// reply order; names are trimmed of spaces, values are not. fields is
// emptied first; pieces without '=' are skipped, so it may stay empty.
// False, with fields empty, for more than kMaxFieldsInTip pairs or more than
// kMaxTipBytes of names and values.
bool ParseFieldReply(std::string_view reply, FieldList& fields);

// The bytes a tip's fields take as stored: names and values together.
std::size_t StoredBytes(const FieldList& fields);

}  // namespace kestnet

#endif  // KESTNET_SYNC_REPLY_PARSER_H
