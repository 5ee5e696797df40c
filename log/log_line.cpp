#include "log/log_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/logger.h"
#include "platform/platform.h"

namespace kestnet {

namespace {

// Method name, message, "\n" and the terminator share this buffer; a longer
// message is cut so that the line end always fits.
constexpr std::size_t kLineBufferSize = 0x2C00;
constexpr std::size_t kStampBufferSize = 30;
constexpr const char kPrefix[] = "[kestnet] ";

char* PutDigits(char* out, int value, int width) {
  char digits[12];
  int count = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value)
                                 : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  for (int pad = count; pad < width; ++pad) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

// "%d-%02d-%02d %02d:%02d:%02d:%03d", written by hand: this runs for every
// record, and the general formatter costs more than the rest of the record.
void FormatTimestamp(const platform::LocalTime& t, char* out) {
  out = PutDigits(out, t.year, 1);
  *out++ = '-';
  out = PutDigits(out, t.month, 2);
  *out++ = '-';
  out = PutDigits(out, t.day, 2);
  *out++ = ' ';
  out = PutDigits(out, t.hour, 2);
  *out++ = ':';
  out = PutDigits(out, t.minute, 2);
  *out++ = ':';
  out = PutDigits(out, t.second, 2);
  *out++ = ':';
  out = PutDigits(out, t.millisecond, 3);
  *out = '\0';
}

}  // namespace

void LogLine(const char* method, const char* format, ...) {
  char line[kLineBufferSize];
  // Room for the text; the last two bytes are kept for "\n" and the NUL.
  const std::size_t textRoom = kLineBufferSize - 2;
  std::size_t used = 0;
  auto put = [&](const char* text) {
    const std::size_t length = std::strlen(text);
    const std::size_t take = length < textRoom - used ? length : textRoom - used;
    std::memcpy(line + used, text, take);
    used += take;
  };
  put(kPrefix);
  put(method != nullptr ? method : "");
  put(": ");
  if (format != nullptr && used < textRoom) {
    va_list arguments;
    va_start(arguments, format);
    const int written =
        std::vsnprintf(line + used, textRoom - used + 1, format, arguments);
    va_end(arguments);
    if (written > 0) {
      const std::size_t length = static_cast<std::size_t>(written);
      used += length < textRoom - used ? length : textRoom - used;
    }
  }
  line[used++] = '\n';
  line[used] = '\0';

  char stamp[kStampBufferSize];
  FormatTimestamp(platform::CurrentLocalTime(), stamp);

  if (Logger* logger = Logger::Instance()) logger->AppendRecord(stamp, line);
}

}  // namespace kestnet
