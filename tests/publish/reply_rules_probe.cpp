// reply_rules_probe: the library's reading of replies, for
// reply_rules_test.py, which checks the publisher's Python reading against
// it. Each line of stdin is one reply text in hex; each line of stdout is
//   T N id,id,...               the N tip ids (ParseTidReply), in hex
//   F N name:value,name:value   the N pairs (ParseFieldReply), in hex
// for the same reply, the T line first. The first line of stdout names the
// library's limits.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "kestnet.h"
#include "sync/fetch_session.h"
#include "sync/sync_seams.h"
#include "sync/limits.h"
#include "sync/reply_parser.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::string Unhex(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

int main() {
  std::printf(
      "limits kMaxTipsInList=%zu kMaxFieldsInTip=%zu kMaxTipBytes=%zu "
      "kMaxRunBytes=%zu kMaxReplyBytes=%d KESTNET_TID_SLOT=%d\n",
      kestnet::kMaxTipsInList, kestnet::kMaxFieldsInTip, kestnet::kMaxTipBytes,
      kestnet::kMaxRunBytes, static_cast<int>(kestnet::kMaxReplyBytes),
      KESTNET_TID_SLOT);
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string reply = Unhex(line);
    std::vector<std::string> tids;
    kestnet::ParseTidReply(reply, tids);
    std::string out = "T " + std::to_string(tids.size()) + " ";
    for (std::size_t i = 0; i < tids.size(); ++i) {
      out += (i > 0 ? "," : "") + Hex(tids[i]);
    }
    kestnet::FieldList fields;
    kestnet::ParseFieldReply(reply, fields);
    out += "\nF " + std::to_string(fields.size()) + " ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out += (i > 0 ? "," : "") + Hex(fields[i].first) + ":" +
             Hex(fields[i].second);
    }
    std::printf("%s\n", out.c_str());
  }
  return 0;
}
