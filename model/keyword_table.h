// The keyword table and the field lists that loads, runs and lookups share.
//
// std::string compares through char_traits<char>, which orders bytes as
// unsigned values and a prefix first: exactly the byte-wise order in which
// tip ids are listed.
#ifndef KESTNET_MODEL_KEYWORD_TABLE_H
#define KESTNET_MODEL_KEYWORD_TABLE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestnet {

// Keyword name to keyword id. Several names may carry one id. Found by any
// text (std::less<>), so a name cut out of a larger text needs no copy.
using KeywordTable = std::map<std::string, std::uint32_t, std::less<>>;

// One tip's fields as the server sent them: (name, value) pairs in reply
// order; names may repeat or be empty.
using FieldList = std::vector<std::pair<std::string, std::string>>;

}  // namespace kestnet

#endif  // KESTNET_MODEL_KEYWORD_TABLE_H
