// The writer's fixed layout, saving to a file, and the round trip of every
// tree the writer can express through the parser.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kestnet {
namespace {

using test::Dump;
using test::ParseString;
using test::TempFolder;

// Binary mode keeps each CR LF as it is on disk, which the byte comparisons depend on. A file that
// cannot be opened reads as the empty text.
std::string ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Level -1 leaves out the node itself and puts its children at level 0, so the result is the body
// of a saved file without the declaration.
std::string WrittenChildren(const XmlNode& node) {
  std::string out;
  node.Write(out, -1);
  return out;
}

// The whole file expected for BuildExample with the text t: CR LF after each line, one tab for
// each level, and an element that holds only text kept on one line.
const char kExampleFile[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<a x=\"1\">\r\n"
    "\t<b>t</b>\r\n"
    "\t<!--c-->\r\n"
    "</a>\r\n";

// a (x="1") holding b with text t, then a comment c.
void BuildExample(XmlDocument& document, const char* textOfB) {
  XmlNode* a = document.AddChild(XmlNodeType::Element, "a");
  a->AddAttribute("x", "1");
  XmlNode* b = a->AddChild(XmlNodeType::Element, "b");
  // Null leaves b with its empty value, which makes the writer close it in its own tag.
  if (textOfB != nullptr) b->SetValue(textOfB);
  a->AddChild(XmlNodeType::Comment, "c");
}

TEST(XmlWriter, WorkedExampleByteForByte) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  XmlDocument document;
  BuildExample(document, "t");
  ASSERT_TRUE(document.SaveFile(path));
  EXPECT_EQ(ReadBytes(path), kExampleFile);

  XmlDocument withoutText;
  BuildExample(withoutText, nullptr);
  EXPECT_EQ(WrittenChildren(withoutText),
            "<a x=\"1\">\r\n\t<b/>\r\n\t<!--c-->\r\n</a>\r\n");
}

TEST(XmlWriter, EmptyDocumentIsTheDeclarationAlone) {
  TempFolder folder;
  XmlDocument document;
  ASSERT_TRUE(document.SaveFile(folder.File("kest.xml")));
  EXPECT_EQ(ReadBytes(folder.File("kest.xml")), "<?xml version=\"1.0\"?>\r\n");
  // sizeof counts the terminating NUL, hence the minus one: 21 characters of declaration and the
  // CR LF make 23.
  EXPECT_EQ(sizeof(kXmlDeclaration) - 1, 23u);
}

TEST(XmlWriter, LayoutRules) {
  // Each case fills an empty document through build and gives the exact text of its children; what
  // names the case when a check fails.
  const struct {
    const char* what;
    std::function<void(XmlNode&)> build;
    const char* written;
  } cases[] = {
      {"bare element self-closes",
       [](XmlNode& d) { d.AddChild(XmlNodeType::Element, "e"); }, "<e/>\r\n"},
      {"attribute with empty value, duplicates kept",
       [](XmlNode& d) {
         XmlNode* e = d.AddChild(XmlNodeType::Element, "e");
         // An empty value is still written as a pair of quotes; the attribute is not left out.
         e->AddAttribute("x", "");
         e->AddAttribute("x", "2");
       },
       "<e x=\"\" x=\"2\"/>\r\n"},
      {"children win over the value",
       [](XmlNode& d) {
         XmlNode* e = d.AddChild(XmlNodeType::Element, "e");
         // The value stays in the tree, but an element with children is written with the children
         // alone.
         e->SetValue("dropped");
         e->AddChild(XmlNodeType::Element, "f");
       },
       "<e>\r\n\t<f/>\r\n</e>\r\n"},
      {"comment two levels down",
       [](XmlNode& d) {
         // The comment sits at level 2 and so gets two tabs. The spaces inside it belong to its
         // text and are written as they are.
         d.AddChild(XmlNodeType::Element, "a")
             ->AddChild(XmlNodeType::Element, "b")
             ->AddChild(XmlNodeType::Comment, " c ");
       },
       "<a>\r\n\t<b>\r\n\t\t<!-- c -->\r\n\t</b>\r\n</a>\r\n"},
      {"value written unchanged, nothing escaped",
       [](XmlNode& d) {
         XmlNode* e = d.AddChild(XmlNodeType::Element, "e");
         e->AddAttribute("u", "a&b");
         // The text goes out byte for byte between its tags, line end and outer spaces included,
         // because added layout would become part of the value when it is read back.
         e->SetValue(" \r\n&amp;\xE9\t ");
       },
       "<e u=\"a&b\"> \r\n&amp;\xE9\t </e>\r\n"},
      {"top-level siblings",
       [](XmlNode& d) {
         d.AddChild(XmlNodeType::Element, "a");
         d.AddChild(XmlNodeType::Comment, "c");
         d.AddChild(XmlNodeType::Element, "b")->SetValue("v");
       },
       "<a/>\r\n<!--c-->\r\n<b>v</b>\r\n"},
  };
  for (const auto& c : cases) {
    XmlDocument document;
    c.build(document);
    EXPECT_EQ(WrittenChildren(document), c.written) << c.what;
  }
}

TEST(XmlWriter, TextsAreWrittenWholeWhereverTheyLie) {
  // Parsed texts close to the end of the loaded text, and texts longer than
  // any piece the writer copies at once.
  const std::string value(37, 'v');
  const std::string longValue(10000, 'w');
  // The same 37 letters appear as an element's text, an attribute's value, a comment and a name,
  // so each kind of text is written from a place near the end of the buffer. The long one covers
  // an element's text only.
  for (const std::string& input :
       {"<a>" + value + "</a>", "<a x=\"" + value + "\"/>",
        "<!--" + value + "-->", "<" + value + "/>",
        "<a>" + longValue + "</a>"}) {
    XmlDocument document;
    ASSERT_TRUE(ParseString(document, input));
    // Going through the writer and a second parse shows a text cut short or run too far as a
    // difference between the two Dumps.
    XmlDocument copy;
    ASSERT_TRUE(ParseString(copy, WrittenChildren(document))) << input;
    EXPECT_EQ(Dump(&copy), Dump(&document));
  }
  // The long text again, this time from a copy the node owns instead of the loaded text.
  XmlDocument built;
  built.AddChild(XmlNodeType::Element, "a")->SetValue(longValue.c_str());
  EXPECT_EQ(WrittenChildren(built), "<a>" + longValue + "</a>\r\n");
}

TEST(XmlWriter, LevelsOfWriteAndWriteChildren) {
  XmlNode root(XmlNodeType::Element);
  root.SetName("r");
  root.AddChild(XmlNodeType::Element, "a")->SetValue("v");
  std::string out;
  // The level is that of the node written: at 0 the root has no tab and its child one, and at 2
  // they have two and three.
  root.Write(out, 0);
  EXPECT_EQ(out, "<r>\r\n\t<a>v</a>\r\n</r>\r\n");
  // Emptied before each call, so that every comparison sees the output of one call alone.
  out.clear();
  root.Write(out, 2);
  EXPECT_EQ(out, "\t\t<r>\r\n\t\t\t<a>v</a>\r\n\t\t</r>\r\n");
  out.clear();
  // The level given to WriteChildren is that of the parent, so level 0 puts the child behind one
  // tab. Write with -1 below writes the same child without a tab.
  root.WriteChildren(out, 0);
  EXPECT_EQ(out, "\t<a>v</a>\r\n");
  out.clear();
  root.Write(out, -1);
  EXPECT_EQ(out, "<a>v</a>\r\n");
}

TEST(XmlWriter, IndentationStopsGrowingAtThirtyTwoTabs) {
  XmlDocument document;
  // The walk starts at the document itself, so the first e is at level 0 and the innermost at
  // level 39.
  XmlNode* node = &document;
  for (int level = 0; level < 40; ++level) {
    node = node->AddChild(XmlNodeType::Element, "e");
  }
  std::string out;
  document.Write(out, -1);
  // The line end in front fixes the exact number of tabs. Level 31 still gets 31.
  EXPECT_NE(out.find("\r\n" + std::string(31, '\t') + "<e>"),
            std::string::npos);
  // Only the innermost element closes itself, so this finds level 39, which gets 32 tabs and not
  // 39.
  EXPECT_NE(out.find("\r\n" + std::string(32, '\t') + "<e/>"),
            std::string::npos);
  EXPECT_EQ(out.find(std::string(33, '\t')), std::string::npos);
  XmlDocument again;
  // The capped indentation must not change what is read: all 40 levels come back, and the white
  // space between the tags does not become a value.
  ASSERT_TRUE(ParseString(again, out));
  EXPECT_EQ(Dump(&again), Dump(&document));
}

// WritesLike tells two trees apart exactly where their saved texts differ:
// a text the writer leaves out (an element's text beside children, the
// children of a comment) does not count.
TEST(XmlWriter, WritesLikeComparesWhatIsWritten) {
  const std::string base = "<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/></a>";
  const struct {
    const char* other;
    bool alike;
  } cases[] = {
      {"<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/></a>", true},
      {"<a x=\"1\" y=\"2\">text<b>t</b><!--c--><d/></a>", true},
      {"<a x=\"1\" y=\"3\"><b>t</b><!--c--><d/></a>", false},
      {"<a y=\"2\" x=\"1\"><b>t</b><!--c--><d/></a>", false},
      {"<a x=\"1\"><b>t</b><!--c--><d/></a>", false},
      {"<a x=\"1\" y=\"2\"><b>u</b><!--c--><d/></a>", false},
      {"<a x=\"1\" y=\"2\"><b/><!--c--><d/></a>", false},
      {"<a x=\"1\" y=\"2\"><b>t</b><!--e--><d/></a>", false},
      {"<a x=\"1\" y=\"2\"><b>t</b><!--c--></a>", false},
      {"<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/><d/></a>", false},
      {"<a x=\"1\" y=\"2\"><b>t</b><!--c--><d><e/></d></a>", false},
      {"<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/></a><f/>", false},
  };
  // Parsed once and compared with each case. The cases vary one thing at a time: an attribute's
  // value, order or presence, a text, a comment, or one node more or less.
  XmlDocument one;
  ASSERT_TRUE(test::ParseString(one, base));
  for (const auto& c : cases) {
    XmlDocument other;
    ASSERT_TRUE(test::ParseString(other, c.other)) << c.other;
    // Both directions are asked because a comparison that stopped at the end of its own list would
    // miss the additional d or f from one side only.
    EXPECT_EQ(one.WritesLike(other), c.alike) << c.other;
    EXPECT_EQ(other.WritesLike(one), c.alike) << c.other;
  }
  XmlDocument commented;
  ASSERT_TRUE(test::ParseString(commented, base));
  // FindChild goes by name whatever the type, and the text of a comment is its name.
  XmlNode* comment = commented.FindChild("a")->FindChild("c");
  ASSERT_NE(comment, nullptr);
  // The writer puts out a comment's text and not its children, so this node makes the trees differ
  // in memory but not when saved.
  comment->AddChild(XmlNodeType::Element, "hidden");
  EXPECT_TRUE(one.WritesLike(commented));
}

// LoadsBackFrom, which walks a text against a tree without building one,
// agrees with a parse of the text and WritesLike, for every pair of these
// trees and texts: the cases above, markup the parser reads in ways of its
// own, and texts it refuses.
TEST(XmlWriter, LoadsBackFromAgreesWithAParse) {
  using namespace std::string_literals;
  // The entry with the s suffix keeps its NUL bytes; as a plain literal it would end at the first
  // of them, inside the value of x.
  const std::string texts[] = {
      "<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/></a>",
      "<a x=\"1\" y=\"2\">text<b>t</b><!--c--><d/></a>",
      "<a x=\"1\" y=\"3\"><b>t</b><!--c--><d/></a>",
      "<a x=\"1\"><b>t</b><!--c--><d/></a>",
      "<a x=\"1\" y=\"2\"><b/><!--c--><d/></a>",
      "<a x=\"1\" y=\"2\"><b>t</b><!--c--></a>",
      "<a x=\"1\" y=\"2\"><b>t</b><!--c--><d></d></a>",
      "<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/></a><f/>",
      "<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/></a><>junk",
      "<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/></a><!-- never closed",
      "<a x=\"1\" y=\"2\"><b>t<?p?></b><!--c--><d/></a>",
      "<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/>",
      "<a x=\"1\" y=\"2\"><b>t</b><!--c--><d/></a></a>",
      "<a x=\"1\" y=\"2\"><b>t</b><!-c-><d/></a>",
      "<a x=\"1\" y=\"2\" z=\"3><b>t</b><!--c--><d/></a></a>",
      "<a x=\"1\0\" y=\"2\"><b>t\0u</b><!--c\0--><d\0e/></a>"s,
      "<a x=\"1\" y=\"2\"><b>t\xC3\xA9</b><!--c--><d/></a>",
      "<a x=\"1\" y=\"2\"><b>t\xE9</b><!--c--><d/></a>",
      "\xEF\xBB\xBF<a/>",
      "<a",
      "",
  };
  for (const std::string& base : texts) {
    XmlDocument tree;
    // A text the parser refuses gives no tree to compare with, but the inner loop still tries it
    // against every tree that did parse.
    if (!test::ParseString(tree, base)) continue;
    for (const std::string& text : texts) {
      XmlDocument probe;
      // Parse takes over the buffer, so each pair needs a fresh copy. The additional byte gives
      // even the empty text a buffer of one, and the size passed on does not count it.
      auto copy = std::make_unique<char[]>(text.size() + 1);
      std::memcpy(copy.get(), text.data(), text.size());
      // A refused text counts as not loading back, and WritesLike is then not asked. With the
      // first text as the tree and the second as the text, the parse succeeds and the word beside
      // the children does not count, so both sides must be true.
      const bool parsed = probe.Parse(std::move(copy), text.size()) &&
                          probe.WritesLike(tree);
      EXPECT_EQ(tree.LoadsBackFrom(text), parsed)
          << "tree of " << base << "\ntext " << text;
    }
  }
  // A tree the writers built: text beside children, and a comment's
  // children, neither of them written.
  XmlDocument built;
  XmlNode* a = built.AddChild(XmlNodeType::Element, "a");
  a->SetValue("beside");
  a->AddChild(XmlNodeType::Element, "b");
  built.AddChild(XmlNodeType::Comment, "c")
      ->AddChild(XmlNodeType::Element, "hidden");
  // Reading the saved text gives a tree without beside and hidden, which must still count as
  // loading back, since neither is written.
  EXPECT_TRUE(built.LoadsBackFrom(built.SavedText()));
  // One more element at the end is content the tree does not have, so a walk that stopped once the
  // tree was used up would wrongly agree.
  EXPECT_FALSE(built.LoadsBackFrom(built.SavedText() + "<a/>"));
}

TEST(XmlWriter, RoundTripThroughAFile) {
  const struct {
    const char* what;
    std::function<void(XmlNode&)> build;
  } cases[] = {
      {"empty document", [](XmlNode&) {}},
      {"configuration sections",
       [](XmlNode& d) {
         XmlNode* host = d.AddChild(XmlNodeType::Element, "HOST");
         // Outer spaces in an attribute's value must come back untrimmed.
         host->AddAttribute("url", " http://127.0.0.1:8080/ ");
         XmlNode* pid = host->AddChild(XmlNodeType::Element, "PID");
         pid->AddAttribute("obj", "list");
         pid->AddAttribute("id", "1001");
         pid->AddAttribute("edition", "2");
         // Angle brackets inside a comment must not be read as a tag.
         d.AddChild(XmlNodeType::Comment, " tips below <sic> ");
         XmlNode* tid = d.AddChild(XmlNodeType::Element, "TIPS")
                            ->AddChild(XmlNodeType::Element, "TID");
         tid->AddAttribute("id", "57");
         XmlNode* field = tid->AddChild(XmlNodeType::Element, "FIELD");
         field->AddAttribute("name", "title");
         field->SetValue("Welcome");
         // A field without text closes itself in the file and must load with an empty value.
         tid->AddChild(XmlNodeType::Element, "FIELD")
             ->AddAttribute("name", "empty");
       }},
      {"texts with spaces, line ends, references and ANSI bytes",
       [](XmlNode& d) {
         XmlNode* e = d.AddChild(XmlNodeType::Element, "e");
         e->AddAttribute("a", "");
         // The reference is written as it stands and must be read back undecoded, or the two Dumps
         // would differ.
         e->AddAttribute("a", "x&amp;y");
         e->SetValue("  two\r\nlines\t&lt; \xE9\xED ");
       }},
      {"duplicate names and deep siblings",
       [](XmlNode& d) {
         XmlNode* a = d.AddChild(XmlNodeType::Element, "a");
         // Elements of one name nested in each other and side by side, so closing tags can be
         // matched by depth but not told apart by name.
         for (int i = 0; i < 3; ++i) {
           a->AddChild(XmlNodeType::Element, "a")
               ->AddChild(XmlNodeType::Element, "a")
               ->SetValue("leaf");
         }
         d.AddChild(XmlNodeType::Element, "a");
       }},
  };
  TempFolder folder;
  // All cases share one path, so each save after the first also replaces the file of the case
  // before it.
  const std::string path = folder.File("kest.xml");
  for (const auto& c : cases) {
    XmlDocument built;
    c.build(built);
    ASSERT_TRUE(built.SaveFile(path)) << c.what;
    XmlDocument loaded;
    // The empty document must give Loaded as well, although its file holds nothing but the
    // declaration.
    ASSERT_EQ(loaded.LoadFile(path), XmlLoadResult::Loaded) << c.what;
    EXPECT_EQ(Dump(&loaded), Dump(&built)) << c.what;
  }
}

TEST(XmlWriter, LoadedFileSavesInTheFixedLayout) {
  TempFolder folder;
  const std::string path = folder.File("kest.xml");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // LoadFile reads it. Its encoding, bare line feeds, two-space indentation, spaces inside the
  // tags and the text beside children are all absent from the saved form.
  std::ofstream(path, std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"x\"?>\n<a x=\"1\" >\n  <b>t</b>"
         " between <!--c--></a >\n";
  XmlDocument document;
  ASSERT_EQ(document.LoadFile(path), XmlLoadResult::Loaded);
  // Saves to the path it was loaded from, so loading must not leave the file held in a way that
  // blocks its replacement.
  ASSERT_TRUE(document.SaveFile(path));
  EXPECT_EQ(ReadBytes(path), kExampleFile);
}

TEST(XmlWriter, SaveReplacesTheFileOrLeavesItAlone) {
  TempFolder folder;
  XmlDocument document;
  BuildExample(document, "t");

  // A missing folder: false, and nothing is created.
  const std::filesystem::path missing = folder.Path() / "missing";
  EXPECT_FALSE(document.SaveFile((missing / "kest.xml").string()));
  EXPECT_FALSE(std::filesystem::exists(missing));

  // A target that cannot be replaced (a folder) survives, and no temporary
  // file stays behind.
  const std::filesystem::path target = folder.Path() / "kest.xml";
  // A folder with a file in it stands where the saved file should go. Reading that file afterwards
  // shows that the failed save did not clear the folder out.
  std::filesystem::create_directory(target);
  std::ofstream((target / "inside").string()) << "kept";
  EXPECT_FALSE(document.SaveFile(target.string()));
  EXPECT_EQ(ReadBytes((target / "inside").string()), "kept");
  // With the target gone, anything still in the folder could only be left over from the failed
  // save.
  std::filesystem::remove_all(target);
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));

  // An existing file is replaced whole.
  std::ofstream(target.string(), std::ios::binary) << std::string(4096, 'o');
  // The old file is 4096 bytes, far longer than the new one, so writing over it without cutting it
  // off would leave a tail of the letter o.
  ASSERT_TRUE(document.SaveFile(target.string()));
  EXPECT_EQ(ReadBytes(target.string()), kExampleFile);
  // Exactly one entry, under the target's own name, shows that a successful save leaves no second
  // file beside it either.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path().filename(), "kest.xml");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace kestnet
