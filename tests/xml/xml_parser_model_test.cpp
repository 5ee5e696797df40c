// The parser against a plain model of its steps, on random texts built
// from markup pieces. The parser takes faster routes where it can (tags
// read through vector masks, an index of the markup, an encoding test done
// after the tree); whatever the route, the tree and the result must be the
// ones the steps give, one byte at a time.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kestnet {
namespace {

// Nodes refer to each other by index into one vector, because push_back may move the nodes and
// would leave pointers dangling. Index 0 is the document itself, the one node whose parent stays
// -1.
struct ModelNode {
  bool comment = false;
  std::string name;
  std::string value;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<int> children;
  int parent = -1;
};

// Must print exactly what test::Dump prints for the parser's tree, since the two strings are
// compared. The text <a k="v">t</a> gives E(a)[k="v"]"t", and <a><b/></a> gives E(a){E(b)}. An
// empty value prints nothing, and the document adds neither a name nor braces around its children.
std::string ModelDump(const std::vector<ModelNode>& nodes, int index) {
  const ModelNode& node = nodes[index];
  if (node.comment) return "C(" + node.name + ")";
  std::string out;
  if (index != 0) {
    out = "E(" + node.name + ")";
    for (const auto& [name, value] : node.attributes) {
      out += "[" + name + "=\"" + value + "\"]";
    }
    if (!node.value.empty()) out += "\"" + node.value + "\"";
  }
  std::string children;
  for (int child : node.children) {
    if (!children.empty()) children += ' ';
    children += ModelDump(nodes, child);
  }
  if (!children.empty()) out += index == 0 ? children : "{" + children + "}";
  return out;
}

// True only when the text holds at least one byte above 0x7F and each such byte belongs to a
// complete sequence by its bit pattern; pure ASCII gives false. C3 A9 passes. C4 E3 does not, as
// E3 is no continuation byte, and neither does E9 at the end of the text. Overlong forms are not
// told apart.
bool ModelIsUtf8(const std::string& text) {
  bool high = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t following = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    high = true;
    if ((lead & 0xE0) == 0xC0) {
      following = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      following = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      following = 3;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= following; ++k) {
      if (i + k >= text.size()) return false;
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += following + 1;
  }
  return high;
}

bool IsOneOf(char c, const char* set) {
  for (; *set != '\0'; ++set) {
    if (c == *set) return true;
  }
  return false;
}

// The start tag in [start, tagEnd), text[tagEnd] being its '>'.
bool ModelStartTag(const std::string& text, std::size_t start,
                   std::size_t tagEnd, ModelNode& element) {
  // Tabs and line breaks do not end a name, so they become part of it. The scan may stop at tagEnd
  // itself, where text[stop] is still readable as the '>'.
  std::size_t stop = start;
  while (stop < tagEnd && !IsOneOf(text[stop], " />")) ++stop;
  element.name = text.substr(start, stop - start);
  // A '/' right after the name decides at once: <a/b> is a self-closing a, and the rest of the tag
  // is not read for attributes.
  if (text[stop] != ' ') return text[stop] == '/';
  // Holds the character that ended the latest attribute name, which settles self-closing at the
  // end. In e k="v" / the name k ends at '=', then an empty name ends at '/', no quote follows,
  // and the result is true.
  char lastStop = ' ';
  std::size_t p = stop + 1;
  while (p < tagEnd) {
    while (p < tagEnd && text[p] == ' ') ++p;
    const std::size_t name = p;
    while (p < tagEnd && !IsOneOf(text[p], " =/>")) ++p;
    const std::size_t nameStop = p;
    lastStop = text[nameStop];
    // Whatever stands between the name and the next quote is skipped, '=' included, so b c="1"
    // yields one attribute, b with the value 1.
    std::size_t open = nameStop;
    while (open < tagEnd && text[open] != '"') ++open;
    if (open == tagEnd) break;
    std::size_t close = open + 1;
    while (close < tagEnd && text[close] != '"') ++close;
    // A value without its closing quote is dropped and the element counts as open, while the
    // attributes read before it stay.
    if (close == tagEnd) return false;
    element.attributes.emplace_back(text.substr(name, nameStop - name),
                                    text.substr(open + 1, close - open - 1));
    p = close + 1;
  }
  return lastStop == '/';
}

// The load steps one byte at a time; the tree's picture in dump.
bool ModelParse(const std::string& text, std::string& dump) {
  dump.clear();
  if (text.size() < 3) return false;
  // The encoding test covers the whole text, so a UTF-8 sequence inside a comment or after the
  // last tag also refuses the input.
  if (text.compare(0, 2, "\xFE\xFF") == 0 ||
      text.compare(0, 2, "\xFF\xFE") == 0 ||
      text.compare(0, 3, "\xEF\xBB\xBF") == 0 || ModelIsUtf8(text)) {
    return false;
  }
  std::vector<ModelNode> nodes(1);
  // current is the innermost open element and depth the number of open ones; depth is 0 exactly
  // when current is the document.
  int current = 0;
  int depth = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t textStart = position;
    const std::size_t open = text.find('<', position);
    // Leaving the loop is not a failure in itself: the tree built so far stands if no element is
    // open. So <a>v</a><> succeeds, and <a><> fails at the depth check below.
    if (open == std::string::npos) break;
    const std::size_t start = open + 1;
    std::size_t close;
    // The length condition shows at the end of the text. There <!--> has four bytes left after
    // '<', is read as an ordinary tag and fails for its length; with 70 spaces behind it, the
    // search for --> finds nothing and the loop merely ends.
    if (text.size() - start >= 7 && text.compare(start, 3, "!--") == 0) {
      const std::size_t end = text.find("-->", start + 3);
      if (end == std::string::npos) break;
      close = end + 2;
    } else {
      // Quotes do not protect a '>'. In <b k="1 > 2">t</b> the tag ends inside the value, so b
      // gets no attribute and its text becomes  2">t.
      close = text.find('>', start);
      if (close == std::string::npos || close == start) break;
    }
    const std::size_t length = close - start;
    position = close + 1;
    const char first = text[start];
    if (first == '!') {
      // Keeps length - 5 below from wrapping around. Any '!' markup becomes a comment node by the
      // same cut, so <!DOCTYPE d> is stored as CTYPE.
      if (length < 5) return false;
      ModelNode comment;
      comment.comment = true;
      comment.name = text.substr(start + 3, length - 5);
      comment.parent = current;
      nodes.push_back(comment);
      nodes[current].children.push_back(static_cast<int>(nodes.size()) - 1);
    } else if (first == '/') {
      // Only the depth is checked, not the name: <a></b> closes a.
      if (depth == 0) return false;
      // Text survives only in an element without children, and a comment counts as a child. It
      // starts after the latest markup, so <a>x<?p?>y</a> keeps just y.
      if (nodes[current].children.empty()) {
        nodes[current].value = text.substr(textStart, open - textStart);
      }
      current = nodes[current].parent;
      --depth;
    } else if (first != '?') {
      ModelNode element;
      element.parent = current;
      const bool selfClosing = ModelStartTag(text, start, close, element);
      nodes.push_back(element);
      const int index = static_cast<int>(nodes.size()) - 1;
      nodes[current].children.push_back(index);
      if (!selfClosing) {
        current = index;
        ++depth;
      }
    }
  }
  if (depth != 0) return false;
  dump = ModelDump(nodes, 0);
  return true;
}

TEST(XmlParserModel, RandomTextsParseAsTheStepsSay) {
  // Pieces that make markup likely, and runs long enough to push tags and
  // texts past the sizes where the parser changes its way of reading.
  const std::vector<std::string> pieces = {"<",
                                           ">",
                                           "/",
                                           "/>",
                                           "</",
                                           "!",
                                           "?",
                                           "<!--",
                                           "-->",
                                           "--",
                                           "-",
                                           "\"",
                                           "'",
                                           "=",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\r\n",
                                           "a",
                                           "bc",
                                           "x=\"1\"",
                                           "<e",
                                           "<e>",
                                           "</e>",
                                           "<e k=\"v\" />",
                                           "<!DOCTYPE d>",
                                           "<?xml version=\"1.0\"?>",
                                           "\xE9",
                                           "\xC4\xE3",
                                           "\xC3\xA9",
                                           "<!xy\xC3\xA9>",
                                           std::string(20, 'n'),
                                           std::string(40, 't'),
                                           std::string(70, ' ')};
  // The seed is fixed and mt19937's sequence is set by the standard, so a failing round comes back
  // on every run.
  std::mt19937 random(20240501);
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    // The padded copy moves the same markup away from the end of the text, which can change the
    // result: an empty text fails, while 70 spaces parse to an empty tree.
    for (const std::string& input : {text, text + std::string(70, ' ')}) {
      std::string expected;
      const bool modelOk = ModelParse(input, expected);
      XmlDocument document;
      const bool ok = test::ParseString(document, input);
      ASSERT_EQ(ok, modelOk) << "input: " << input;
      if (ok) {
        ++parsed;
        ASSERT_EQ(test::Dump(&document), expected) << "input: " << input;
      }
    }
  }
  // The generator must reach the successful paths, not only the failures.
  EXPECT_GT(parsed, 2000);
}

TEST(XmlParserModel, MarkupReadsTheSameWhereverItStands) {
  // The index of the markup works in 64-byte blocks and walks the '<' and
  // '>' it found in order; these texts put stray '>' in values, '<' inside
  // tags, comments that hold both, and markup cut off at the end, and each
  // is moved across block borders byte by byte.
  const std::vector<std::string> texts = {
      "<a>x > y</a><b k=\"1 > 2\">t</b>",
      "<a<b c=\"<\">v</a<b><e/>",
      "<!-- < > -- -> --><a>v</a><!-- -->",
      "<a>x--></a><!-- y --><!-->z-->",
      "<!DOCTYPE x><?pi > ?><a><!-- a > b --></a>",
      "<a>v</a><!-- never closed > > -",
      "<a>v</a> >> <b",
      "<a>v</a><>",
  };
  for (const std::string& body : texts) {
    // 140 leads exceed two blocks of 64, so each byte of the body crosses at least two block
    // borders.
    for (std::size_t lead = 0; lead < 140; ++lead) {
      for (std::size_t trail : {0, 1, 40, 70}) {
        const std::string input =
            std::string(lead, ' ') + body + std::string(trail, ' ');
        std::string expected;
        const bool modelOk = ModelParse(input, expected);
        XmlDocument document;
        const bool ok = test::ParseString(document, input);
        ASSERT_EQ(ok, modelOk) << "input: " << input;
        if (ok)
          ASSERT_EQ(test::Dump(&document), expected) << "input: " << input;
      }
    }
  }
}

}  // namespace
}  // namespace kestnet
