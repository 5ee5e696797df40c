// A million nested elements: parsing, writing, removing and destroying them
// must neither recurse nor slow down with the depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kestnet {
namespace {

using test::ParseString;

constexpr int kDepth = 1000000;

std::string NestedText(int depth) {
  std::string text;
  text.reserve(static_cast<std::size_t>(depth) * 7 + 1);
  for (int i = 0; i < depth; ++i) text += "<e>";
  text += 'x';
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// Follows the first children down; returns the depth and the innermost node.
int DepthOf(XmlNode* node, XmlNode** innermost) {
  int depth = 0;
  while (node->firstChild != nullptr) {
    node = node->firstChild;
    ++depth;
  }
  *innermost = node;
  return depth;
}

// What the writer makes of the chain: each element but the innermost takes
// a start line and an end line, the innermost one line; the indentation
// stops growing at 32 TABs.
std::uint64_t WrittenSize(int depth) {
  std::uint64_t size = 0;
  for (int level = 0; level < depth; ++level) {
    const std::uint64_t tabs = std::min(level, 32);
    size += level + 1 < depth ? 2 * tabs + 5 + 6 : tabs + 10;
  }
  return size;
}

TEST(XmlDeepNesting, MillionLevelsParseWriteAndReadBack) {
  XmlDocument document;
  ASSERT_TRUE(ParseString(document, NestedText(kDepth)));
  XmlNode* innermost = nullptr;
  ASSERT_EQ(DepthOf(&document, &innermost), kDepth);
  EXPECT_STREQ(innermost->value, "x");

  std::string out;
  document.Write(out, -1);
  EXPECT_EQ(out.size(), WrittenSize(kDepth));
  EXPECT_EQ(out.compare(0, 10, "<e>\r\n\t<e>\r"), 0);

  XmlDocument again;
  ASSERT_TRUE(ParseString(again, out));
  ASSERT_EQ(DepthOf(&again, &innermost), kDepth);
  EXPECT_STREQ(innermost->value, "x");
  // An owned text makes destruction walk every node instead of dropping the
  // arena whole.
  innermost->SetValue("owned");
}

TEST(XmlDeepNesting, MillionLevelsBuiltRemovedAndCleared) {
  XmlDocument document;
  XmlNode* node = &document;
  for (int i = 0; i < kDepth; ++i) {
    node = node->AddChild(XmlNodeType::Element, "e");
  }
  node->AddAttribute("id", "deepest");
  XmlNode* top = document.firstChild;
  XmlNode* half = top;
  for (int i = 0; i < kDepth / 2; ++i) half = half->firstChild;
  half->parent->RemoveChild(half);
  XmlNode* innermost = nullptr;
  EXPECT_EQ(DepthOf(&document, &innermost), kDepth / 2);
  document.RemoveChild(top);
  EXPECT_EQ(document.firstChild, nullptr);

  node = &document;
  for (int i = 0; i < kDepth; ++i) {
    node = node->AddChild(XmlNodeType::Element, "e");
  }
  document.ClearChildren();
  EXPECT_EQ(document.firstChild, nullptr);
}

TEST(XmlDeepNesting, UnclosedMillionLevelsFailCleanly) {
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<e>";
  XmlDocument document;
  EXPECT_FALSE(ParseString(document, text));
  EXPECT_EQ(document.firstChild, nullptr);
}

}  // namespace
}  // namespace kestnet
