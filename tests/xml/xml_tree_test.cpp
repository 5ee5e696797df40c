// The node tree: making, finding, walking, changing and removing nodes and
// attributes, and who owns which text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xml/xml_document.h"
#include "xml/xml_node.h"
#include "xml_test_support.h"

namespace kestnet {
namespace {

using test::Dump;
using test::ParseString;

// Pointers are compared here, not characters: a node without a name or value points at the one
// shared kXmlEmptyText and owns neither. That is why Dump can read value[0] without a null check,
// and why a new node has no text to release.
TEST(XmlTree, NewNodesAreEmptyButPresent) {
  XmlNode root(XmlNodeType::Element);
  XmlNode fresh(XmlNodeType::Comment);
  XmlNode* child = root.AddChild(XmlNodeType::Element, nullptr);
  // A node built on its own and one made by AddChild with a null name must start out the same.
  for (XmlNode* node : {&fresh, child}) {
    EXPECT_EQ(node->name, kXmlEmptyText);
    EXPECT_EQ(node->value, kXmlEmptyText);
    EXPECT_EQ(node->ownsName, 0);
    EXPECT_EQ(node->ownsValue, 0);
    EXPECT_EQ(node->firstAttribute, nullptr);
    EXPECT_EQ(node->firstChild, nullptr);
  }
  EXPECT_EQ(fresh.parent, nullptr);
  EXPECT_EQ(fresh.type, XmlNodeType::Comment);
  EXPECT_EQ(child->parent, &root);
  EXPECT_EQ(child->type, XmlNodeType::Element);

  XmlDocument document;
  EXPECT_EQ(document.type, XmlNodeType::Document);
  // A document that has parsed nothing holds no text, and looking up even the empty name finds
  // nothing in an empty list.
  EXPECT_EQ(document.text, nullptr);
  EXPECT_EQ(document.FindChild(""), nullptr);
}

TEST(XmlTree, AddChildAcceptsElementsAndCommentsOnly) {
  XmlDocument document;
  // A writable array, so that the caller's text can change after the call. The child must still
  // read TID once the first letter here becomes X, which holds only if AddChild copied the name.
  char name[] = "TID";
  XmlNode* element = document.AddChild(XmlNodeType::Element, name);
  ASSERT_NE(element, nullptr);
  EXPECT_NE(element->name, name);  // an owned copy
  EXPECT_EQ(element->ownsName, 1);
  name[0] = 'X';
  EXPECT_STREQ(element->name, "TID");

  XmlNode* comment = document.AddChild(XmlNodeType::Comment, "note");
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->type, XmlNodeType::Comment);

  // A refused type gives null and must leave no half-linked node behind: the Dump below still
  // shows two children, and lastChild is still the comment.
  EXPECT_EQ(document.AddChild(XmlNodeType::Document, "x"), nullptr);
  EXPECT_EQ(document.AddChild(static_cast<XmlNodeType>(7), "x"), nullptr);
  EXPECT_EQ(Dump(&document), "E(TID) C(note)");
  EXPECT_EQ(document.lastChild, comment);
}

TEST(XmlTree, FindChildMatchesWholeNamesExactlyWhateverTheType) {
  XmlDocument document;
  XmlNode* unnamed = document.AddChild(XmlNodeType::Element, nullptr);
  XmlNode* comment = document.AddChild(XmlNodeType::Comment, "TIPS");
  XmlNode* tips = document.AddChild(XmlNodeType::Element, "TIPS");
  document.AddChild(XmlNodeType::Element, "");

  // The null-named child and the last child, named with the empty text, both match. List order
  // decides, so the earlier one is returned.
  EXPECT_EQ(document.FindChild(""), unnamed);
  // A comment keeps its text in name, so it takes part in the lookup and wins here over the
  // element TIPS that follows it.
  EXPECT_EQ(document.FindChild("TIPS"), comment);
  EXPECT_EQ(document.FindChild("tips"), nullptr);
  EXPECT_EQ(document.FindChild("TIP"), nullptr);
  EXPECT_EQ(document.FindChild("TIPS "), nullptr);
  EXPECT_EQ(tips->FindChild("TIPS"), nullptr);  // no children at all
}

// Builds children named by the letters of names ('#' makes a comment "a").
void AddChildren(XmlNode* parent, const char* names) {
  for (const char* c = names; *c != '\0'; ++c) {
    // The array lives for one round of the loop, which is enough because AddChild keeps its own
    // copy. The comment gets the name a so that a walk by that name meets both node types.
    const char name[2] = {*c == '#' ? 'a' : *c, '\0'};
    parent->AddChild(*c == '#' ? XmlNodeType::Comment : XmlNodeType::Element,
                     name);
  }
}

// Collects the names the cursor visits, with # for a comment so that it can be told from an
// element of the same name. The cursor belongs to the caller, who can then check where the walk
// left it.
std::string Walk(XmlNode* parent, const char* name, XmlChildCursor& cursor) {
  std::string seen;
  for (XmlNode* child = parent->FirstChild(name, cursor); child != nullptr;
       child = parent->NextChild(name, cursor)) {
    seen += child->type == XmlNodeType::Comment ? "#" : child->name;
  }
  return seen;
}

TEST(XmlTree, CursorVisitsTheNamedChildrenInOrder) {
  XmlNode root(XmlNodeType::Element);
  AddChildren(&root, "ab#bab");
  XmlChildCursor cursor;
  // The children named a in ab#bab are the first, third and fifth, and the third is the comment.
  EXPECT_EQ(Walk(&root, "a", cursor), "a#a");
  EXPECT_EQ(cursor.node, nullptr);
  // At the end it stays at the end.
  EXPECT_EQ(root.NextChild("a", cursor), nullptr);
  EXPECT_EQ(root.NextChild("b", cursor), nullptr);
  EXPECT_EQ(Walk(&root, "z", cursor), "");
  XmlChildCursor fresh;
  // The children named a exist, but this cursor was never given to FirstChild, so NextChild has no
  // place to go on from and returns null.
  EXPECT_EQ(root.NextChild("a", fresh), nullptr);
}

TEST(XmlTree, CursorSurvivesAppendsAndRemovalsOfOtherChildren) {
  XmlNode root(XmlNodeType::Element);
  AddChildren(&root, "abab");
  XmlChildCursor cursor;
  std::string seen;
  // Traced from abab: the first a loses the b behind it and appends an a. The second a loses the
  // other b and the first a, and appends again. The third loses the a behind it and the one before
  // it, and appends the last. The fourth finds nothing behind it and removes its predecessor.
  for (XmlNode* child = root.FirstChild("a", cursor); child != nullptr;
       child = root.NextChild("a", cursor)) {
    seen += child->name;
    // Remove the child just after the cursor and the first one, and grow
    // the list while walking it: the walk still ends after the new ones.
    if (child->nextSibling != nullptr) root.RemoveChild(child->nextSibling);
    // The check spares the child the cursor stands on, since NextChild is still to be called from
    // there.
    if (root.firstChild != child) root.RemoveChild(root.firstChild);
    // Without the limit each visit would append another match and the walk would not end.
    if (seen.size() < 4) root.AddChild(XmlNodeType::Element, "a");
  }
  EXPECT_EQ(seen, "aaaa");
  EXPECT_EQ(Dump(&root), "E(){E(a)}");

  // A cursor on the last child sees children appended after it.
  XmlNode* last = root.FirstChild("a", cursor);
  // FirstChild starts the same cursor over although the walk above ran to its end. With one child
  // left, the first is also the last.
  ASSERT_EQ(last, root.lastChild);
  // The append comes after the cursor was placed, so NextChild has to read the sibling link when
  // it is called; a successor remembered earlier would still be null.
  XmlNode* appended = root.AddChild(XmlNodeType::Element, "a");
  EXPECT_EQ(root.NextChild("a", cursor), appended);
}

TEST(XmlTree, RemoveChildTakesOnlyOwnChildrenByIdentity) {
  XmlDocument document;
  AddChildren(&document, "abc");
  XmlNode* a = document.firstChild;
  XmlNode* b = a->nextSibling;
  XmlNode* c = b->nextSibling;
  // The grandchild and the stranger share the name a with a real child, so a removal that went by
  // name, or that did not check the parent, would show in the Dump below.
  XmlNode* grandchild = b->AddChild(XmlNodeType::Element, "a");
  XmlNode other(XmlNodeType::Element);
  XmlNode* stranger = other.AddChild(XmlNodeType::Element, "a");

  document.RemoveChild(grandchild);
  document.RemoveChild(stranger);
  document.RemoveChild(nullptr);
  EXPECT_EQ(Dump(&document), "E(a) E(b){E(a)} E(c)");
  // This reads the stranger after the refused removal; other still owns it.
  EXPECT_STREQ(stranger->name, "a");  // not destroyed

  document.RemoveChild(c);  // the last: appending must go after b now
  document.AddChild(XmlNodeType::Element, "d");
  document.RemoveChild(a);
  EXPECT_EQ(Dump(&document), "E(b){E(a)} E(d)");
  document.RemoveChild(b);
  // Takes the only child left, so both ends of the list must become null. A lastChild left behind
  // would make the next AddChild link to a node that is gone.
  document.RemoveChild(document.firstChild);
  EXPECT_EQ(document.firstChild, nullptr);
  EXPECT_EQ(document.lastChild, nullptr);
  document.AddChild(XmlNodeType::Element, "e");
  EXPECT_EQ(Dump(&document), "E(e)");
}

// Dump shows "!links" where the links of a list disagree.
TEST(XmlTree, RemoveChildUnlinksFromEveryPlace) {
  // Indexed by the position removed: 0 takes the head, 1 the middle and 2 the tail, each of which
  // mends different links.
  const char* const rests[] = {"E(b) E(c)", "E(a) E(c)", "E(a) E(b)"};
  for (int removed = 0; removed < 3; ++removed) {
    SCOPED_TRACE(removed);
    XmlDocument document;
    AddChildren(&document, "abc");
    XmlNode* child = document.firstChild;
    for (int i = 0; i < removed; ++i) child = child->nextSibling;
    document.RemoveChild(child);
    EXPECT_EQ(Dump(&document), rests[removed]);
    // Appending shows whether lastChild was kept right: with c removed, z must follow b.
    XmlNode* appended = document.AddChild(XmlNodeType::Element, "z");
    EXPECT_EQ(Dump(&document), std::string(rests[removed]) + " E(z)");
    document.RemoveChild(appended);
    // Two of the first three children remain once z is gone, so two removals from the front empty
    // the list.
    document.RemoveChild(document.firstChild);
    document.RemoveChild(document.firstChild);
    EXPECT_EQ(document.firstChild, nullptr);
    EXPECT_EQ(document.lastChild, nullptr);
  }
}

TEST(XmlTree, AttributesKeepOrderAndDuplicates) {
  XmlNode root(XmlNodeType::Element);
  XmlNode* tid = root.AddChild(XmlNodeType::Element, "TID");
  XmlAttribute* first = tid->AddAttribute("id", "57");
  XmlAttribute* second = tid->AddAttribute("id", "58");
  // A null name and value become the shared empty text, shown by Dump as an attribute with nothing
  // on either side of the equals sign.
  XmlAttribute* bare = tid->AddAttribute(nullptr, nullptr);
  EXPECT_EQ(Dump(tid), "E(TID)[id=\"57\"][id=\"58\"][=\"\"]");
  // The lookup stops at the first match, so the second id is reached only through next.
  EXPECT_EQ(tid->FindAttribute("id"), first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(tid->FindAttribute(""), bare);
  EXPECT_EQ(tid->FindAttribute("ID"), nullptr);
  // Each flag is 1 for an owned copy, so a sum of 2 means that both the name and the value are
  // owned.
  EXPECT_EQ(first->ownsName + first->ownsValue, 2);
  EXPECT_EQ(bare->name, kXmlEmptyText);
  EXPECT_EQ(bare->ownsName + bare->ownsValue, 0);

  tid->ClearAttributes();
  EXPECT_EQ(tid->firstAttribute, nullptr);
  EXPECT_EQ(tid->FindAttribute("id"), nullptr);
  // Adding after a clear must start a new list, with none of the three earlier attributes
  // reachable.
  tid->AddAttribute("id", "59");
  EXPECT_EQ(Dump(tid), "E(TID)[id=\"59\"]");
}

TEST(XmlTree, SettersStoreOwnedCopiesAndAcceptTheirOwnText) {
  XmlNode root(XmlNodeType::Element);
  XmlNode* node = root.AddChild(XmlNodeType::Element, "a");
  // The argument is the very text being replaced, so the copy has to be made before the old text
  // is released.
  node->SetName(node->name);
  node->SetValue("v");
  node->SetValue(node->value);
  EXPECT_STREQ(node->name, "a");
  EXPECT_STREQ(node->value, "v");
  EXPECT_EQ(node->ownsValue, 1);

  XmlAttribute* attribute = node->AddAttribute(nullptr, nullptr);
  attribute->SetName("n");
  attribute->SetName(attribute->name);
  // Setting a text makes an owned copy even when it is empty, so the value no longer has the
  // address of kXmlEmptyText afterwards, though Dump shows it the same.
  attribute->SetValue(attribute->value);  // the static empty text
  EXPECT_EQ(Dump(node), "E(a)[n=\"\"]\"v\"");
  EXPECT_NE(attribute->value, kXmlEmptyText);

  XmlAttribute standalone;
  standalone.SetValue("x");
  // The second call replaces a copy the attribute already owns, on an attribute that belongs to no
  // node.
  standalone.SetValue("y");
  EXPECT_STREQ(standalone.value, "y");
}

TEST(XmlTree, ParsedTextsPointIntoTheLoadedTextUntilSet) {
  XmlDocument document;
  ASSERT_TRUE(ParseString(document, "<a x=\"1\">t</a><!--c-->"));
  // The document keeps the parsed buffer, and these bounds tell a pointer into it from a separate
  // copy.
  const char* begin = document.text.get();
  const char* end = begin + document.textSize;
  auto inside = [&](const char* p) { return p >= begin && p < end; };
  XmlNode* a = document.FindChild("a");
  ASSERT_NE(a, nullptr);
  XmlAttribute* x = a->FindAttribute("x");
  ASSERT_NE(x, nullptr);
  for (const char* text :
       {a->name, a->value, x->name, x->value, document.lastChild->name}) {
    EXPECT_TRUE(inside(text)) << text;
  }
  EXPECT_EQ(a->ownsName + a->ownsValue + x->ownsName + x->ownsValue, 0);

  // Taken after the parse, so a later difference can come only from the setters. The explicit size
  // keeps the comparison from stopping at a NUL byte.
  const std::string before(begin, document.textSize);
  a->SetValue("changed");
  x->SetValue("2");
  EXPECT_FALSE(inside(a->value));
  EXPECT_EQ(std::string(begin, document.textSize), before);
  EXPECT_EQ(Dump(&document), "E(a)[x=\"2\"]\"changed\" C(c)");
  // Releasing the tree releases just the two copies (the leak checker of
  // the sanitizer build holds this).
  document.RemoveChild(a);
  EXPECT_EQ(Dump(&document), "C(c)");
}

TEST(XmlTree, ClearChildrenEmptiesAnyTreeAndKeepsTheRootsAttributes) {
  // A loaded tree that owns no text, one with owned texts, and a root that
  // has attributes of its own all clear the same way.
  XmlDocument loaded;
  ASSERT_TRUE(ParseString(loaded, "<a><b x=\"1\"/></a><c/>"));
  loaded.ClearChildren();
  EXPECT_EQ(Dump(&loaded), "");
  ASSERT_TRUE(ParseString(loaded, "<a><b/></a>"));
  // One owned text among nodes that otherwise point into the loaded text: clearing has to release
  // this copy and leave the rest to the buffer.
  loaded.FindChild("a")->FindChild("b")->SetValue("owned");
  loaded.ClearChildren();
  EXPECT_EQ(Dump(&loaded), "");

  XmlNode root(XmlNodeType::Element);
  root.SetName("r");
  root.AddAttribute("keep", "me");
  AddChildren(root.AddChild(XmlNodeType::Element, "a"), "bc");
  root.ClearChildren();
  EXPECT_EQ(Dump(&root), "E(r)[keep=\"me\"]");
  // The cleared root must take children again, with its name and attribute untouched.
  AddChildren(&root, "d");
  EXPECT_EQ(Dump(&root), "E(r)[keep=\"me\"]{E(d)}");
}

}  // namespace
}  // namespace kestnet
