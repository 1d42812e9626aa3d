/*
 * Writes scaled integers, SQL numerics, day numbers and times of day as text, and converts between
 * day numbers and calendar dates. Numbers are built digit by digit from the right and then
 * reversed, so the sign goes on last. Dates are computed in years that begin on 1 March, with
 * floor division for days before the epoch; ZonedToUtc goes through a day number and back with the
 * same two functions.
 */
#include "core/value_helpers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/exceptions.h"

namespace repl {

namespace {

// Copies a formatted text when it and its terminator fit in max(needed, length + 1) bytes; the minimum keeps
// the fixed field widths that callers lay out for ordinary values.
char* PutBounded(char* buffer, size_t size, const char* text, size_t length, size_t needed) {
  // A date asks for 11 bytes, which "2000-01-01" and its terminator fill exactly; a five-digit
  // year raises the need to 12 by its own length.
  size_t required = std::max(needed, length + 1);
  if (buffer == nullptr || size < required) return nullptr;
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer + length;
}

// Floor division, so that the calendar arithmetic stays right for negative intermediate values.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Division truncates toward zero, so with a remainder and unlike signs the quotient is one too
  // high: -1 / 4 gives 0 and becomes -1, and FloorMod(-1, 4) is then 3.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

}  // namespace

std::string FormatDecimal(int scale, int64_t value) {
  if (scale > 39 || scale < -38) RaiseError("Format decimal", "Decimal scale is out of range (%d)", scale);
  // Built backwards, then reversed. Unsigned negation gives the magnitude of the most negative value too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string text;
  text.reserve(64);
  if (scale > 0) text.append(static_cast<size_t>(scale), '0');
  // Counts up to the place of the point. Value 5 at scale -2 writes '5', '0', the point as the
  // counter reaches 0, then '0', which reverses to "0.05". The loop runs at least once, so zero
  // still gets a digit.
  int counter = std::min(scale, 0);
  while (magnitude != 0 || counter <= 0) {
    text.push_back(static_cast<char>('0' + magnitude % 10));
    if (++counter == 0) text.push_back('.');
    magnitude /= 10;
  }
  if (value < 0) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return text;
}

char* FormatDecimal(char* buffer, size_t size, int scale, int64_t value) {
  std::string text = FormatDecimal(scale, value);
  if (text.size() > size) return nullptr;
  memcpy(buffer, text.data(), text.size());
  if (text.size() < size) buffer[text.size()] = '\0';
  return buffer + text.size();
}

void DayToDate(int32_t day_number, int& year, int& month, int& day) {
  // Day 0 gives a = 2715527, century 18, b = 85783, c = 1307 and m = 8, counted from March: 17
  // November 1858.
  int64_t a = 4 * (static_cast<int64_t>(day_number) + 678882) - 1;
  int64_t century = FloorDiv(a, 146097);
  int64_t b = 4 * (FloorMod(a, 146097) / 4) + 3;
  int64_t c = 5 * ((b % 1461 + 4) / 4) - 3;
  int64_t m = c / 153;
  day = static_cast<int>((c % 153 + 5) / 5);
  month = static_cast<int>(m < 10 ? m + 3 : m - 9);
  year = static_cast<int>(100 * century + b / 1461 + (m >= 10 ? 1 : 0));
}

int32_t DateToDay(int year, int month, int day) {
  // Counting January and February to the year before puts the leap day last, where it shifts no
  // later month. For 17 November 1858, era is 4, yoe 258 and doe 94493, and 584388 + 94493 -
  // 678881 is 0.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Days from 1 March of year 0 to 17 November 1858.
  return static_cast<int32_t>(era * 146097 + doe - 678881);
}

void ZonedToUtc(TSqlTimestamp& ts, const std::string& zone, const char* tag) {
  if (zone.empty() || zone == "UTC" || zone == "GMT" || zone == "Z") return;
  const bool offset = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && isdigit((unsigned char)zone[1]) &&
                      isdigit((unsigned char)zone[2]) && zone[3] == ':' && isdigit((unsigned char)zone[4]) &&
                      isdigit((unsigned char)zone[5]);
  if (!offset)
    RaiseError(tag, "Time zone %.64s of a date-time value is not an offset: the value cannot be converted to UTC",
               zone.c_str());
  const int minutes = ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[4] - '0') * 10 + (zone[5] - '0');
  const int64_t seconds_of_day = ts.hour * 3600 + ts.minute * 60 + ts.second;
  // 01:30 on 1 January 2000 at "+02:00" lies 1800 seconds before day 51544, so the floor functions
  // give day 51543 and second 84600: 23:30 on 31 December 1999.
  int64_t at = static_cast<int64_t>(DateToDay(ts.year, ts.month, ts.day)) * 86400 + seconds_of_day -
               (zone[0] == '+' ? 1 : -1) * static_cast<int64_t>(minutes) * 60;
  const int64_t day = FloorDiv(at, 86400);
  at = FloorMod(at, 86400);
  int y, m, d;
  DayToDate(static_cast<int32_t>(day), y, m, d);
  ts.year = static_cast<int16_t>(y);
  ts.month = static_cast<uint16_t>(m);
  ts.day = static_cast<uint16_t>(d);
  ts.hour = static_cast<uint16_t>(at / 3600);
  ts.minute = static_cast<uint16_t>(at / 60 % 60);
  ts.second = static_cast<uint16_t>(at % 60);
}

char* DateToText(char* buffer, size_t size, int32_t day_number) {
  int y, m, d;
  DayToDate(day_number, y, m, d);
  char text[48];
  int n = snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return PutBounded(buffer, size, text, static_cast<size_t>(n), 11);
}

char* TimeToText(char* buffer, size_t size, uint32_t time) {
  char text[48];
  int n = snprintf(text, sizeof text, "%02u:%02u:%02u.%04u", time / 36000000u, time / 600000u % 60u,
                   time / 10000u % 60u, time % 10000u);
  return PutBounded(buffer, size, text, static_cast<size_t>(n), 14);
}

std::string NumericToStr(const TSqlNumeric& numeric) {
  unsigned __int128 magnitude = 0;
  // Byte 0 is the least significant, so the bytes are taken from the last to the first.
  for (int i = kNumericMagnitudeBytes - 1; i >= 0; --i) magnitude = (magnitude << 8) | numeric.val[i];
  int scale = numeric.scale;
  std::string text;  // built backwards
  text.reserve(176);
  if (scale < 0) {
    text.append(static_cast<size_t>(-scale), '0');
    scale = 0;
  }
  while (scale >= 0 || magnitude != 0) {
    text.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
    if (--scale == 0) text.push_back('.');
  }
  if (numeric.sign == 0) text.push_back('-');
  std::reverse(text.begin(), text.end());
  return text;
}

double PowerOfTen(int n) {
  if (n > 18 || n < -18) return std::pow(10.0, n);
  if (n >= 0) return static_cast<double>(kPowersOfTen[n]);
  return 1.0 / static_cast<double>(kPowersOfTen[-n]);
}

int HexToBin(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  RaiseError("HexToBin", "'%c' is not a hexadecimal digit", c);
}

char HexDigit(unsigned n) { return "0123456789ABCDEF"[n & 0x0F]; }

int VarcharLength(const void* area) {
  int16_t length;
  // Copied rather than read through a pointer, so the area needs no alignment.
  memcpy(&length, area, sizeof length);
  return length;
}

}  // namespace repl
