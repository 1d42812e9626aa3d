// The date-time and interval descriptors of the stand-in and the calendar arithmetic they share with the SQL tier.
//
// A date-time keeps its wall-clock fields in its own zone: a TIMESTAMP has none, a TIMESTAMP WITH TIME ZONE keeps
// an offset in minutes (and the region name it was given, if any), a TIMESTAMP WITH LOCAL TIME ZONE keeps the
// session's zone, which is ORA_SDTZ when that holds an offset or "UTC", else the operating system's local zone.
// Dates follow the proleptic Gregorian calendar, years -4712..9999 without a year 0. Intervals are exact counts:
// months for year-month, nanoseconds for day-second. Descriptors belong to whoever allocated them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oci/oci_internal.h"

namespace platform::oci {

struct DateTime : Object {
  using Object::Object;
  int year = 1;  // Oracle's numbering: -1 is 1 BCE, there is no 0
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t fsec = 0;    // nanoseconds
  int tz_minutes = 0;   // offset east of UTC (TIMESTAMP WITH [LOCAL] TIME ZONE)
  std::string tz_name;  // the region given, empty for a plain offset
};

struct Interval : Object {
  using Object::Object;
  int64_t months = 0;  // year-month
  __int128 nanos = 0;  // day-second
};

DateTime* AsDateTime(const void* p);  // any of the three timestamp descriptor types, else nullptr
Interval* AsInterval(const void* p);  // either interval descriptor type, else nullptr

constexpr int64_t kNanosPerSecond = 1000000000;
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a civil date (Oracle year numbering), and back.
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int* year, int* month, int* day);
int DaysInMonth(int year, int month);

// The session zone's offset in minutes at a UTC instant (seconds since 1970).
int SessionOffsetMinutes(int64_t utc_seconds);
// Parses "+hh:mm", "-hh", "UTC", "GMT", "Z"; false for anything else.
bool ParseZone(const std::string& text, int* minutes);
std::string OffsetText(int minutes);  // "+02:00"

}  // namespace platform::oci
