// The text parsers of the ODBC setters: an integer, a date, a time of day and an exact decimal read whole from a
// value's text, each refused with the field's name when it is not one.
#include "drivers/odbc/odbc_statement.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "core/value_helpers.h"

namespace repl {

namespace {

// Magnitude x 10 + digit over the 16 little-endian bytes; false when it would overflow them.
bool MulAdd(uint8_t* val, unsigned digit) {
  unsigned carry = digit;
  for (int i = 0; i < kNumericMagnitudeBytes; ++i) {
    unsigned x = val[i] * 10u + carry;
    val[i] = static_cast<uint8_t>(x & 0xFF);
    carry = x >> 8;
  }
  return carry == 0;
}

}  // namespace

int64_t ParseIntegerText(const char* text, uint32_t n, const char* field_name) {
  if (n >= 40)
    RaiseError("TODBCS::SetAsString", "String representation of decimal is too long (%d) for field %s",
               static_cast<int>(n), field_name);
  char buffer[48] = {};
  std::memcpy(buffer, text, n);
  // The whole text must be a number: a text that is none is refused, never stored as 0.
  char* end = nullptr;
  errno = 0;
  long long x = strtoll(buffer, &end, 10);
  const char* p = end;
  while (*p == ' ' || *p == '\t') ++p;
  bool digits = false;
  for (const char* q = buffer; q < end; ++q)
    if (*q >= '0' && *q <= '9') digits = true;
  if (!digits || *p != '\0' || errno == ERANGE)
    RaiseError("TODBCS::SetAsString", "Text \"%.*s\" is not an integer for field %s", static_cast<int>(n), text,
               field_name);
  return x;
}

namespace {

[[noreturn]] void BadDate(const char* text, uint32_t n) {
  RaiseError("TODBCS::SetAsString", "Unknown date format (%.*s)", static_cast<int>(n), text);
}
[[noreturn]] void BadTime(const char* text, uint32_t n) {
  RaiseError("TODBCS::SetAsString", "Unknown time format (%.*s)", static_cast<int>(n), text);
}

// The value of `count` digits at text[at]; false when one is no digit or lies beyond the text.
bool Digits(const char* text, uint32_t n, uint32_t at, uint32_t count, int& value) {
  value = 0;
  if (at + count > n) return false;
  for (uint32_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

int MonthOf(const char* m) {
  switch (m[0]) {
    case 'F': return 2;
    case 'S': return 9;
    case 'O': return 10;
    case 'N': return 11;
    case 'D': return 12;
    case 'A': return m[1] == 'P' ? 4 : m[1] == 'U' ? 8 : 0;
    case 'J': return m[1] == 'A' ? 1 : (m[1] == 'U' && m[2] == 'N') ? 6 : (m[1] == 'U' && m[2] == 'L') ? 7 : 0;
    case 'M': return m[2] == 'R' ? 3 : m[2] == 'Y' ? 5 : 0;
    default: return 0;
  }
}

}  // namespace

void ParseDateText(const char* text, uint32_t n, int& year, int& month, int& day) {
  const void* dash = n ? std::memchr(text, '-', n) : nullptr;
  if (!dash) BadDate(text, n);
  uint32_t p = static_cast<uint32_t>(static_cast<const char*>(dash) - text);
  // Every digit is checked and every field must be a real calendar value: a malformed text is refused rather
  // than stored as some other date.
  if (p == 4) {
    if (!Digits(text, n, 0, 4, year) || !Digits(text, n, 5, 2, month) || n < 10 || text[7] != '-' ||
        !Digits(text, n, 8, 2, day))
      BadDate(text, n);
  } else if (p == 1 || p == 2) {
    if (!Digits(text, n, 0, p, day) || n < p + 9 || text[p + 4] != '-' || !Digits(text, n, p + 5, 4, year))
      BadDate(text, n);
    month = MonthOf(text + p + 1);
  } else {
    BadDate(text, n);
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) BadDate(text, n);
}

void ParseTimeText(const char* text, uint32_t n, int& hour, int& minute, int& second, uint32_t& fraction) {
  fraction = 0;
  const void* colon = n >= 7 ? std::memchr(text, ':', n) : nullptr;
  if (!colon) BadTime(text, n);
  uint32_t p = static_cast<uint32_t>(static_cast<const char*>(colon) - text);
  if ((p != 1 && p != 2) || !Digits(text, n, 0, p, hour) || !Digits(text, n, p + 1, 2, minute) || p + 3 >= n ||
      text[p + 3] != ':' || !Digits(text, n, p + 4, 2, second))
    BadTime(text, n);
  uint32_t rest = p + 6;
  if (n >= rest + 2) {
    if (text[rest] != '.') BadTime(text, n);
    uint32_t weight = 100000000;
    for (uint32_t i = rest + 1; i < n && weight > 0; ++i, weight /= 10) {
      if (text[i] < '0' || text[i] > '9') BadTime(text, n);
      fraction += static_cast<uint32_t>(text[i] - '0') * weight;
    }
  }
  if (hour > 23 || minute > 59 || second > 59) BadTime(text, n);
}

double ParseDoubleText(const char* text, uint32_t n, const char* field_name) {
  const char* tag = "TODBCS::SetAsString";
  if (n > 39)
    RaiseError(tag, "String representation of double is too long (%d) for field %s", static_cast<int>(n), field_name);
  char buffer[48] = {};
  std::memcpy(buffer, text, n);
  char* end = nullptr;
  double x = strtod(buffer, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // A text that is no number is refused, never stored as 0.
  if (end == buffer || (end && *end != '\0'))
    RaiseError(tag, "Text \"%.*s\" is not a number for field %s", static_cast<int>(n), text, field_name);
  return x;
}

void ParseTimestampText(const char* text, uint32_t n, int& year, int& month, int& day, int& hour, int& minute,
                        int& second, uint32_t& fraction) {
  hour = minute = second = 0;
  fraction = 0;
  const void* blank = n ? std::memchr(text, ' ', n) : nullptr;
  if (!blank) {
    ParseDateText(text, n, year, month, day);
    return;
  }
  uint32_t p = static_cast<uint32_t>(static_cast<const char*>(blank) - text);
  ParseDateText(text, p, year, month, day);
  ParseTimeText(text + p + 1, n - p - 1, hour, minute, second, fraction);
}

SQLGUID ParseGuidText(const char* text, uint32_t n, const char* field_name) {
  const char* tag = "TODBCS::SetAsString";
  if (n != 32 && n != 36)
    RaiseError(tag, "UUID string {%.*s} is not 32 characters long in foeld %s", static_cast<int>(n), text, field_name);
  // Both the plain 32-digit form and the hyphenated 8-4-4-4-12 form: the hex digits in order fill the
  // structure's fields, each in its own byte order.
  uint8_t raw[16];
  int got = 0;
  for (uint32_t i = 0; i < n && got < 32; ++i) {
    if (text[i] == '-' && n == 36) continue;
    int x = HexToBin(text[i]);
    if (got % 2 == 0)
      raw[got / 2] = static_cast<uint8_t>(x << 4);
    else
      raw[got / 2] |= static_cast<uint8_t>(x);
    ++got;
  }
  if (got != 32)
    RaiseError(tag, "UUID string {%.*s} is not 32 characters long in foeld %s", static_cast<int>(n), text, field_name);
  SQLGUID g;
  g.Data1 = (static_cast<uint32_t>(raw[0]) << 24) | (static_cast<uint32_t>(raw[1]) << 16) |
            (static_cast<uint32_t>(raw[2]) << 8) | raw[3];
  g.Data2 = static_cast<uint16_t>((raw[4] << 8) | raw[5]);
  g.Data3 = static_cast<uint16_t>((raw[6] << 8) | raw[7]);
  std::memcpy(g.Data4, raw + 8, 8);
  return g;
}

void ParseNumericText(const char* text, uint32_t n, int scale, TSqlNumeric& numeric) {
  // The whole text must be one decimal number: blanks around it, an optional sign, digits with at most one
  // point, at least one digit. Anything else ("1.2.3", "", "-") is refused, never stored as some other value.
  {
    uint32_t i = 0, digits = 0, points = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < n; ++i) {
      if (text[i] >= '0' && text[i] <= '9') {
        ++digits;
      } else if (text[i] == '.' && points == 0) {
        ++points;
      } else {
        break;
      }
    }
    uint32_t bad = i;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < n || digits == 0)
      RaiseError("TODBCS::SetAsString", "Invalid character in numeric value %.*s at position %ld", static_cast<int>(n),
                 text, static_cast<long>(i < n ? bad : n));
    n = bad;  // without the blanks after it
  }
  std::memset(&numeric, 0, sizeof numeric);
  numeric.scale = static_cast<int8_t>(scale);
  const void* dot = n ? std::memchr(text, '.', n) : nullptr;
  long last;
  if (dot) {
    long pos = static_cast<const char*>(dot) - text;
    last = pos + scale + (scale < 0 ? -1 : 0);
  } else {
    last = static_cast<long>(n) - 1 + scale;
  }
  long i = 0;
  while (i < static_cast<long>(n) && (text[i] == ' ' || text[i] == '\t')) ++i;
  numeric.sign = 1;
  if (i < static_cast<long>(n) && text[i] == '-') {
    numeric.sign = 0;
    ++i;
  } else if (i < static_cast<long>(n) && text[i] == '+') {
    ++i;
  }
  bool any = false;
  for (; i <= last; ++i) {
    char c = i < static_cast<long>(n) ? text[i] : '0';
    if (c == '.') continue;
    if (c < '0' || c > '9')
      RaiseError("TODBCS::SetAsString", "Invalid character in numeric value %.*s at position %ld",
                 static_cast<int>(n), text, i);
    any = true;
    if (!MulAdd(numeric.val, static_cast<unsigned>(c - '0')))
      RaiseError("TODBCS::SetAsString", "Numeric value %.*s is too large", static_cast<int>(n), text);
  }
  if (!any && !dot && n == 0)
    RaiseError("TODBCS::SetAsString", "Invalid character in numeric value %.*s at position %d", 0, text, 0);
}

}  // namespace repl
