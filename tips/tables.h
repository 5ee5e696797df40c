// The in-memory tables the whole library shares.
//
// All are ordered by key. std::string compares through char_traits<char>,
// which orders bytes as unsigned values and a prefix first: exactly the
// byte-wise order in which tip ids are listed.
#ifndef KESTNET_TIPS_TABLES_H
#define KESTNET_TIPS_TABLES_H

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

// One field of a tip: the keyword name it was found under, and its value.
struct Field {
  std::string name;
  std::string value;
};

// The fields of one tip, by keyword id.
using FieldTable = std::map<std::uint32_t, Field>;

// Tip id to the tip's fields.
using TipTable = std::map<std::string, FieldTable>;

// One tip's fields as the server sent them: (name, value) pairs in reply
// order; names may repeat or be empty.
using FieldList = std::vector<std::pair<std::string, std::string>>;

}  // namespace kestnet

#endif  // KESTNET_TIPS_TABLES_H
