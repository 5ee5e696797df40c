#include "log/timestamp.h"

namespace kestnet {

namespace {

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

}  // namespace

// Written by hand: this runs for every record, and the general formatter
// costs more than the rest of the record.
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


}  // namespace kestnet
