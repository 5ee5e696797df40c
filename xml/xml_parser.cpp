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

bool HasByteOrderMark(const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  return (bytes[0] == 0xFE && bytes[1] == 0xFF) ||
         (bytes[0] == 0xFF && bytes[1] == 0xFE) ||
         (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF);
}

// The searches of NextMarkup over the rest of the text, one at a time.
struct PlainSearch {
  char* end;
  char* NextOpen(char* from) { return FindByte<'<'>(from, end); }
  char* NextClose(char* from) { return FindByte<'>'>(from, end); }
};

// NextMarkup with the searches it uses given: the main loop passes an index
// of the whole text, NextMarkup itself plain searches.
template <class Search>
inline bool FindMarkup(XmlParseState& state, XmlToken& token, Search& search) {
  char* const end = state.end;
  char* open = search.NextOpen(state.position);
  if (open == nullptr) return false;
  char* start = open + 1;
  char* close;
  if (end - start >= 7 && start[0] == '!' && start[1] == '-' &&
      start[2] == '-') {
    // The comment ends at the first "-->" that begins after "!--"; its '>'
    // then stands at least five bytes after the '!'.
    char* from = start + 5;
    for (;;) {
      close = search.NextClose(from);
      if (close == nullptr) return false;
      if (close[-1] == '-' && close[-2] == '-') break;
      from = close + 1;
    }
  } else {
    close = search.NextClose(start);
    if (close == nullptr || close == start) return false;
  }
  token.start = start;
  token.length = static_cast<std::size_t>(close - start);
  state.position = close + 1;
  return true;
}

// ParseStartTag, one byte after the other.
bool ParseTagBytes(char* token, std::size_t length, XmlArena& arena,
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

#if defined(KESTNET_XML_VECTOR_SCAN)
// ParseTagBytes for a tag shorter than 16 * Vectors bytes: the same steps,
// each scan a bit search in masks of the whole tag that two or four vector
// compares made. Nearly every tag of a configuration file is that short.
template <int Vectors>
bool ParseTagMasked(char* token, std::size_t length, XmlArena& arena,
                    XmlNode* element) {
  const TagMasks masks = MaskTag<Vectors>(token, length);
  const std::uint64_t tagEnd = std::uint64_t{1} << length;  // the '>'
  const auto from = [](std::size_t i) { return ~std::uint64_t{0} << i; };
  const auto first = [](std::uint64_t bits) {
    return static_cast<std::size_t>(__builtin_ctzll(bits));
  };

  const std::size_t stop = first(masks.space | masks.slash | tagEnd);
  const char elementStop = stop < length ? token[stop] : '>';
  element->name = token;
  token[stop] = '\0';
  if (elementStop != ' ') return elementStop == '/';

  const std::uint64_t nameStops =
      masks.space | masks.equals | masks.slash | tagEnd;
  char lastStop = ' ';
  XmlAttribute* previous = nullptr;
  std::size_t position = stop + 1;
  while (position < length) {
    position = first(~masks.space & from(position));  // at most length
    const std::size_t nameStop = first(nameStops & from(position));
    lastStop = nameStop < length ? token[nameStop] : '>';
    std::uint64_t quotes = masks.quote & from(nameStop);
    if (quotes == 0) break;
    const std::size_t open = first(quotes);
    quotes &= quotes - 1;
    if (quotes == 0) return false;
    const std::size_t close = first(quotes);
    XmlAttribute* attribute = arena.NewAttribute(element, previous);
    attribute->name = token + position;
    token[nameStop] = '\0';
    attribute->value = token + open + 1;
    token[close] = '\0';
    previous = attribute;
    position = close + 1;
  }
  return lastStop == '/';
}
#endif

// ParseStartTag, with the end of the readable text known: a tag that has
// room for the vector loads behind it takes the masked form.
inline bool ParseTag(char* token, std::size_t length, const char* limit,
                     XmlArena& arena, XmlNode* element) {
#if defined(KESTNET_XML_VECTOR_SCAN)
  const std::ptrdiff_t readable = limit - token;
  if (length < 32 && readable >= 32) {
    return ParseTagMasked<2>(token, length, arena, element);
  }
  if (length < 64 && readable >= 64) {
    return ParseTagMasked<4>(token, length, arena, element);
  }
#else
  static_cast<void>(limit);
#endif
  return ParseTagBytes(token, length, arena, element);
}

// The main loop. encodingTested is false while the test of the whole text
// for UTF-8 is still to be made. Always inlined into its one caller, so that
// the search, a local object there, keeps its state in registers (see
// MarkupIndex).
template <class Search>
[[gnu::always_inline]] inline bool BuildTree(XmlNode* root, char* text,
                                             std::size_t size, Search& search,
                                             bool& encodingTested) {
  XmlArena& arena = XmlArena::Of(root);
  XmlParseState state{text, text + size, root, 0};
  while (state.position < state.end) {
    char* const textStart = state.position;
    XmlToken token;
    if (!FindMarkup(state, token, search)) break;
    switch (token.start[0]) {
      case '!': {
        // A real comment's token is "!--" text "--"; other "<!" markup
        // (a document type, a CDATA section) is cut by the same rule.
        if (token.length < 5) return false;
        // Only here can the terminator replace a byte of 0x80 or more (in
        // "<!" markup that is not a comment); the encoding test must see
        // that byte, so it is made now if it is still to come.
        char* cut = token.start + token.length - 2;
        if (!encodingTested && static_cast<unsigned char>(*cut) >= 0x80) {
          if (IsUtf8Text(text, size)) return false;
          encodingTested = true;
        }
        XmlNode* comment = arena.NewChild(state.current, XmlNodeType::Comment);
        comment->name = token.start + 3;
        *cut = '\0';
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
        if (!ParseTag(token.start, token.length, state.end, arena, element)) {
          state.current = element;
          ++state.depth;
        }
        break;
      }
    }
  }
  return state.depth == 0;
}

// The encoding test and the main loop. A text in the ANSI code page is read
// as long as it is not well-formed UTF-8, which would be misread as ANSI;
// pure 7-bit text reads the same either way.
bool ParseText(XmlNode* root, char* text, std::size_t size) {
#if defined(KESTNET_XML_VECTOR_SCAN)
  // The tree is built first and the test made afterwards, and only when the
  // index has seen a byte of 0x80 or more. The outcome is the same: a
  // refused text fails whether its tree was built or not, and the NUL bytes
  // that the parser writes replace ASCII bytes (see BuildTree for the one
  // exception), so the text tests as it was read.
  MarkupIndex search(text, text + size);
  bool encodingTested = false;
  if (!BuildTree(root, text, size, search, encodingTested)) return false;
  return encodingTested ||
         !(search.MayHoldHighBytes() && IsUtf8Text(text, size));
#else
  PlainSearch search{text + size};
  bool encodingTested = true;
  return !IsUtf8Text(text, size) &&
         BuildTree(root, text, size, search, encodingTested);
#endif
}

}  // namespace

bool NextMarkup(XmlParseState& state, XmlToken& token) {
  PlainSearch search{state.end};
  return FindMarkup(state, token, search);
}

bool ParseStartTag(char* token, std::size_t length, XmlNode* element) {
  return ParseTag(token, length, token + length + 1, XmlArena::Of(element),
                  element);
}

bool IsUtf8Text(const char* text, std::size_t size) {
  const auto* position = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = position + size;
  bool sawHighByte = false;
  while (position < end) {
    // Configuration files are mostly 7-bit text: pass it 64 bytes a step.
    if (end - position >= 64) {
#if defined(KESTNET_XML_VECTOR_SCAN)
      const auto* vectors = reinterpret_cast<const __m128i*>(position);
      const __m128i any = _mm_or_si128(
          _mm_or_si128(_mm_loadu_si128(vectors), _mm_loadu_si128(vectors + 1)),
          _mm_or_si128(_mm_loadu_si128(vectors + 2),
                       _mm_loadu_si128(vectors + 3)));
      const bool ascii = _mm_movemask_epi8(any) == 0;
#else
      std::uint64_t words[8];
      std::memcpy(words, position, sizeof(words));
      const bool ascii = ((words[0] | words[1] | words[2] | words[3] |
                           words[4] | words[5] | words[6] | words[7]) &
                          0x8080808080808080ull) == 0;
#endif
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
  ClearChildren();
  text = std::move(buffer);
  textSize = text != nullptr ? size : 0;
  bool parsed = false;
  try {
    XmlArena& arena = XmlArena::Of(this);
    arena.SetLoadedText(text.get(), text.get() + textSize);
    parsed = textSize >= 3 && !HasByteOrderMark(text.get()) &&
             ParseText(this, text.get(), textSize);
  } catch (const std::bad_alloc&) {
    parsed = false;
  }
  if (!parsed) {
    ClearChildren();
    if (arena_ != nullptr) arena_->SetLoadedText(nullptr, nullptr);
    text.reset();
    textSize = 0;
  }
  return parsed;
}

}  // namespace kestnet
