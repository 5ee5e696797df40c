#include <gtest/gtest.h>

#include "text/trim_spaces.h"

namespace kestnet {
namespace {

TEST(TrimSpacesTest, RemovesOnlySpacesAtBothEnds) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"57", "57"},
      {" 57 ", "57"},
      {"  a b  ", "a b"},
      {"\ttitle", "\ttitle"},
      {"title\r\n", "title\r\n"},
      {" \t ", "\t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpaces(c.input), c.expected) << '"' << c.input << '"';
  }
}

}  // namespace
}  // namespace kestnet
