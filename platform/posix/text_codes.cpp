// Code pages of the POSIX stand-in.
//
// They follow the Windows services called without flags: invalid input
// becomes U+FFFD, a character the narrow code page lacks becomes '?', an
// empty input or a too small output gives 0. UTF-8 and Windows-1252 (the
// default ANSI code page) are converted by hand, exactly and fast, straight
// into the caller's buffer; another ANSI code page chosen by a test goes
// through iconv.
#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "platform/platform.h"
#include "platform/utf8_encode.h"

namespace kestnet::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 at 0x80..0x9F; the five holes map to the C1 controls, as
// Windows maps them.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The ANSI code page, by its iconv name. Every conversion reads it, on any
// thread, so it is read without a lock: a test's choice is a new object put
// in place in one step, and no choice is ever changed or freed (each keeps
// the one before it, so that all stay reachable). The synchronisation
// thread may convert replies while the process exits, after the static
// objects are gone.
struct AnsiChoice {
  std::string name;
  bool cp1252;          // converted by hand rather than through iconv
  const AnsiChoice* previous;
};

std::atomic<const AnsiChoice*>& CurrentAnsi() {
  static std::atomic<const AnsiChoice*> current{
      new AnsiChoice{"CP1252", true, nullptr}};
  return current;
}

const AnsiChoice& Ansi() {
  return *CurrentAnsi().load(std::memory_order_acquire);
}

// Where a conversion's units go: counted only (a size query), or written
// into the caller's buffer while they fit. Like the Windows services, a
// conversion that does not fit gives 0.
template <typename Unit>
class Output {
 public:
  Output(Unit* data, int capacity) : data_(data), capacity_(capacity) {}
  void Push(Unit unit) {
    if (data_ != nullptr && count_ < capacity_) data_[count_] = unit;
    ++count_;
  }
  // The sink of AppendUtf8 (utf8_encode.h), as a string's.
  void push_back(Unit unit) { Push(unit); }
  void Append(const Unit* units, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Push(units[i]);
  }
  int Result() const {
    if (count_ > INT_MAX || (data_ != nullptr && count_ > capacity_)) return 0;
    return static_cast<int>(count_);
  }

 private:
  Unit* const data_;
  const long long capacity_;
  long long count_ = 0;
};

using Units16 = Output<char16_t>;
using Bytes = Output<char>;

void PushCodePoint(Units16& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.Push(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.Push(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.Push(static_cast<char16_t>(c));
  }
}

void DecodeUtf8(const unsigned char* in, int length, Units16& out) {
  int i = 0;
  while (i < length) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      out.Push(b);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((b & 0xE0) == 0xC0) {
      extra = 1, c = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, c = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, c = b & 0x07, minimum = 0x10000;
    } else {
      out.Push(kReplacement);
      ++i;
      continue;
    }
    int taken = 1;
    while (taken <= extra && i + taken < length &&
           (in[i + taken] & 0xC0) == 0x80) {
      c = (c << 6) | (in[i + taken] & 0x3F);
      ++taken;
    }
    const bool whole = taken == extra + 1;
    if (!whole || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.Push(kReplacement);
      i += whole ? taken : (taken > 1 ? taken : 1);
      continue;
    }
    PushCodePoint(out, c);
    i += taken;
  }
}

void DecodeCp1252(const unsigned char* in, int length, Units16& out) {
  for (int i = 0; i < length; ++i) {
    const unsigned char b = in[i];
    out.Push(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
  }
}

void EncodeCp1252(const char16_t* in, int length, Bytes& out) {
  for (int i = 0; i < length; ++i) {
    const char16_t c = in[i];
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.Push(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      if (kCp1252High[k] == c) mapped = static_cast<char>(0x80 + k);
    }
    // A surrogate pair is one character: one replacement.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      ++i;
    }
    out.Push(mapped);
  }
}

// An iconv descriptor for one conversion (iconv_t must not be shared
// between threads), opened for the ANSI code page of that moment. Opened
// per call rather than kept per thread: a thread_local with a destructor
// allocates on a thread's first use, and only a code page a test chose
// takes this way.
class Converter {
 public:
  explicit Converter(bool toWide) : handle_(Open(toWide, Ansi().name)) {}
  ~Converter() {
    if (Opened()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Opened() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Handle() const { return handle_; }

 private:
  static iconv_t Open(bool toWide, const std::string& ansi) {
    return toWide ? iconv_open("UTF-16LE", ansi.c_str())
                  : iconv_open(ansi.c_str(), "UTF-16LE");
  }

  const iconv_t handle_;
};

bool DecodeIconv(const char* in, int length, Units16& out) {
  const Converter converter(true);
  if (!converter.Opened()) return false;
  iconv_t cd = converter.Handle();
  char* source = const_cast<char*>(in);
  size_t left = static_cast<size_t>(length);
  char16_t chunk[256];
  while (left > 0) {
    char* target = reinterpret_cast<char*>(chunk);
    size_t room = sizeof chunk;
    const size_t result = iconv(cd, &source, &left, &target, &room);
    out.Append(chunk, static_cast<std::size_t>(
                          reinterpret_cast<char16_t*>(target) - chunk));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      out.Push(kReplacement);  // EILSEQ or a cut sequence: skip a byte
      ++source;
      --left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

bool EncodeIconv(const char16_t* in, int length, Bytes& out) {
  const Converter converter(false);
  if (!converter.Opened()) return false;
  iconv_t cd = converter.Handle();
  char* source = reinterpret_cast<char*>(const_cast<char16_t*>(in));
  size_t left = static_cast<size_t>(length) * 2;
  char chunk[512];
  while (left > 0) {
    char* target = chunk;
    size_t room = sizeof chunk;
    const size_t result = iconv(cd, &source, &left, &target, &room);
    out.Append(chunk, static_cast<size_t>(target - chunk));
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      const char16_t c = *reinterpret_cast<char16_t*>(source);
      const bool pair = c >= 0xD800 && c <= 0xDBFF && left >= 4;
      out.Push('?');
      source += pair ? 4 : 2;
      left -= pair ? 4 : 2;
      if (left == 1) left = 0;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

}  // namespace

int NarrowToWide(CodePage codePage, const char* input, int inputLength,
                 WideChar* output, int capacity) {
  static_assert(sizeof(WideChar) == 2, "UTF-16 units");
  if (input == nullptr || inputLength <= 0) return 0;
  Units16 units(reinterpret_cast<char16_t*>(output), capacity);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input);
  if (codePage == CodePage::Utf8) {
    DecodeUtf8(bytes, inputLength, units);
  } else {
    if (Ansi().cp1252) {
      DecodeCp1252(bytes, inputLength, units);
    } else if (!DecodeIconv(input, inputLength, units)) {
      return 0;
    }
  }
  return units.Result();
}

int WideToNarrow(CodePage codePage, const WideChar* input, int inputLength,
                 char* output, int capacity) {
  if (input == nullptr || inputLength <= 0) return 0;
  const auto* units = reinterpret_cast<const char16_t*>(input);
  Bytes bytes(output, capacity);
  if (codePage == CodePage::Utf8) {
    AppendUtf8(units, static_cast<size_t>(inputLength), bytes);
  } else {
    if (Ansi().cp1252) {
      EncodeCp1252(units, inputLength, bytes);
    } else if (!EncodeIconv(units, inputLength, bytes)) {
      return 0;
    }
  }
  return bytes.Result();
}

#if KESTNET_TEST_SEAMS
bool SetAnsiCodePageForTests(const char* name) {
  if (name == nullptr) return false;
  iconv_t probe = iconv_open("UTF-16LE", name);
  if (probe == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(probe);
  std::atomic<const AnsiChoice*>& current = CurrentAnsi();
  const AnsiChoice* previous = current.load();
  const std::string chosen = name;
  const bool cp1252 = chosen == "CP1252" || chosen == "WINDOWS-1252";
  auto* choice = new AnsiChoice{chosen, cp1252, previous};
  do {
    choice->previous = previous;
  } while (!current.compare_exchange_weak(previous, choice));
  return true;
}
#endif

}  // namespace kestnet::platform
