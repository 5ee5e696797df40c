// Texts from outside (the server's replies, kest.xml) as a log record may
// hold them.
#ifndef KESTNET_TEXT_LOG_ESCAPE_H
#define KESTNET_TEXT_LOG_ESCAPE_H

#include <string>
#include <string_view>

namespace kestnet {

// text with each control byte (0x00-0x1F, 0x7F) written as \r, \n, \t or
// \xHH and each backslash as \\, so that a text from outside can never end
// a record or start one of its own; every other byte is kept as it is, so a
// text without these bytes comes back unchanged.
std::string EscapeLogText(std::string_view text);

}  // namespace kestnet

#endif  // KESTNET_TEXT_LOG_ESCAPE_H
