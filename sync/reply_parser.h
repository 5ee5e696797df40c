// Parsers of the two server reply texts: the tip-id list and a tip's
// fields. They work byte by byte on the unframed, converted reply; every
// separator and quote is one ASCII byte. None of them fails or logs: an
// unusable text gives a short or empty list.
#ifndef KESTNET_SYNC_REPLY_PARSER_H
#define KESTNET_SYNC_REPLY_PARSER_H

#include <string>
#include <string_view>
#include <vector>

#include "tips/tables.h"

namespace kestnet {

// Splits text at each separator outside double and single quotes; quotes
// stay in the pieces. pieces is emptied first; it stays empty for an empty
// text, and a separator at the end adds no empty piece.
void SplitQuoted(std::string_view text, char separator,
                 std::vector<std::string>& pieces);

// The tip ids of a reply such as "tids=101+102", trimmed of spaces, in
// reply order; duplicates and empty ids stay. tids is emptied first; it
// stays empty for an empty reply.
void ParseTidReply(std::string_view reply, std::vector<std::string>& tids);

// The (name, value) pairs of a reply such as "title=Hello*body=World", in
// reply order; names are trimmed of spaces, values are not. fields is
// emptied first; pieces without '=' are skipped, so it may stay empty.
void ParseFieldReply(std::string_view reply, FieldList& fields);

}  // namespace kestnet

#endif  // KESTNET_SYNC_REPLY_PARSER_H
