// Date-time descriptors: construction, conversion between the three timestamp kinds, text in Oracle's format
// models, and interval arithmetic on them.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/oci/temporal.h"

namespace platform::oci {

namespace {

// Upper case is what the rest of the code counts on: Cased lowers letters but never raises them,
// and Parse compares without regard to case. The order gives the numbers, so index 0 is month 1.
const char* const kMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                               "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
// Starts at Sunday to match the index that DayOfWeek returns.
const char* const kDays[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};

bool IsTimestampType(ub4 t) {
  return t == OCI_DTYPE_TIMESTAMP || t == OCI_DTYPE_TIMESTAMP_TZ || t == OCI_DTYPE_TIMESTAMP_LTZ;
}

// Stored years have no zero: -1 is directly followed by 1. This closes the gap so that leap years
// and month arithmetic work on an unbroken count: -1 becomes 0, -2 becomes -1, and positive years
// stay as they are.
int Astronomical(int year) { return year < 0 ? year + 1 : year; }

// Counts seconds from 1970-01-01 00:00:00 on the value's own clock, ignoring its offset. Code that
// needs the instant subtracts tz_minutes * 60 from the result itself.
int64_t WallSeconds(const DateTime& d) {
  return DaysFromCivil(d.year, d.month, d.day) * kSecondsPerDay + d.hour * 3600 + d.minute * 60 + d.second;
}

// Inverse of WallSeconds; sets the date and time fields and leaves fsec, the zone and the type to
// the caller.
void SetWall(DateTime* d, int64_t secs) {
  // Rounds down rather than toward zero, so that the remainder is never negative. For secs = -1
  // this gives day -1 and a rest of 86399, which is 23:59:59 on the last day of 1969.
  int64_t days = secs >= 0 ? secs / kSecondsPerDay : -((-secs + kSecondsPerDay - 1) / kSecondsPerDay);
  int64_t rest = secs - days * kSecondsPerDay;
  CivilFromDays(days, &d->year, &d->month, &d->day);
  d->hour = static_cast<int>(rest / 3600);
  d->minute = static_cast<int>(rest / 60 % 60);
  d->second = static_cast<int>(rest % 60);
}

// The session offset for a wall-clock time in the session zone.
int SessionOffsetForWall(int64_t wall) {
  // SessionOffsetMinutes wants a UTC time, but UTC can't be computed before the offset is known.
  // The first lookup treats the wall clock as UTC to get an estimate, and the second asks again at
  // the instant which that estimate gives. With a fixed ORA_SDTZ offset both lookups agree.
  int off = SessionOffsetMinutes(wall);
  off = SessionOffsetMinutes(wall - off * 60);
  return off;
}

// Checks run from year to fraction and the first failure is the one reported. Nothing is stored
// here, so callers can validate before they touch a descriptor. A leap second (60) is refused.
sword CheckFields(ErrorSink* err, int year, int month, int day, int hour, int minute, int second, uint64_t fsec) {
  if (year < -4712 || year > 9999 || year == 0)
    return Fail(err, 1841, "(full) year must be between -4713 and +9999, and not be 0");
  if (month < 1 || month > 12) return Fail(err, 1843, "not a valid month");
  // Must follow the month check, because DaysInMonth uses the month as an array index.
  if (day < 1 || day > DaysInMonth(year, month))
    return Fail(err, 1847, "day of month must be between 1 and last day of month");
  if (hour < 0 || hour > 23) return Fail(err, 1850, "hour must be between 0 and 23");
  if (minute < 0 || minute > 59) return Fail(err, 1851, "minutes must be between 0 and 59");
  if (second < 0 || second > 59) return Fail(err, 1852, "seconds must be between 0 and 59");
  if (fsec >= static_cast<uint64_t>(kNanosPerSecond))
    return Fail(err, 1880, "the fractional seconds must be between 0 and 999999999");
  return OCI_SUCCESS;
}

// Accepts what ParseZone accepts: offsets, UTC, GMT and Z. Other region names fail with 1882, and
// then neither output has been changed.
sword ResolveZone(ErrorSink* err, const std::string& text, int* minutes, std::string* name) {
  if (ParseZone(text, minutes)) {
    name->clear();
    // UTC and GMT keep their name, in the caller's spelling, so that ZoneText gives it back. Z and
    // numeric offsets leave the name empty and are shown as an offset such as +00:00.
    if (strcasecmp(text.c_str(), "UTC") == 0 || strcasecmp(text.c_str(), "GMT") == 0) *name = text;
    return OCI_SUCCESS;
  }
  return Fail(err, 1882, "timezone region not found");
}

// Converts `in` to the kind of `out`, keeping the instant for the zoned kinds.
void ConvertInto(const DateTime& in, DateTime* out) {
  // The target's type selects the conversion and is not changed. Callers use this for differing
  // types; equal types are copied field by field instead.
  ub4 to = out->type;
  int64_t wall = WallSeconds(in);
  uint32_t fsec = in.fsec;
  if (to == OCI_DTYPE_TIMESTAMP) {
    // The wall clock stays; a local-zone value shows the session's wall clock, which is what it keeps.
    SetWall(out, wall);
    out->tz_minutes = 0;
    out->tz_name.clear();
  } else if (to == OCI_DTYPE_TIMESTAMP_TZ) {
    SetWall(out, wall);
    if (in.type == OCI_DTYPE_TIMESTAMP_TZ) {
      out->tz_minutes = in.tz_minutes;
      out->tz_name = in.tz_name;
    } else {
      // A local-zone value already carries the offset that belongs to its wall clock. A plain
      // timestamp has none, so it is read as a time in the session zone.
      out->tz_minutes = in.type == OCI_DTYPE_TIMESTAMP_LTZ ? in.tz_minutes : SessionOffsetForWall(wall);
      out->tz_name.clear();
    }
  } else {
    // Goes through UTC to keep the instant. With a session offset of +02:00, 12:00 at +05:00 is
    // 07:00 UTC and is stored as 09:00 with tz_minutes 120. A plain timestamp is first taken as
    // session time.
    int64_t utc = in.type == OCI_DTYPE_TIMESTAMP_TZ    ? wall - in.tz_minutes * 60
                  : in.type == OCI_DTYPE_TIMESTAMP_LTZ ? wall - in.tz_minutes * 60
                                                       : wall - SessionOffsetForWall(wall) * 60;
    // Looked up at the instant being converted, not at the present, since the session zone's
    // offset can change over the year.
    int off = SessionOffsetMinutes(utc);
    SetWall(out, utc + off * 60);
    out->tz_minutes = off;
    out->tz_name.clear();
  }
  out->fsec = fsec;
}

// ---- Format models ----

enum class Tok {
  kLiteral,
  kYYYY,
  kSYYYY,
  kYY,
  kRR,
  kRRRR,
  kMM,
  kMON,
  kMONTH,
  kDD,
  kDY,
  kDAY,
  kHH24,
  kHH12,
  kMI,
  kSS,
  kFF,
  // The radix character between seconds and fraction; written as a full stop, and Parse insists on
  // one.
  kX,
  kAMPM,
  kAMPMDots,
  kTZH,
  kTZM,
  kTZR
};

// One element of a format model. Tokenize makes the list once, and Render and Parse each walk it
// in order.
struct Token {
  Tok tok;
  std::string text;     // literal text
  int prec = 0;         // FF digits (0: the call's precision)
  int letter_case = 0;  // 0 upper, 1 capitalized, 2 lower (month and day names)
  bool fill = false;    // FM in force: no padding
};

// Judges the case from the first two letters of the element: "MON" gives 0, "Mon" gives 1, "mon"
// gives 2. The following letters do not count.
int CaseOf(const char* p) {
  if (islower(static_cast<unsigned char>(p[0]))) return 2;
  if (isupper(static_cast<unsigned char>(p[0])) && islower(static_cast<unsigned char>(p[1]))) return 1;
  return 0;
}

// Splits a format model into tokens, left to right, and returns false at the first element it
// doesn't know or at an unclosed quote. `out` may then hold the tokens found so far, so callers
// must drop it on failure.
bool Tokenize(const std::string& f, std::vector<Token>* out) {
  bool fill = false;
  size_t i = 0;
  // Compares at the current position without regard to case. Where one element begins with
  // another, the longer one has to be tried first: YYYY before YY, RRRR before RR, MONTH before
  // MON, HH24 and HH12 before HH. Otherwise "HH24" would become HH followed by a stray "24", and
  // the model would be refused.
  auto at = [&](const char* w) { return strncasecmp(f.c_str() + i, w, strlen(w)) == 0; };
  while (i < f.size()) {
    Token t;
    // Each token takes the FM state in force where it starts, so FM affects what comes after it.
    t.fill = fill;
    char c = f[i];
    // Quoted text is taken literally and without its quotes, so it can hold letters that would
    // otherwise be read as elements. An empty pair of quotes gives an empty literal.
    if (c == '"') {
      size_t end = f.find('"', i + 1);
      if (end == std::string::npos) return false;
      t.tok = Tok::kLiteral;
      t.text = f.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (strchr(" -/,.;:", c) != nullptr) {
      t.tok = Tok::kLiteral;
      t.text = std::string(1, c);
      ++i;
    } else if (at("FM")) {
      // FM is a switch: a second FM turns padding on again. It makes no token of its own.
      fill = !fill;
      i += 2;
      continue;
    } else if (at("SYYYY")) {
      t.tok = Tok::kSYYYY;
      i += 5;
    } else if (at("YYYY")) {
      t.tok = Tok::kYYYY;
      i += 4;
    } else if (at("RRRR")) {
      t.tok = Tok::kRRRR;
      i += 4;
    } else if (at("YY")) {
      t.tok = Tok::kYY;
      i += 2;
    } else if (at("RR")) {
      t.tok = Tok::kRR;
      i += 2;
    } else if (at("MONTH")) {
      t.tok = Tok::kMONTH;
      t.letter_case = CaseOf(f.c_str() + i);
      i += 5;
    } else if (at("MON")) {
      t.tok = Tok::kMON;
      t.letter_case = CaseOf(f.c_str() + i);
      i += 3;
    } else if (at("MM")) {
      t.tok = Tok::kMM;
      i += 2;
    } else if (at("MI")) {
      t.tok = Tok::kMI;
      i += 2;
    } else if (at("DAY")) {
      t.tok = Tok::kDAY;
      t.letter_case = CaseOf(f.c_str() + i);
      i += 3;
    } else if (at("DY")) {
      t.tok = Tok::kDY;
      t.letter_case = CaseOf(f.c_str() + i);
      i += 2;
    } else if (at("DD")) {
      t.tok = Tok::kDD;
      i += 2;
    } else if (at("HH24")) {
      t.tok = Tok::kHH24;
      i += 4;
    } else if (at("HH12")) {
      t.tok = Tok::kHH12;
      i += 4;
    } else if (at("HH")) {
      // Plain HH means the 12-hour clock.
      t.tok = Tok::kHH12;
      i += 2;
    } else if (at("SS")) {
      t.tok = Tok::kSS;
      i += 2;
    } else if (at("FF")) {
      t.tok = Tok::kFF;
      i += 2;
      // A digit from 1 to 9 directly after FF fixes the number of places. FF0 is not accepted: the
      // 0 stays behind and fails as an unknown element.
      if (i < f.size() && f[i] >= '1' && f[i] <= '9') t.prec = f[i++] - '0';
    } else if (at("A.M.") || at("P.M.")) {
      // Which half of the day the model names makes no difference. Render chooses from the hour,
      // and Parse accepts either one in the text.
      t.tok = Tok::kAMPMDots;
      i += 4;
    } else if (at("AM") || at("PM")) {
      t.tok = Tok::kAMPM;
      i += 2;
    } else if (at("TZH")) {
      t.tok = Tok::kTZH;
      i += 3;
    } else if (at("TZM")) {
      t.tok = Tok::kTZM;
      i += 3;
    } else if (at("TZR")) {
      t.tok = Tok::kTZR;
      i += 3;
    } else if (c == 'X' || c == 'x') {
      t.tok = Tok::kX;
      ++i;
    } else
      return false;
    out->push_back(std::move(t));
  }
  return true;
}

// Takes the first `len` letters of an upper-case name, 3 for the abbreviations, and lowers them as
// the model's spelling asks. With letter_case 1 the first letter is left alone: "JAN" becomes
// "Jan".
std::string Cased(const char* name, size_t len, int letter_case) {
  std::string s(name, len);
  for (size_t k = 0; k < s.size(); ++k) {
    unsigned char ch = static_cast<unsigned char>(s[k]);
    if (letter_case == 2 || (letter_case == 1 && k > 0)) s[k] = static_cast<char>(tolower(ch));
  }
  return s;
}

int DayOfWeek(const DateTime& d) {  // 0 Sunday
  int64_t days = DaysFromCivil(d.year, d.month, d.day);
  // The remainder takes the sign of its left side, so days before the epoch need the correction
  // below. For days = -10 the sum is -6, the remainder is -6, and adding 7 gives 1, a Monday.
  int64_t w = (days + 4) % 7;  // 1970-01-01 was a Thursday
  return static_cast<int>(w < 0 ? w + 7 : w);
}

// The kept zone name wins over the offset; it is set for values given as UTC or GMT.
std::string ZoneText(const DateTime& d) {
  if (!d.tz_name.empty()) return d.tz_name;
  return OffsetText(d.tz_minutes);
}

// Writes the fields as they are stored, without range checks: month must be 1 to 12, since it
// indexes kMonths. No zone conversion happens here, so the text shows the value's own wall clock.
std::string Render(const DateTime& d, const std::vector<Token>& toks, int fsprec) {
  std::string out;
  char b[32];
  for (const Token& t : toks) {
    switch (t.tok) {
      case Tok::kLiteral:
        out += t.text;
        break;
      case Tok::kSYYYY:
        // The sign place is always written, a blank for positive years, so that columns line up.
        // The YYYY form below drops the sign, and -44 and 44 look the same there.
        snprintf(b, sizeof b, "%s%04d", d.year < 0 ? "-" : " ", abs(d.year));
        out += b;
        break;
      case Tok::kYYYY:
      case Tok::kRRRR:
        snprintf(b, sizeof b, t.fill ? "%d" : "%04d", abs(d.year));
        out += b;
        break;
      case Tok::kYY:
      case Tok::kRR:
        snprintf(b, sizeof b, "%02d", abs(d.year) % 100);
        out += b;
        break;
      case Tok::kMM:
        snprintf(b, sizeof b, t.fill ? "%d" : "%02d", d.month);
        out += b;
        break;
      case Tok::kMON:
        out += Cased(kMonths[d.month - 1], 3, t.letter_case);
        break;
      case Tok::kMONTH: {
        std::string m = Cased(kMonths[d.month - 1], strlen(kMonths[d.month - 1]), t.letter_case);
        // Pads to the length of the longest name, SEPTEMBER, so a name is never cut. Day names use
        // the same width because WEDNESDAY also has 9 letters.
        if (!t.fill) m.resize(9, ' ');
        out += m;
        break;
      }
      case Tok::kDD:
        snprintf(b, sizeof b, t.fill ? "%d" : "%02d", d.day);
        out += b;
        break;
      case Tok::kDY:
        out += Cased(kDays[DayOfWeek(d)], 3, t.letter_case);
        break;
      case Tok::kDAY: {
        std::string m = Cased(kDays[DayOfWeek(d)], strlen(kDays[DayOfWeek(d)]), t.letter_case);
        if (!t.fill) m.resize(9, ' ');
        out += m;
        break;
      }
      case Tok::kHH24:
        snprintf(b, sizeof b, t.fill ? "%d" : "%02d", d.hour);
        out += b;
        break;
      case Tok::kHH12:
        // Hours 0 and 12 both show as 12, and 13 shows as 1; the AM/PM element tells them apart.
        snprintf(b, sizeof b, t.fill ? "%d" : "%02d", d.hour % 12 == 0 ? 12 : d.hour % 12);
        out += b;
        break;
      case Tok::kMI:
        snprintf(b, sizeof b, t.fill ? "%d" : "%02d", d.minute);
        out += b;
        break;
      case Tok::kSS:
        snprintf(b, sizeof b, t.fill ? "%d" : "%02d", d.second);
        out += b;
        break;
      case Tok::kFF: {
        // The model's own digit count comes first, then the caller's precision if it is 1 to 9,
        // and otherwise 6 places. With FF3 an fsec of 123456789 prints as 123.
        int p = t.prec != 0 ? t.prec : (fsprec > 0 && fsprec <= 9 ? fsprec : 6);
        // Nine digits with leading zeros are needed before cutting: 5000000 ns must become
        // 005000000, so that three places read 005.
        snprintf(b, sizeof b, "%09u", d.fsec);  // digits past the precision are cut, not rounded
        out.append(b, p);
        break;
      }
      case Tok::kX:
        out += '.';
        break;
      case Tok::kAMPM:
        out += d.hour < 12 ? "AM" : "PM";
        break;
      case Tok::kAMPMDots:
        out += d.hour < 12 ? "A.M." : "P.M.";
        break;
      case Tok::kTZH:
        // The sign comes from the whole offset, not from the hour, so -30 minutes prints as -00
        // here and 30 from TZM.
        snprintf(b, sizeof b, "%c%02d", d.tz_minutes < 0 ? '-' : '+', abs(d.tz_minutes) / 60);
        out += b;
        break;
      case Tok::kTZM:
        snprintf(b, sizeof b, "%02d", abs(d.tz_minutes) % 60);
        out += b;
        break;
      case Tok::kTZR:
        out += ZoneText(d);
        break;
    }
  }
  return out;
}

// What Parse has read so far. The has_ flags separate a part that was absent from one that was
// given as 0, so the caller can supply defaults. While parsing, TZH and TZM collect the offset as
// a magnitude with its sign in tz_neg; TZR stores a signed offset directly.
struct Parsed {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t fsec = 0;
  bool pm = false, has_ampm = false, has_year = false, has_month = false, has_day = false;
  bool has_zone = false, tz_neg = false;
  int tz_minutes = 0;
  std::string tz_name;
};

// Reads up to `max` digits (at least one), with an optional sign when `sign`.
bool Digits(const std::string& s, size_t* i, int max, int* out, bool sign = false) {
  // On success *i stands just past the last digit taken. On failure a sign may already have been
  // skipped and *out is 0, so callers give up rather than try something else. Parsing uses at most
  // 4 digits, which can't overflow an int.
  bool neg = false;
  if (sign && *i < s.size() && (s[*i] == '-' || s[*i] == '+')) neg = s[(*i)++] == '-';
  int n = 0, v = 0;
  while (*i < s.size() && n < max && isdigit(static_cast<unsigned char>(s[*i]))) {
    v = v * 10 + (s[(*i)++] - '0');
    ++n;
  }
  *out = neg ? -v : v;
  return n > 0;
}

// Parses `s` against the tokens. Oracle's parser is lenient the same way: any punctuation matches any, and the
// text may stop before the model does (the rest then keeps its defaults).
sword Parse(ErrorSink* err, const std::string& s, const std::vector<Token>& toks, Parsed* p) {
  // Position in the text, shared by all elements; each one moves it past what it has used. Most
  // range checks are left to CheckFields, which the caller runs once the defaults are filled in.
  size_t i = 0;
  auto bad = [&]() { return Fail(err, 1858, "a non-numeric character was found where a numeric was expected"); };
  for (const Token& t : toks) {
    if (t.tok == Tok::kLiteral) {
      for (char lc : t.text) {
        if (i >= s.size()) break;
        // A blank in the model matches a run of blanks of whatever length, including none.
        if (lc == ' ') {
          while (i < s.size() && s[i] == ' ') ++i;
        } else if (strchr("-/,.;:", s[i]) != nullptr || s[i] == lc) {
          ++i;
        } else {
          return Fail(err, 1861, "literal does not match format string");
        }
      }
      continue;
    }
    // The text ended early: this leaves the token loop, and the remaining elements keep the values
    // Parsed started with.
    if (i >= s.size()) break;
    int v = 0;
    switch (t.tok) {
      case Tok::kSYYYY:
      case Tok::kYYYY:
      case Tok::kRRRR:
        // SYYYY alone takes a sign. Up to four digits are used exactly as written, so "24" under
        // YYYY is the year 24, not one of this century.
        if (!Digits(s, &i, 4, &v, t.tok == Tok::kSYYYY)) return bad();
        p->year = v;
        p->has_year = true;
        break;
      case Tok::kYY:
      case Tok::kRR: {
        // The number of digits decides: one or two get a century, while three or four are taken as
        // the full year even under YY or RR.
        size_t start = i;
        if (!Digits(s, &i, 4, &v)) return bad();
        if (i - start <= 2) {
          time_t now = time(nullptr);
          struct tm tmv;
          gmtime_r(&now, &tmv);
          int cur = tmv.tm_year + 1900;
          if (t.tok == Tok::kYY) {
            v += cur / 100 * 100;
          } else {  // RR: the century closest to now
            // With a current year of 2030, RR reads 49 as 2049 and 50 as 1950. With a current year
            // of 2060, 49 becomes 2149 and 50 becomes 2050. YY would simply use the current
            // century for each of them.
            int base = cur / 100 * 100;
            int y2 = cur % 100;
            v += v < 50 ? (y2 < 50 ? base : base + 100) : (y2 < 50 ? base - 100 : base);
          }
        }
        p->year = v;
        p->has_year = true;
        break;
      }
      case Tok::kMM:
        if (!Digits(s, &i, 2, &v)) return bad();
        p->month = v;
        p->has_month = true;
        break;
      case Tok::kMON:
      case Tok::kMONTH: {
        int found = 0;
        for (int m = 0; m < 12 && found == 0; ++m) {
          size_t full = strlen(kMonths[m]);
          // The full name is tried before the three-letter form. In the other order "JUNE" would
          // match as "JUN" and leave an E that the next element can't read. MON and MONTH both
          // accept either form.
          if (strncasecmp(s.c_str() + i, kMonths[m], full) == 0) {
            found = m + 1;
            i += full;
          } else if (strncasecmp(s.c_str() + i, kMonths[m], 3) == 0) {
            found = m + 1;
            i += 3;
          }
        }
        if (found == 0) return Fail(err, 1843, "not a valid month");
        p->month = found;
        p->has_month = true;
        break;
      }
      case Tok::kDD:
        if (!Digits(s, &i, 2, &v)) return bad();
        p->day = v;
        p->has_day = true;
        break;
      case Tok::kDY:
      case Tok::kDAY: {
        // The weekday is recognized and stepped over; it is not stored and has no influence on the
        // date.
        bool ok = false;
        for (int k = 0; k < 7 && !ok; ++k) {
          size_t full = strlen(kDays[k]);
          if (strncasecmp(s.c_str() + i, kDays[k], full) == 0) {
            i += full;
            ok = true;
          } else if (strncasecmp(s.c_str() + i, kDays[k], 3) == 0) {
            i += 3;
            ok = true;
          }
        }
        if (!ok) return Fail(err, 1846, "not a valid day of the week");
        break;
      }
      case Tok::kHH24:
        if (!Digits(s, &i, 2, &v)) return bad();
        p->hour = v;
        if (v > 23) return Fail(err, 1850, "hour must be between 0 and 23");
        break;
      case Tok::kHH12:
        if (!Digits(s, &i, 2, &v)) return bad();
        if (v < 1 || v > 12) return Fail(err, 1849, "hour must be between 1 and 12");
        // Turns 12 into 0, so that adding 12 for PM at the end gives the right hour: 12 AM is 0,
        // 12 PM is 12 and 1 PM is 13.
        p->hour = v % 12;
        break;
      case Tok::kMI:
        if (!Digits(s, &i, 2, &v)) return bad();
        p->minute = v;
        break;
      case Tok::kSS:
        if (!Digits(s, &i, 2, &v)) return bad();
        p->second = v;
        break;
      case Tok::kFF: {
        // Without a digit in the model up to nine places are read. Surplus digits are an error,
        // not cut as they are in Render.
        int maxd = t.prec != 0 ? t.prec : 9;
        int n = 0;
        uint32_t f = 0;
        while (i < s.size() && n < maxd && isdigit(static_cast<unsigned char>(s[i]))) {
          f = f * 10 + static_cast<uint32_t>(s[i++] - '0');
          ++n;
        }
        if (n == 0) return bad();
        if (i < s.size() && isdigit(static_cast<unsigned char>(s[i])))
          return Fail(err, 1880, "the fractional seconds must be between 0 and 999999999");
        // Scales the digits to nanoseconds by filling up to nine places: "5" becomes 500000000 and
        // "05" becomes 50000000. Nine digits at most also keep the value within 32 bits.
        for (; n < 9; ++n) f *= 10;
        p->fsec = f;
        break;
      }
      case Tok::kX:
        if (s[i] != '.') return Fail(err, 1861, "literal does not match format string");
        ++i;
        break;
      case Tok::kAMPM:
      case Tok::kAMPMDots: {
        bool dots = t.tok == Tok::kAMPMDots;
        const char* am = dots ? "A.M." : "AM";
        const char* pm = dots ? "P.M." : "PM";
        size_t len = strlen(am);
        if (strncasecmp(s.c_str() + i, am, len) == 0)
          p->pm = false;
        else if (strncasecmp(s.c_str() + i, pm, len) == 0)
          p->pm = true;
        else
          return Fail(err, 1855, "AM/A.M. or PM/P.M. required");
        i += len;
        p->has_ampm = true;
        break;
      }
      case Tok::kTZH: {
        // The sign is noted before the number is read because "-00" gives 0, which can't carry it.
        // For "-00:30" the magnitude becomes 30 and tz_neg turns it into -30 at the end.
        bool neg = s[i] == '-';
        if (!Digits(s, &i, 2, &v, true)) return bad();
        if (v < -14 || v > 14) return Fail(err, 1874, "time zone hour must be between -15 and 15");
        // This assigns while TZM adds, so a model has to name the zone hour before the zone
        // minute.
        p->tz_minutes = (v < 0 ? -v : v) * 60;
        p->tz_neg = neg;
        p->has_zone = true;
        break;
      }
      case Tok::kTZM: {
        if (!Digits(s, &i, 2, &v)) return bad();
        if (v > 59) return Fail(err, 1875, "time zone minute must be between -59 and 59");
        p->tz_minutes += v;
        p->has_zone = true;
        break;
      }
      case Tok::kTZR: {
        // The zone reaches to the next blank or the end of the text, so it can contain a colon, as
        // in +05:30.
        size_t end = i;
        while (end < s.size() && s[end] != ' ') ++end;
        std::string z = s.substr(i, end - i);
        if (ResolveZone(err, z, &p->tz_minutes, &p->tz_name) != OCI_SUCCESS) return OCI_ERROR;
        i = end;
        p->has_zone = true;
        break;
      }
      case Tok::kLiteral:
        break;
    }
  }
  while (i < s.size() && s[i] == ' ') ++i;
  // Blanks at the end are allowed, but other text that no element has used is an error.
  if (i < s.size()) return Fail(err, 1830, "date format picture ends before converting entire input string");
  // Done after the loop, so the AM/PM mark may come before or after the hour in the model. An hour
  // such as 14 with PM becomes 26 here, and CheckFields then refuses it.
  if (p->has_ampm && p->pm) p->hour += 12;
  // Applied last, when hour and minute are both in, so that -05:30 becomes -330 and not -270.
  if (p->tz_neg) p->tz_minutes = -p->tz_minutes;
  return OCI_SUCCESS;
}

// Used for both reading and writing when the caller gives no model. The two zoned kinds share the
// form with TZR, so their text carries the zone too.
const char* DefaultFormat(ub4 type) {
  return type == OCI_DTYPE_TIMESTAMP ? "DD-MON-RR HH.MI.SSXFF AM" : "DD-MON-RR HH.MI.SSXFF AM TZR";
}

// No language given counts as known. Otherwise just these two names pass, because the month and
// day tables hold English names.
bool KnownLanguage(const OraText* lang, size_t len) {
  if (lang == nullptr || len == 0) return true;
  std::string l(reinterpret_cast<const char*>(lang), len);
  return strcasecmp(l.c_str(), "ENGLISH") == 0 || strcasecmp(l.c_str(), "AMERICAN") == 0;
}

// A macro because it has to return from the calling function and declare `err` there for the lines
// after it. It belongs at the start of an entry point, and its parameters are the function's
// handle arguments.
#define DT_PROLOGUE(hndl, errhp) \
  ErrorSink* err = Sink(errhp);  \
  if (err == nullptr || EnvOf(hndl) == nullptr) return OCI_INVALID_HANDLE;

}  // namespace

// ---- Calendar ----

int64_t DaysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day at the end and lets one formula cover
  // the month lengths. 400 such years make an era of 146097 days, and 719468 moves day 0 to
  // 1970-01-01. For that date y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0. The arguments are not validated.
  int64_t y = Astronomical(year) - (month <= 2 ? 1 : 0);
  // Rounds down for negative years, so that yoe stays within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  // Undoes DaysFromCivil step by step. Day 0 becomes 719468, which is era 4 and doe 135080; this
  // yields yoe 369 and doy 306, and so 1 January 1970.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far before dividing by 365; without this the last days of a
  // year would slip into the next one.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year that began before them, so their calendar
  // year is one higher. The line after this puts the missing year zero back: 0 becomes -1.
  y += *month <= 2 ? 1 : 0;
  *year = static_cast<int>(y <= 0 ? y - 1 : y);
}

// Month must be 1 to 12; it is used as an index without a check.
int DaysInMonth(int year, int month) {
  static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kLen[month - 1];
  // The leap rule needs the gapless count: year -1 maps to 0 and is a leap year.
  int y = Astronomical(year);
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return leap ? 29 : 28;
}

// Reads "+5", "+05" or "-08:00" into signed minutes, here 300, 300 and -480. A sign is required,
// as are two digits after a colon, so "+5:3" and "+0530" are refused. *minutes is written on
// success alone, and both ResolveZone and SessionOffsetMinutes build on that.
bool ParseZone(const std::string& t, int* minutes) {
  if (strcasecmp(t.c_str(), "UTC") == 0 || strcasecmp(t.c_str(), "GMT") == 0 || t == "Z") {
    *minutes = 0;
    return true;
  }
  if (t.size() < 2 || (t[0] != '+' && t[0] != '-')) return false;
  size_t i = 1;
  int h = 0, m = 0;
  if (!Digits(t, &i, 2, &h)) return false;
  if (i < t.size()) {
    if (t[i] != ':') return false;
    ++i;
    size_t before = i;
    if (!Digits(t, &i, 2, &m) || i - before != 2) return false;
  }
  if (i != t.size() || h > 14 || m > 59) return false;
  *minutes = (t[0] == '-' ? -1 : 1) * (h * 60 + m);
  return true;
}

std::string OffsetText(int minutes) {
  char b[16];
  // The sign is taken from the whole value and the parts from its magnitude: -330 gives -05:30 and
  // -30 gives -00:30.
  snprintf(b, sizeof b, "%c%02d:%02d", minutes < 0 ? '-' : '+', abs(minutes) / 60, abs(minutes) % 60);
  return b;
}

// Minutes east of UTC. A value of ORA_SDTZ that ParseZone understands applies to all instants.
// Otherwise the process's local zone decides for the given instant, daylight saving included. The
// variable is read at each call, so a change affects later conversions but not offsets already
// stored in descriptors.
int SessionOffsetMinutes(int64_t utc_seconds) {
  const char* sdtz = getenv("ORA_SDTZ");
  int m;
  if (sdtz != nullptr && ParseZone(sdtz, &m)) return m;
  time_t t = static_cast<time_t>(utc_seconds);
  struct tm tmv;
  // A time the C library can't break down counts as UTC.
  if (localtime_r(&t, &tmv) == nullptr) return 0;
  return static_cast<int>(tmv.tm_gmtoff / 60);
}

// Turns an opaque OCI pointer into a descriptor by trying the three timestamp types. The cast
// relies on both the type check and the descriptor flag. Callers report null as
// OCI_INVALID_HANDLE.
DateTime* AsDateTime(const void* p) {
  for (ub4 t : {OCI_DTYPE_TIMESTAMP, OCI_DTYPE_TIMESTAMP_TZ, OCI_DTYPE_TIMESTAMP_LTZ}) {
    Object* o = CheckObject(p, t);
    if (o != nullptr && o->descriptor) return static_cast<DateTime*>(o);
  }
  return nullptr;
}

// Returns null for a type that isn't a timestamp. The zoned kinds start with the session offset
// that fits their initial wall clock, so the stored time and offset agree before a value is
// assigned.
Object* NewDateTimeDescriptor(Env* env, ub4 type) {
  if (!IsTimestampType(type)) return nullptr;
  auto* d = new DateTime(type, env);
  if (type != OCI_DTYPE_TIMESTAMP) d->tz_minutes = SessionOffsetForWall(WallSeconds(*d));
  return d;
}

// Shared with interval.cpp: adds an interval to a date-time.
sword AddInterval(ErrorSink* err, const DateTime& in, const Interval& iv, DateTime* out);

// Computes into a local value and copies it at the end. `out` may therefore be the same descriptor
// as `in`, and it stays unchanged when the result is out of range.
sword AddInterval(ErrorSink* err, const DateTime& in, const Interval& iv, DateTime* out) {
  DateTime r(in.type, in.env);
  r.year = in.year;
  r.month = in.month;
  r.day = in.day;
  r.hour = in.hour;
  r.minute = in.minute;
  r.second = in.second;
  r.fsec = in.fsec;
  r.tz_minutes = in.tz_minutes;
  r.tz_name = in.tz_name;
  if (iv.type == OCI_DTYPE_INTERVAL_YM) {
    // Counts months from January of astronomical year 0. One month before January of year -1 is m
    // = -1; rounding down gives y = -1 and month 12, stored as December of year -2.
    int64_t m = static_cast<int64_t>(Astronomical(in.year)) * 12 + (in.month - 1) + iv.months;
    int64_t y = m >= 0 ? m / 12 : -((-m + 11) / 12);
    int ay = static_cast<int>(y);
    r.year = ay <= 0 ? ay - 1 : ay;
    r.month = static_cast<int>(m - y * 12) + 1;
    if (r.year < -4712 || r.year > 9999)
      return Fail(err, 1841, "(full) year must be between -4713 and +9999, and not be 0");
    // The day is not clamped: 31 January plus one month fails with 1839 instead of becoming the
    // end of February.
    if (r.day > DaysInMonth(r.year, r.month)) return Fail(err, 1839, "date not valid for month specified");
  } else {
    // Needs 128 bits: dates far from 1970 are some 2.5e11 seconds away, and in nanoseconds that
    // exceeds a 64-bit integer. The offset plays no part, since it stays the same in `r` and
    // moving the wall clock moves the instant equally.
    __int128 total = static_cast<__int128>(WallSeconds(in)) * kNanosPerSecond + in.fsec + iv.nanos;
    // Rounds down so that the fraction is never negative: a total of -1 ns becomes second -1 with
    // an fsec of 999999999.
    __int128 secs = total >= 0 ? total / kNanosPerSecond : -((-total + kNanosPerSecond - 1) / kNanosPerSecond);
    r.fsec = static_cast<uint32_t>(total - secs * kNanosPerSecond);
    int64_t lo = DaysFromCivil(-4712, 1, 1) * kSecondsPerDay;
    // Exclusive bound, the first second after the last permitted day. The range is checked before
    // secs is narrowed to 64 bits for SetWall.
    int64_t hi = (DaysFromCivil(9999, 12, 31) + 1) * kSecondsPerDay;
    if (secs < lo || secs >= hi) return Fail(err, 1841, "(full) year must be between -4713 and +9999, and not be 0");
    SetWall(&r, static_cast<int64_t>(secs));
  }
  DateTime* dst = out;
  // The target keeps its own type. With equal types the fields, offset and zone name are copied as
  // they are; otherwise ConvertInto adapts the result to the target.
  if (dst->type == r.type) {
    dst->year = r.year;
    dst->month = r.month;
    dst->day = r.day;
    dst->hour = r.hour;
    dst->minute = r.minute;
    dst->second = r.second;
    dst->fsec = r.fsec;
    dst->tz_minutes = r.tz_minutes;
    dst->tz_name = r.tz_name;
  } else {
    ConvertInto(r, dst);
  }
  return OCI_SUCCESS;
}

}  // namespace platform::oci

using namespace platform::oci;

extern "C" {

// Also works between different kinds: the value is then converted and the target keeps its type.
// Assigning a descriptor to itself succeeds without doing anything.
sword OCIDateTimeAssign(void* hndl, OCIError* errhp, const OCIDateTime* from, OCIDateTime* to) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* a = AsDateTime(from);
  DateTime* b = AsDateTime(to);
  if (a == nullptr || b == nullptr) return OCI_INVALID_HANDLE;
  if (a == b) return OCI_SUCCESS;
  return Guard(err, [&]() -> sword {
    if (a->type == b->type) {
      b->year = a->year;
      b->month = a->month;
      b->day = a->day;
      b->hour = a->hour;
      b->minute = a->minute;
      b->second = a->second;
      b->fsec = a->fsec;
      b->tz_minutes = a->tz_minutes;
      b->tz_name = a->tz_name;
    } else {
      ConvertInto(*a, b);
    }
    return OCI_SUCCESS;
  });
}

sword OCIDateTimeConstruct(void* hndl, OCIError* errhp, OCIDateTime* datetime, sb2 year, ub1 month, ub1 day, ub1 hour,
                           ub1 min, ub1 sec, ub4 fsec, OraText* timezone, size_t timezone_length) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* d = AsDateTime(datetime);
  if (d == nullptr) return OCI_INVALID_HANDLE;
  if (CheckFields(err, year, month, day, hour, min, sec, fsec) != OCI_SUCCESS) return OCI_ERROR;
  return Guard(err, [&]() -> sword {
    // Collects the value apart from the descriptor, so that an unknown zone leaves `datetime` as
    // it was. The zone text is checked for a plain timestamp too, though its offset is then not
    // stored.
    DateTime v(d->type, d->env);
    v.year = year;
    v.month = month;
    v.day = day;
    v.hour = hour;
    v.minute = min;
    v.second = sec;
    v.fsec = fsec;
    bool zoned = timezone != nullptr && timezone_length > 0;
    if (zoned) {
      std::string z(reinterpret_cast<const char*>(timezone), timezone_length);
      if (ResolveZone(err, z, &v.tz_minutes, &v.tz_name) != OCI_SUCCESS) return OCI_ERROR;
    } else {
      // Without a zone the fields are a time in the session zone.
      v.tz_minutes = SessionOffsetForWall(WallSeconds(v));
    }
    // For example, 12:00 given with +05:00 in a session at +02:00 is stored as 09:00. The
    // temporary value has the zoned type, which makes ConvertInto read the fields on the given
    // zone's clock.
    if (d->type == OCI_DTYPE_TIMESTAMP_LTZ && zoned) {
      // Given in another zone: keep the instant, shown in the session zone.
      DateTime tz(OCI_DTYPE_TIMESTAMP_TZ, d->env);
      tz.year = v.year;
      tz.month = v.month;
      tz.day = v.day;
      tz.hour = v.hour;
      tz.minute = v.minute;
      tz.second = v.second;
      tz.fsec = v.fsec;
      tz.tz_minutes = v.tz_minutes;
      ConvertInto(tz, d);
      return OCI_SUCCESS;
    }
    d->year = v.year;
    d->month = v.month;
    d->day = v.day;
    d->hour = v.hour;
    d->minute = v.minute;
    d->second = v.second;
    d->fsec = v.fsec;
    // A plain timestamp holds offset 0, and the zone name is kept just for the kind with its own
    // time zone.
    d->tz_minutes = d->type == OCI_DTYPE_TIMESTAMP ? 0 : v.tz_minutes;
    d->tz_name = d->type == OCI_DTYPE_TIMESTAMP_TZ ? v.tz_name : std::string();
    return OCI_SUCCESS;
  });
}

sword OCIDateTimeConvert(void* hndl, OCIError* errhp, OCIDateTime* indate, OCIDateTime* outdate) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* a = AsDateTime(indate);
  DateTime* b = AsDateTime(outdate);
  if (a == nullptr || b == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword {
    // Reads the source completely before writing, so both arguments may be the same descriptor.
    // Unlike OCIDateTimeAssign there is no separate test for that case.
    DateTime copy(a->type, a->env);
    copy.year = a->year;
    copy.month = a->month;
    copy.day = a->day;
    copy.hour = a->hour;
    copy.minute = a->minute;
    copy.second = a->second;
    copy.fsec = a->fsec;
    copy.tz_minutes = a->tz_minutes;
    copy.tz_name = a->tz_name;
    if (b->type == a->type) {
      b->year = copy.year;
      b->month = copy.month;
      b->day = copy.day;
      b->hour = copy.hour;
      b->minute = copy.minute;
      b->second = copy.second;
      b->fsec = copy.fsec;
      b->tz_minutes = copy.tz_minutes;
      b->tz_name = copy.tz_name;
    } else {
      ConvertInto(copy, b);
    }
    return OCI_SUCCESS;
  });
}

// Runs Tokenize, Parse and CheckFields before it writes to the descriptor, so text that can't be
// read leaves the old value in place. An absent or empty model means DefaultFormat for the
// descriptor's type.
sword OCIDateTimeFromText(void* hndl, OCIError* errhp, const OraText* date_str, size_t dstr_length, const OraText* fmt,
                          ub1 fmt_length, const OraText* lang_name, size_t lang_length, OCIDateTime* datetime) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* d = AsDateTime(datetime);
  if (d == nullptr) return OCI_INVALID_HANDLE;
  if (date_str == nullptr) return Fail(err, 1858, "a non-numeric character was found where a numeric was expected");
  if (!KnownLanguage(lang_name, lang_length))
    return Fail(err, 12705, "Cannot access NLS data files or invalid environment specified");
  return Guard(err, [&]() -> sword {
    std::string f = (fmt != nullptr && fmt_length > 0) ? std::string(reinterpret_cast<const char*>(fmt), fmt_length)
                                                       : DefaultFormat(d->type);
    std::vector<Token> toks;
    if (!Tokenize(f, &toks)) return Fail(err, 1821, "date format not recognized");
    Parsed p;
    if (Parse(err, std::string(reinterpret_cast<const char*>(date_str), dstr_length), toks, &p) != OCI_SUCCESS)
      return OCI_ERROR;
    // Without a date part Oracle takes the first day of the current month.
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    // Each missing part is filled in separately, so a text with just a year gets the current month
    // and day 1. The current date is the process's local one.
    int year = p.has_year ? p.year : tmv.tm_year + 1900;
    int month = p.has_month ? p.month : tmv.tm_mon + 1;
    int day = p.has_day ? p.day : 1;
    // Has to come after the defaults, because whether a day is valid depends on the month and year
    // finally used.
    if (CheckFields(err, year, month, day, p.hour, p.minute, p.second, p.fsec) != OCI_SUCCESS) return OCI_ERROR;
    // The intermediate type records whether the text named a zone, and the steps below choose by
    // it.
    DateTime v(p.has_zone ? OCI_DTYPE_TIMESTAMP_TZ : OCI_DTYPE_TIMESTAMP, d->env);
    v.year = year;
    v.month = month;
    v.day = day;
    v.hour = p.hour;
    v.minute = p.minute;
    v.second = p.second;
    v.fsec = p.fsec;
    v.tz_minutes = p.tz_minutes;
    v.tz_name = p.tz_name;
    // The target needs an offset but the text gave none, so the session's offset for that wall
    // clock is used.
    if (d->type == OCI_DTYPE_TIMESTAMP_TZ && !p.has_zone) {
      v.type = OCI_DTYPE_TIMESTAMP_TZ;
      v.tz_minutes = SessionOffsetForWall(WallSeconds(v));
    }
    // A plain target drops the zone and keeps the wall clock as written. The other branch is
    // reached for local-zone targets alone: with a zone in the text the instant is kept, and
    // without one the text is read as session time.
    if (v.type == d->type || (d->type == OCI_DTYPE_TIMESTAMP && v.type == OCI_DTYPE_TIMESTAMP_TZ)) {
      d->year = v.year;
      d->month = v.month;
      d->day = v.day;
      d->hour = v.hour;
      d->minute = v.minute;
      d->second = v.second;
      d->fsec = v.fsec;
      d->tz_minutes = d->type == OCI_DTYPE_TIMESTAMP ? 0 : v.tz_minutes;
      d->tz_name = d->type == OCI_DTYPE_TIMESTAMP ? std::string() : v.tz_name;
    } else {
      ConvertInto(v, d);
    }
    return OCI_SUCCESS;
  });
}

// On entry *buf_size is the capacity of buf, on success the text length without the terminator.
// Errors leave both unchanged. An fsprec of 0 or above 9 gives 6 places where FF has no digit of
// its own.
sword OCIDateTimeToText(void* hndl, OCIError* errhp, const OCIDateTime* date, const OraText* fmt, ub1 fmt_length,
                        ub1 fsprec, const OraText* lang_name, size_t lang_length, ub4* buf_size, OraText* buf) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* d = AsDateTime(date);
  if (d == nullptr) return OCI_INVALID_HANDLE;
  if (buf_size == nullptr || buf == nullptr) return Fail(err, 21560, "argument is null, invalid, or out of range");
  if (!KnownLanguage(lang_name, lang_length))
    return Fail(err, 12705, "Cannot access NLS data files or invalid environment specified");
  return Guard(err, [&]() -> sword {
    std::string f = (fmt != nullptr && fmt_length > 0) ? std::string(reinterpret_cast<const char*>(fmt), fmt_length)
                                                       : DefaultFormat(d->type);
    std::vector<Token> toks;
    if (!Tokenize(f, &toks)) return Fail(err, 1821, "date format not recognized");
    std::string text = Render(*d, toks, fsprec);
    // The terminator needs room as well: the 9 characters of "01-JAN-70" require a buffer of at
    // least 10.
    if (text.size() + 1 > *buf_size) return Fail(err, 1877, "string is too long for internal buffer");
    memcpy(buf, text.c_str(), text.size() + 1);
    *buf_size = static_cast<ub4>(text.size());
    return OCI_SUCCESS;
  });
}

// Gives the stored calendar date, not the UTC one. Years before 1 come back negative, and the
// three outputs are written together or not at all.
sword OCIDateTimeGetDate(void* hndl, OCIError* errhp, const OCIDateTime* datetime, sb2* year, ub1* month, ub1* day) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* d = AsDateTime(datetime);
  if (d == nullptr) return OCI_INVALID_HANDLE;
  if (year == nullptr || month == nullptr || day == nullptr)
    return Fail(err, 21560, "argument is null, invalid, or out of range");
  *year = static_cast<sb2>(d->year);
  *month = static_cast<ub1>(d->month);
  *day = static_cast<ub1>(d->day);
  return OCI_SUCCESS;
}

// The time is the value's own wall clock, with fsec in nanoseconds. As in OCIDateTimeGetDate, a
// null output pointer fails before anything is written.
sword OCIDateTimeGetTime(void* hndl, OCIError* errhp, OCIDateTime* datetime, ub1* hour, ub1* min, ub1* sec, ub4* fsec) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* d = AsDateTime(datetime);
  if (d == nullptr) return OCI_INVALID_HANDLE;
  if (hour == nullptr || min == nullptr || sec == nullptr || fsec == nullptr)
    return Fail(err, 21560, "argument is null, invalid, or out of range");
  *hour = static_cast<ub1>(d->hour);
  *min = static_cast<ub1>(d->minute);
  *sec = static_cast<ub1>(d->second);
  *fsec = d->fsec;
  return OCI_SUCCESS;
}

// Returns the kept zone name, or the offset as text such as +02:00. *buflen is the capacity on
// entry and the length on return.
sword OCIDateTimeGetTimeZoneName(void* hndl, OCIError* errhp, const OCIDateTime* datetime, ub1* buf, ub4* buflen) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* d = AsDateTime(datetime);
  if (d == nullptr) return OCI_INVALID_HANDLE;
  if (buf == nullptr || buflen == nullptr) return Fail(err, 21560, "argument is null, invalid, or out of range");
  // A plain timestamp has no zone to name, so this is an error rather than +00:00.
  if (d->type == OCI_DTYPE_TIMESTAMP) return Fail(err, 1891, "Datetime/Interval internal error");
  std::string z = ZoneText(*d);
  if (z.size() > *buflen) return Fail(err, 1877, "string is too long for internal buffer");
  memcpy(buf, z.data(), z.size());
  // The terminator is added if there is room for it. "+02:00" in a 6-byte buffer succeeds without
  // one, so callers must go by the returned length.
  if (z.size() < *buflen) buf[z.size()] = '\0';
  *buflen = static_cast<ub4>(z.size());
  return OCI_SUCCESS;
}

// Accepts both interval kinds. The output may be the input descriptor or one of another timestamp
// kind; AddInterval handles both cases.
sword OCIDateTimeIntervalAdd(void* hndl, OCIError* errhp, OCIDateTime* datetime, OCIInterval* inter,
                             OCIDateTime* outdatetime) {
  DT_PROLOGUE(hndl, errhp);
  DateTime* d = AsDateTime(datetime);
  DateTime* o = AsDateTime(outdatetime);
  Interval* iv = AsInterval(inter);
  if (d == nullptr || o == nullptr || iv == nullptr) return OCI_INVALID_HANDLE;
  return Guard(err, [&]() -> sword { return AddInterval(err, *d, *iv, o); });
}

}  // extern "C"
