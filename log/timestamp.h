#ifndef KESTNET_LOG_TIMESTAMP_H
#define KESTNET_LOG_TIMESTAMP_H

#include <cstddef>

#include "platform/platform.h"

namespace kestnet {

// Room for the longest timestamp and its terminator.
constexpr std::size_t kTimestampBufferSize = 30;

// Writes "%d-%02d-%02d %02d:%02d:%02d:%03d" of t (year, month, day, hour,
// minute, second, millisecond) into out, which holds kTimestampBufferSize.
void FormatTimestamp(const platform::LocalTime& t, char* out);

}  // namespace kestnet

#endif  // KESTNET_LOG_TIMESTAMP_H
