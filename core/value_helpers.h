// Small conversions shared by the values and the drivers: decimal formatting, day numbers, SQL numerics, powers
// of ten and hexadecimal digits.
//
// Every function is pure (no shared state, safe from any thread). Buffer-writing functions never write past
// `size`: they format into a bounded area of their own first and copy only what fits. Failures are ReplException
// values raised through RaiseError with the tags named below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/statement.h"  // TSqlNumeric

namespace repl {

// Decimal text of value x 10^scale: 12345 at -2 is "123.45", 5 at -2 "0.05", 0 at 0 "0", 5 at 2 "500", the most
// negative 64-bit value is written exactly. A scale above 39 or below -38 raises "Decimal scale is out of range
// (%d)" with the tag "Format decimal".
std::string FormatDecimal(int scale, int64_t value);
// The same text into a fixed-width field: nullptr when the text is longer than `size`; otherwise the text, a
// terminator only when the text is shorter than `size` (a text of exactly `size` characters fills the field
// without one), and the result is buffer + the text length. Raises as above.
char* FormatDecimal(char* buffer, size_t size, int scale, int64_t value);

// The civil date (proleptic Gregorian) of a day number: day 0 is 17 November 1858, 1 January 2000 is 51,544.
// Signed: negative day numbers are the days before 17 November 1858 (down to 1 January of year 1 and beyond).
void DayToDate(int32_t day_number, int& year, int& month, int& day);

// The day number of a civil date (proleptic Gregorian), the inverse of DayToDate.
int32_t DateToDay(int year, int month, int day);

// One rule for date-times with a time zone, both ways: a target column without a zone holds the value's instant
// in UTC, and a value without a zone is taken as UTC where a column has one. This moves `ts` to UTC by its zone:
// an offset "+HH:MM" or "-HH:MM" (the form Oracle names an offset by) is subtracted, crossing a day, month or
// year where it must; "" (no zone), "UTC", "GMT" and "Z" leave it as it is. A region name has an offset that
// depends on the date: raises "Time zone %s of a date-time value is not an offset: the value cannot be converted
// to UTC" with the tag `tag`.
void ZonedToUtc(TSqlTimestamp& ts, const std::string& zone, const char* tag);

// "%04d-%02d-%02d" of a day number. Needs 11 bytes, or the text and its terminator when longer (a year above
// 9999). Returns the position of the terminator, or nullptr (nothing written) when it does not fit.
char* DateToText(char* buffer, size_t size, int32_t day_number);
// "%02d:%02d:%02d.%04d" of a time of day in 1/10,000 s, hours = time / 36,000,000 (not reduced modulo 24, so up
// to 119 hours). Needs 14 bytes, or the text and its terminator when longer. Returns as DateToText.
char* TimeToText(char* buffer, size_t size, uint32_t time);

// Decimal text of a SQL numeric: magnitude x 10^-scale, '-' when the sign byte is 0. At least one digit before
// the point and `scale` digits after it for a positive scale (magnitude 5 at scale 2 is "0.05"); -scale zeros
// appended for a negative scale. The whole text is returned whatever the scale (-128 to 127).
std::string NumericToStr(const TSqlNumeric& numeric);

// 10^n as a double (exact table for -18..18; beyond that range computed, never read outside the table).
// 10^0 .. 10^18, the powers a 64-bit scaled integer can take.
inline constexpr int64_t kPowersOfTen[19] = {1LL,
                                             10LL,
                                             100LL,
                                             1000LL,
                                             10000LL,
                                             100000LL,
                                             1000000LL,
                                             10000000LL,
                                             100000000LL,
                                             1000000000LL,
                                             10000000000LL,
                                             100000000000LL,
                                             1000000000000LL,
                                             10000000000000LL,
                                             100000000000000LL,
                                             1000000000000000LL,
                                             10000000000000000LL,
                                             100000000000000000LL,
                                             1000000000000000000LL};

double PowerOfTen(int n);

// The value 0..15 of one hexadecimal digit ('0'-'9', 'A'-'F', 'a'-'f'); any other character raises
// "'%c' is not a hexadecimal digit" with the tag "HexToBin".
int HexToBin(char c);
// The low four bits of n as '0'-'9' or 'A'-'F'.
char HexDigit(unsigned n);

// The signed 16-bit length (native byte order) that prefixes a VARCHAR data area.
int VarcharLength(const void* area);

}  // namespace repl
