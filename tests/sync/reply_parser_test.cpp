// The quote-aware splitter and the two reply parsers, case by case.
#include "sync/reply_parser.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sync/limits.h"

namespace kestnet {
namespace {

using Texts = std::vector<std::string>;

TEST(SplitQuotedTest, SplitsOutsideQuotesOnly) {
  struct Case {
    std::string text;
    Texts pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {",", {""}},
      {"\"a,b\",c", {"\"a,b\"", "c"}},
      {"'a,b',c", {"'a,b'", "c"}},
      // The switches are independent: the double quote inside single quotes
      // stays open after them and protects the rest.
      {"'a\"b',c", {"'a\"b',c"}},
      {"\"a'b\",c", {"\"a'b\",c"}},
      {"'a',\"b\",c", {"'a'", "\"b\"", "c"}},
  };
  for (const Case& c : cases) {
    Texts pieces = {"left over"};
    SplitQuoted(c.text, ',', pieces);
    EXPECT_EQ(pieces, c.pieces) << "text: " << c.text;
  }
}

TEST(ParseTidReplyTest, TakesTheIdsAfterTheLastEquals) {
  struct Case {
    std::string reply;
    Texts tids;
  };
  const Case cases[] = {
      {"tids=101+102+103", {"101", "102", "103"}},
      {"101+102", {"101", "102"}},
      {"a=b=7+8", {"7", "8"}},
      {"=5", {"5"}},
      {"tids=", {"tids"}},
      {"1++2", {"1", "", "2"}},
      {"1+2+", {"1", "2"}},
      {"+1", {"", "1"}},
      {" 1 + 2 ", {"1", "2"}},
      {"'a+b'+c", {"'a+b'", "c"}},
      {"\"a+b\"+c", {"\"a+b\"", "c"}},
      {"x='1+2", {"'1+2"}},
      {"", {}},
      // Only spaces are trimmed; tab, CR and LF belong to the id.
      {"tids=1\t+2\r\n", {"1\t", "2\r\n"}},
  };
  for (const Case& c : cases) {
    Texts tids = {"left over"};
    ParseTidReply(c.reply, tids);
    EXPECT_EQ(tids, c.tids) << "reply: " << c.reply;
  }
}

TEST(ParseFieldReplyTest, SplitsPairsAtTheFirstEquals) {
  struct Case {
    std::string reply;
    FieldList fields;
  };
  const Case cases[] = {
      {"title=Hello*body=World", {{"title", "Hello"}, {"body", "World"}}},
      {"link=a=b", {{"link", "a=b"}}},
      {" title = Hello ", {{"title", " Hello "}}},
      {"junk*a=1", {{"a", "1"}}},
      {"*a=1", {{"a", "1"}}},
      {"a=1*", {{"a", "1"}}},
      {"=x", {{"", "x"}}},
      {"a='1*2'", {{"a", "'1*2'"}}},
      {"a=\"1*2\"*b=3", {{"a", "\"1*2\""}, {"b", "3"}}},
      {"text without any equals sign", {}},
      {"", {}},
      // Names may repeat and values may be empty; the reply order holds.
      {"a=1*a=*b=2", {{"a", "1"}, {"a", ""}, {"b", "2"}}},
      // Quotes play no part in finding the '=' that ends the name.
      {"'a=b'=c", {{"'a", "b'=c"}}},
  };
  for (const Case& c : cases) {
    FieldList fields = {{"left", "over"}};
    ParseFieldReply(c.reply, fields);
    EXPECT_EQ(fields, c.fields) << "reply: " << c.reply;
  }
}

// count copies of piece joined by separator.
std::string Repeated(const std::string& piece, char separator,
                     std::size_t count) {
  std::string text;
  text.reserve((piece.size() + 1) * count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += separator;
    text += piece;
  }
  return text;
}

// A reply within the 16 MiB cap can stand for millions of items; past a
// limit it is refused whole, before it costs their memory.
TEST(ReplyLimitsTest, RepliesPastALimitAreRefusedWhole) {
  std::vector<std::string> tids;
  EXPECT_TRUE(
      ParseTidReply("tids=" + Repeated("7", '+', kMaxTipsInList), tids));
  EXPECT_EQ(tids.size(), kMaxTipsInList);
  for (const std::string& list :
       {"tids=" + Repeated("7", '+', kMaxTipsInList + 1),
        // 16 million empty ids in under 16 MiB.
        "tids=" + std::string(16u * 1024 * 1024 - 8, '+') + "1"}) {
    tids = {"left over"};
    EXPECT_FALSE(ParseTidReply(list, tids));
    EXPECT_TRUE(tids.empty());
  }

  FieldList fields;
  EXPECT_TRUE(ParseFieldReply(Repeated("x=", '*', kMaxFieldsInTip), fields));
  EXPECT_EQ(fields.size(), kMaxFieldsInTip);
  EXPECT_TRUE(
      ParseFieldReply("title=" + std::string(kMaxTipBytes - 5, 'a'), fields));
  EXPECT_EQ(StoredBytes(fields), kMaxTipBytes);
  const std::string overLimit[] = {
      Repeated("x=", '*', kMaxFieldsInTip + 1),
      "title=" + std::string(kMaxTipBytes - 4, 'a'),
      "a=" + std::string(kMaxTipBytes / 2, 'a') +
          "*b=" + std::string(kMaxTipBytes / 2, 'b'),
      // Five million pairs in 15 MiB.
      Repeated("x=", '*', 5u * 1024 * 1024),
  };
  for (const std::string& reply : overLimit) {
    fields = {{"left", "over"}};
    EXPECT_FALSE(ParseFieldReply(reply, fields)) << reply.substr(0, 20);
    EXPECT_TRUE(fields.empty());
  }
}

}  // namespace
}  // namespace kestnet
