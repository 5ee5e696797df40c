#include "log/log_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/logger.h"
#include "log/timestamp.h"
#include "platform/platform.h"

namespace kestnet {

namespace {

// Method name, message, "\n" and the terminator share this buffer; a longer
// message is cut so that the line end always fits.
constexpr std::size_t kLineBufferSize = 0x2C00;
constexpr const char kPrefix[] = "[kestnet] ";

}  // namespace

void LogLine(const char* method, const char* format, ...) {
  char line[kLineBufferSize];
  // Room for the text; the last two bytes are kept for "\n" and the NUL.
  const std::size_t textRoom = kLineBufferSize - 2;
  std::size_t used = 0;
  auto put = [&](const char* text) {
    const std::size_t length = std::strlen(text);
    const std::size_t take =
        length < textRoom - used ? length : textRoom - used;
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

  char stamp[kTimestampBufferSize];
  FormatTimestamp(platform::CurrentLocalTime(), stamp);

  Logger::Instance()->AppendRecord(stamp, line);
}

}  // namespace kestnet
