// The bodies of the ANSI lookups, shared with the UTF-16 exports so that
// both answer from one lookup of one table.
#ifndef KESTNET_API_ANSI_CALLS_H
#define KESTNET_API_ANSI_CALLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kestnet {

// Runs KestNetGetTidsA's rule: sets *count to the number of tips. True,
// with ids filled (a tip id of 50 or more characters as "" and logged),
// when ids is not null and the capacity held them all.
bool CollectTids(std::uint32_t* count, std::vector<std::string>* ids);

// Runs KestNetGetA's rule: sets *length to the value's length. True, with
// value filled, when value is not null and the capacity held it.
bool CollectValue(const char* tid, std::uint32_t keywordId,
                  std::uint32_t* length, std::string* value);

}  // namespace kestnet

#endif  // KESTNET_API_ANSI_CALLS_H
