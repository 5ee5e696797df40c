// The in-place parser: it cuts names, values and comments inside the loaded
// text by writing NUL bytes into it and lets the nodes point there, so a
// load copies no text. It is lenient by design: it decodes no references,
// does not compare end-tag names, skips declarations and processing
// instructions, and stops quietly at markup that never closes.
#include "xml/xml_parser.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "xml/xml_arena.h"
#include "xml/xml_document.h"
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

// ParseStartTag with the element's arena already at hand.
bool ParseTag(char* token, std::size_t length, XmlArena& arena,
              XmlNode* element) {
  char* const tagEnd = token + length;  // the '>' that closed the token
  char* stop = ScanTo<' ', '/', '>'>(token, tagEnd);
  const char elementStop = stop < tagEnd ? *stop : '>';
  element->name = token;
  *stop = '\0';
  if (elementStop != ' ') return elementStop == '/';

  // The tag is self-closing when the last name scan stopped at a '/'.
  char lastStop = ' ';
  XmlAttribute* previous = nullptr;
  char* position = stop + 1;
  while (position < tagEnd) {
    while (position < tagEnd && *position == ' ') ++position;
    char* attributeName = position;
    char* nameStop = ScanTo<' ', '=', '/', '>'>(position, tagEnd);
    lastStop = nameStop < tagEnd ? *nameStop : '>';
    // Values stand in double quotes; the '=' is not required.
    char* open = ScanTo<'"'>(nameStop, tagEnd);
    if (open == tagEnd) break;
    char* close = ScanTo<'"'>(open + 1, tagEnd);
    if (close == tagEnd) return false;
    XmlAttribute* attribute = arena.NewAttribute(element, previous);
    attribute->name = attributeName;
    *nameStop = '\0';
    attribute->value = open + 1;
    *close = '\0';
    previous = attribute;
    position = close + 1;
  }
  return lastStop == '/';
}

// The main loop, over a text whose encoding was tested.
bool BuildTree(XmlNode* root, char* text, std::size_t size) {
  XmlArena& arena = XmlArena::Of(root);
  XmlParseState state{text, text + size, root, 0};
  while (state.position < state.end) {
    char* const textStart = state.position;
    XmlToken token;
    if (!NextMarkup(state, token)) break;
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
        if (!ParseTag(token.start, token.length, arena, element)) {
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
  char* const open = ScanTo<'<'>(state.position, end);
  if (open == end) return false;
  char* const start = open + 1;
  char* close;
  if (end - start >= 7 && start[0] == '!' && start[1] == '-' &&
      start[2] == '-') {
    // The comment ends at the first "-->" that begins after "!--"; its '>'
    // then stands at least five bytes after the '!'.
    close = start + 5;
    for (;;) {
      close = ScanTo<'>'>(close, end);
      if (close == end) return false;
      if (close[-1] == '-' && close[-2] == '-') break;
      ++close;
    }
  } else {
    close = ScanTo<'>'>(start, end);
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
    // Configuration files are mostly 7-bit text: pass it 64 bytes a step.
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
  return ParseText(std::move(buffer), size) == XmlLoadResult::Loaded;
}

XmlLoadResult XmlDocument::ParseText(std::unique_ptr<char[]> buffer,
                                     std::size_t size) {
  ClearChildren();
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
  } else if (BuildTree(this, text.get(), textSize)) {
    result = XmlLoadResult::Loaded;
  }
  if (result != XmlLoadResult::Loaded) {
    ClearChildren();
    if (arena_ != nullptr) arena_->SetLoadedText(nullptr, nullptr);
    text.reset();
    textSize = 0;
  }
  return result;
}

}  // namespace kestnet
