// LogLine: the one way the library writes a log record.
#ifndef KESTNET_LOG_LOG_LINE_H
#define KESTNET_LOG_LOG_LINE_H

#include "platform/compiler.h"

namespace kestnet {

// Appends one record: the local timestamp, then "[kestnet] <method>: ", the
// printf-formatted message and a line end. A message that does not fit the
// record buffer is cut to fit. Allocates nothing once the process's Logger
// exists; throws std::bad_alloc only when it cannot be made.
void LogLine(const char* method, const char* format, ...)
    KESTNET_PRINTF_FORMAT(2, 3);

}  // namespace kestnet

#endif  // KESTNET_LOG_LOG_LINE_H
