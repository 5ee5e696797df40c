// The in-place parser: it cuts names, values and comments inside the loaded
// text by writing NUL bytes into it and lets the nodes point there, so a
// load copies no text. It is lenient by design: it decodes no references,
// does not compare end-tag names, skips declarations and processing
// instructions, and stops quietly at markup that never closes.
#include "xml/xml_parser.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "xml/xml_arena.h"
#include "xml/xml_document.h"
#include "xml/xml_flat_section.h"
#include "xml/xml_scan.h"

namespace kestnet {

namespace {

bool HasUtf8ByteOrderMark(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  return bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

bool HasUtf16ByteOrderMark(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  return (bytes[0] == 0xFE && bytes[1] == 0xFF) ||
         (bytes[0] == 0xFF && bytes[1] == 0xFE);
}

// The scan of a start tag, which writes nothing: the element name ends at
// the first ' ', '/' or '>' (nameStop); each attribute is a name up to ' ',
// '=', '/' or '>' and a value in the double quotes that follow it (the '='
// is not required), passed to attribute(name, nameStop, value, close) until
// it returns false. A value without its closing quote ends the tag, which
// then does not close itself. True when the tag closes itself: the last
// name scan stopped at a '/'.
template <typename Attribute>
bool ScanStartTag(char* token, std::size_t length, char*& nameStop,
                  Attribute&& attribute) {
  char* const tagEnd = token + length;  // the '>' that closed the token
  char* const stop = ScanTo<' ', '/', '>'>(token, tagEnd);
  nameStop = stop;
  const char elementStop = stop < tagEnd ? *stop : '>';
  if (elementStop != ' ') return elementStop == '/';

  char lastStop = ' ';
  char* position = stop + 1;
  while (position < tagEnd) {
    while (position < tagEnd && *position == ' ') ++position;
    char* const attributeName = position;
    char* const attributeStop = ScanTo<' ', '=', '/', '>'>(position, tagEnd);
    lastStop = attributeStop < tagEnd ? *attributeStop : '>';
    char* const open = ScanTo<'"'>(attributeStop, tagEnd);
    if (open == tagEnd) break;
    char* const close = ScanTo<'"'>(open + 1, tagEnd);
    if (close == tagEnd) return false;
    if (!attribute(attributeName, attributeStop, open + 1, close)) break;
    position = close + 1;
  }
  return lastStop == '/';
}

bool ClosesItself(char* token, std::size_t length) {
  char* nameStop;
  return ScanStartTag(token, length, nameStop,
                      [](char*, char*, char*, char*) { return true; });
}

// The text [begin, end) as far as its first NUL byte: what the tree holds
// once the parser has cut it there.
std::string_view CutText(const char* begin, const char* end) {
  const char* const nul = static_cast<const char*>(
      std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)));
  return std::string_view(begin,
                          static_cast<std::size_t>((nul ? nul : end) - begin));
}

// ParseStartTag with the element's arena already at hand: the scan, cutting
// each name and value with a NUL where it ends.
bool ParseTag(char* token, std::size_t length, XmlArena& arena,
              XmlNode* element) {
  XmlAttribute* previous = nullptr;
  char* nameStop;
  const bool closes = ScanStartTag(
      token, length, nameStop,
      [&](char* name, char* attributeStop, char* value, char* close) {
        XmlAttribute* attribute = arena.NewAttribute(element, previous);
        attribute->name = name;
        *attributeStop = '\0';
        attribute->value = value;
        *close = '\0';
        previous = attribute;
        return true;
      });
  element->name = token;
  *nameStop = '\0';
  return closes;
}

// The markup inside the element left flat, up to its end tag: checked as
// the tree's would be and counted, but given no nodes.
bool SkipFlatMarkup(XmlParseState& state, const XmlToken& token,
                    XmlFlatSection& flat, bool& inside) {
  switch (token.start[0]) {
    case '!':
      return token.length >= 5;
    case '/':
      if (state.depth == 1) {
        flat.end = token.start - 1;
        state.current = state.current->parent;
        inside = false;
      }
      --state.depth;
      return true;
    case '?':
      return true;
    default:
      if (state.depth == 1) ++flat.children;
      if (state.depth == 2) ++flat.grandchildren;
      if (!ClosesItself(token.start, token.length)) ++state.depth;
      return true;
  }
}

// The main loop, over a text whose encoding was tested. The children of the
// first top-level element named flatName (when not nullptr) get no nodes:
// flat is set to that element's text instead.
bool BuildTree(XmlNode* root, char* text, std::size_t size,
               const char* flatName, XmlFlatSection& flat, bool& flatTaken) {
  XmlArena& arena = XmlArena::Of(root);
  XmlParseState state{text, text + size, root, 0};
  bool insideFlat = false;
  while (state.position < state.end) {
    char* const textStart = state.position;
    XmlToken token;
    if (!NextMarkup(state, token)) break;
    if (insideFlat) {
      if (!SkipFlatMarkup(state, token, flat, insideFlat)) return false;
      continue;
    }
    switch (token.start[0]) {
      case '!': {
        // A real comment's token is "!--" text "--"; other "<!" markup
        // (a document type, a CDATA section) is cut by the same rule.
        if (token.length < 5) return false;
        XmlNode* comment = arena.NewChild(state.current, XmlNodeType::Comment);
        comment->name = token.start + 3;
        token.start[token.length - 2] = '\0';
        break;
      }
      case '/': {
        if (state.depth == 0) return false;
        // Only a leaf keeps its text: around child nodes it is layout.
        XmlNode* element = state.current;
        if (element->firstChild == nullptr) {
          element->value = textStart;
          token.start[-1] = '\0';
        }
        state.current = element->parent;
        --state.depth;
        break;
      }
      case '?':
        break;
      default: {
        XmlNode* element = arena.NewChild(state.current, XmlNodeType::Element);
        const bool closes = ParseTag(token.start, token.length, arena, element);
        const bool flatOne = flatName != nullptr && !flatTaken &&
                             state.depth == 0 &&
                             std::strcmp(element->name, flatName) == 0;
        if (flatOne) {
          flatTaken = true;
          flat.begin = state.position;
          flat.end = state.position;
          insideFlat = !closes;
        }
        if (!closes) {
          state.current = element;
          ++state.depth;
        }
        break;
      }
    }
  }
  return state.depth == 0;
}

}  // namespace

bool NextMarkup(XmlParseState& state, XmlToken& token) {
  char* const end = state.end;
  char* const open = FindByte(state.position, end, '<');
  if (open == end) return false;
  char* const start = open + 1;
  char* close;
  if (end - start >= 7 && start[0] == '!' && start[1] == '-' &&
      start[2] == '-') {
    // The comment ends at the first "-->" that begins after "!--"; its '>'
    // then stands at least five bytes after the '!'.
    close = start + 5;
    for (;;) {
      close = FindByte(close, end, '>');
      if (close == end) return false;
      if (close[-1] == '-' && close[-2] == '-') break;
      ++close;
    }
  } else {
    close = FindByte(start, end, '>');
    if (close == end || close == start) return false;
  }
  token.start = start;
  token.length = static_cast<std::size_t>(close - start);
  state.position = close + 1;
  return true;
}

bool ParseStartTag(char* token, std::size_t length, XmlNode* element) {
  return ParseTag(token, length, XmlArena::Of(element), element);
}

bool IsUtf8Text(const char* text, std::size_t size) {
  const auto* position = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = position + size;
  bool sawHighByte = false;
  while (position < end) {
    // Configuration files are mostly 7-bit text: pass it 64 bytes a step
    // (a byte at a time, the load of 100,000 tips took 58 ms, not 45).
    if (end - position >= 64) {
      std::uint64_t words[8];
      std::memcpy(words, position, sizeof(words));
      const bool ascii = ((words[0] | words[1] | words[2] | words[3] |
                           words[4] | words[5] | words[6] | words[7]) &
                          0x8080808080808080ull) == 0;
      if (ascii) {
        position += 64;
        continue;
      }
    }
    unsigned char lead = *position;
    if (lead < 0x80) {
      ++position;
      continue;
    }
    sawHighByte = true;
    std::ptrdiff_t following;
    if ((lead & 0xE0) == 0xC0) {
      following = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      following = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      following = 3;
    } else {
      return false;  // a continuation byte, or F8 to FF, where a lead belongs
    }
    if (end - position - 1 < following) return false;
    for (std::ptrdiff_t i = 1; i <= following; ++i) {
      if ((position[i] & 0xC0) != 0x80) return false;
    }
    position += following + 1;
  }
  return sawHighByte;
}

bool XmlDocument::Parse(std::unique_ptr<char[]> buffer, std::size_t size) {
  return ParseText(std::move(buffer), size, nullptr) == XmlLoadResult::Loaded;
}

XmlLoadResult XmlDocument::ParseText(std::unique_ptr<char[]> buffer,
                                     std::size_t size, const char* flatName) {
  ClearChildren();
  flat_ = XmlFlatSection();
  hasFlat_ = false;
  text = std::move(buffer);
  textSize = text != nullptr ? size : 0;
  XmlArena& arena = XmlArena::Of(this);
  arena.SetLoadedText(text.get(), text.get() + textSize);
  // A text in the ANSI code page is read as long as it is not well-formed
  // UTF-8, which would be misread as ANSI; pure 7-bit text reads the same
  // either way.
  XmlLoadResult result = XmlLoadResult::NotParsed;
  if (textSize < 3 || HasUtf16ByteOrderMark(text.get())) {
    result = XmlLoadResult::NotParsed;
  } else if (HasUtf8ByteOrderMark(text.get()) ||
             IsUtf8Text(text.get(), textSize)) {
    result = XmlLoadResult::Utf8Text;
  } else if (BuildTree(this, text.get(), textSize, flatName, flat_,
                       hasFlat_)) {
    result = XmlLoadResult::Loaded;
  }
  if (result != XmlLoadResult::Loaded) {
    ClearChildren();
    if (arena_ != nullptr) arena_->SetLoadedText(nullptr, nullptr);
    flat_ = XmlFlatSection();
    hasFlat_ = false;
    text.reset();
    textSize = 0;
  }
  return result;
}

// --- The check of a text against a tree -----------------------------------

namespace {

bool SameText(std::string_view text, const char* treeText) {
  return text == std::string_view(treeText);
}

// The walk of BuildTree over text, each node it would make compared with
// the next of document's in the order WritesLike compares them.
bool ParsesLike(char* text, std::size_t size, const XmlNode& document) {
  XmlParseState state{text, text + size, nullptr, 0};
  const XmlNode* parent = &document;
  const XmlNode* next = document.firstChild;  // the node the text must make
  while (state.position < state.end) {
    char* const textStart = state.position;
    XmlToken token;
    if (!NextMarkup(state, token)) break;
    switch (token.start[0]) {
      case '!': {
        if (token.length < 5) return false;
        // A comment's children are never written.
        if (next == nullptr || next->type != XmlNodeType::Comment ||
            !SameText(CutText(token.start + 3, token.start + token.length - 2),
                      next->name)) {
          return false;
        }
        next = next->nextSibling;
        break;
      }
      case '/': {
        if (state.depth == 0 || next != nullptr) return false;
        // An element without children keeps its text.
        if (parent->firstChild == nullptr &&
            !SameText(CutText(textStart, token.start - 1), parent->value)) {
          return false;
        }
        next = parent->nextSibling;
        parent = parent->parent;
        --state.depth;
        break;
      }
      case '?':
        break;
      default: {
        if (next == nullptr || next->type != XmlNodeType::Element) {
          return false;
        }
        const XmlAttribute* attribute = next->firstAttribute;
        bool same = true;
        char* nameStop;
        const bool closes = ScanStartTag(
            token.start, token.length, nameStop,
            [&](char* name, char* stop, char* value, char* close) {
              same = attribute != nullptr &&
                     SameText(CutText(name, stop), attribute->name) &&
                     SameText(CutText(value, close), attribute->value);
              if (same) attribute = attribute->next;
              return same;
            });
        if (!same || attribute != nullptr ||
            !SameText(CutText(token.start, nameStop), next->name)) {
          return false;
        }
        if (closes) {
          if (next->firstChild != nullptr || next->value[0] != '\0') {
            return false;
          }
          next = next->nextSibling;
        } else {
          parent = next;
          next = next->firstChild;
          ++state.depth;
        }
        break;
      }
    }
  }
  return state.depth == 0 && next == nullptr;
}

}  // namespace

bool XmlDocument::LoadsBackFrom(const std::string& saved) const {
  // Read only: the scans take a char* for the parser's sake.
  char* const begin = const_cast<char*>(saved.data());
  const std::size_t size = saved.size();
  if (size < 3 || HasUtf16ByteOrderMark(begin) ||
      HasUtf8ByteOrderMark(begin) || IsUtf8Text(begin, size)) {
    return false;
  }
  return ParsesLike(begin, size, *this);
}

// --- XmlSectionReader -------------------------------------------------------

XmlSectionReader::XmlSectionReader(const XmlFlatSection& section)
    : position_(section.begin), end_(section.end) {}

bool XmlSectionReader::Next() {
  XmlParseState state{position_, end_, nullptr, open_};
  while (state.position < state.end) {
    char* const textStart = state.position;
    XmlToken token;
    if (!NextMarkup(state, token)) break;
    position_ = state.position;
    switch (token.start[0]) {
      case '!':
        leaf_ = false;
        continue;
      case '?':
        continue;
      case '/':
        atStart_ = false;
        depth_ = open_--;
        text_ = leaf_ ? CutText(textStart, token.start - 1) : std::string_view();
        leaf_ = false;
        return true;
      default: {
        atStart_ = true;
        attributeCount_ = 0;
        moreAttributes_ = false;
        closesItself_ = ScanStartTag(
            token.start, token.length, nameStop_,
            [this](char* name, char* stop, char* value, char* close) {
              if (attributeCount_ == kKeptAttributes) {
                moreAttributes_ = true;
                return false;
              }
              attributes_[attributeCount_++] = {name, stop, value, close};
              return true;
            });
        if (moreAttributes_) {
          // The scan stopped early: the tag's end is read again.
          closesItself_ = kestnet::ClosesItself(token.start, token.length);
        }
        tag_ = token.start;
        tagLength_ = token.length;
        depth_ = open_ + 1;
        if (!closesItself_) ++open_;
        leaf_ = !closesItself_;
        return true;
      }
    }
  }
  position_ = end_;
  return false;
}

namespace {

// True when [begin, end), cut at its first NUL as the tree cuts it, is
// name, which holds no NUL.
bool CutTextIs(const char* begin, const char* end, std::string_view name) {
  const auto length = static_cast<std::size_t>(end - begin);
  return length >= name.size() &&
         std::memcmp(begin, name.data(), name.size()) == 0 &&
         (length == name.size() || begin[name.size()] == '\0');
}

}  // namespace

bool XmlSectionReader::NameIs(std::string_view name) const {
  return CutTextIs(tag_, nameStop_, name);
}

bool XmlSectionReader::FindAttribute(std::string_view name,
                                     std::string_view& value) const {
  for (std::size_t i = 0; i < attributeCount_; ++i) {
    const Attribute& a = attributes_[i];
    if (CutTextIs(a.name, a.nameStop, name)) {
      value = CutText(a.value, a.close);
      return true;
    }
  }
  if (!moreAttributes_) return false;
  bool found = false;
  std::size_t seen = 0;
  char* nameStop;
  ScanStartTag(tag_, tagLength_, nameStop,
               [&](char* begin, char* stop, char* text, char* close) {
                 if (seen++ < kKeptAttributes || !CutTextIs(begin, stop, name))
                   return true;
                 value = CutText(text, close);
                 found = true;
                 return false;
               });
  return found;
}

}  // namespace kestnet
