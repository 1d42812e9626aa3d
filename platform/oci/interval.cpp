// Interval descriptors: year-month counts months, day-second counts nanoseconds, both exactly.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/oci/number_core.h"
#include "platform/oci/temporal.h"

namespace platform::oci {

namespace {

constexpr int64_t kMaxLeading = 999999999;  // leading field precision 9
// The largest day-second interval is about 8.64e22 nanoseconds, far past the 64-bit limit of about
// 9.2e18, hence the 128-bit arithmetic throughout.
constexpr __int128 kNanosPerDay = static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond;

bool IsYM(const Interval& iv) { return iv.type == OCI_DTYPE_INTERVAL_YM; }

sword RangeError(ErrorSink* err) { return Fail(err, 1873, "the leading precision of the interval is too small"); }

// The bound is 999999999 years and 11 months, or 11999999999 months, in either direction. The
// check precedes the store, so a refused value leaves the interval as it was.
sword SetYM(ErrorSink* err, Interval* iv, __int128 months) {
  __int128 lim = static_cast<__int128>(kMaxLeading) * 12 + 11;
  if (months > lim || months < -lim) return RangeError(err);
  iv->months = static_cast<int64_t>(months);
  return OCI_SUCCESS;
}

sword SetDS(ErrorSink* err, Interval* iv, __int128 nanos) {
  // One nanosecond short of 1000000000 days, that is 999999999 days 23:59:59.999999999, so every
  // time of day on the last permitted day still fits.
  __int128 lim = (static_cast<__int128>(kMaxLeading) + 1) * kNanosPerDay - 1;
  if (nanos > lim || nanos < -lim) return RangeError(err);
  iv->nanos = nanos;
  return OCI_SUCCESS;
}

// The digits are written backwards from the end of the buffer. The do-while gives "0" for zero,
// and 48 bytes are ample for 39 digits, a sign and the terminator.
std::string Int128Text(__int128 v) {
  bool neg = v < 0;
  unsigned __int128 m = neg ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  char b[48];
  int k = sizeof b;
  b[--k] = '\0';
  do {
    b[--k] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  if (neg) b[--k] = '-';
  return std::string(b + k);
}

// Goes through decimal text because a day-second count can exceed what FromInt64 could take.
num::Dec DecFrom(__int128 v) {
  num::Dec d;
  num::ParseFree(Int128Text(v), '.', &d);
  return d;
}

// The integral part of a number as a 128-bit integer (values here stay below 1e24).
bool ToInt128(const num::Dec& v, __int128* out) {
  std::string digits;
  int point;
  num::Dec t = num::Trunc(v, 0);
  num::ToDecimal(t, &digits, &point);
  // This bound keeps the loop below from overflowing: 30 digits fit easily in a signed 128-bit
  // integer, which holds any number of 38 digits.
  if (point > 30) return false;
  __int128 r = 0;
  // Places beyond the stored digits count as zeros: digits "12" with point 4 build 1200. A point
  // of zero or less skips the loop and gives 0.
  for (int i = 0; i < point; ++i) r = r * 10 + (i < static_cast<int>(digits.size()) ? digits[i] - '0' : 0);
  *out = t.neg ? -r : r;
  return true;
}

// Reads an unsigned run of digits; false when there is none or it is too long.
bool ReadUInt(const std::string& s, size_t* i, int max_digits, int64_t* out, int* count = nullptr) {
  int n = 0;
  int64_t v = 0;
  while (*i < s.size() && isdigit(static_cast<unsigned char>(s[*i]))) {
    // A run that is too long fails before *out and *count are written, and *i has already moved
    // past the accepted digits. With no digits at all, both are set to 0 and the result is still
    // false.
    if (++n > max_digits) return false;
    v = v * 10 + (s[(*i)++] - '0');
  }
  if (count != nullptr) *count = n;
  *out = v;
  return n > 0;
}

// Declares err for the rest of the function and may return from it, so it belongs once, at the
// top. The first handle must be an environment or a session, as EnvOf demands. Earlier error
// records are not cleared here.
#define IV_PROLOGUE(hndl, errhp) \
  ErrorSink* err = Sink(errhp);  \
  if (err == nullptr || EnvOf(hndl) == nullptr) return OCI_INVALID_HANDLE;

}  // namespace

// CheckObject wants an exact type, so both interval types are tried. The descriptor flag, set by
// OCIDescriptorAlloc after construction, must be present as well.
Interval* AsInterval(const void* p) {
  for (ub4 t : {OCI_DTYPE_INTERVAL_YM, OCI_DTYPE_INTERVAL_DS}) {
    Object* o = CheckObject(p, t);
    if (o != nullptr && o->descriptor) return static_cast<Interval*>(o);
  }
  return nullptr;
}

// Null for a foreign type tells OCIDescriptorAlloc to try its next maker. The new object belongs
// to the caller, which also enlists it with the environment.
Object* NewIntervalDescriptor(Env* env, ub4 type) {
  if (type != OCI_DTYPE_INTERVAL_YM && type != OCI_DTYPE_INTERVAL_DS) return nullptr;
  return new Interval(type, env);
}

}  // namespace platform::oci

using namespace platform::oci;

extern "C" {

sword OCIIntervalAssign(void* hndl, OCIError* errhp, const OCIInterval* inpinter, OCIInterval* outinter) {
  IV_PROLOGUE(hndl, errhp);
  Interval* a = AsInterval(inpinter);
  Interval* b = AsInterval(outinter);
  if (a == nullptr || b == nullptr) return OCI_INVALID_HANDLE;
  // Only like can be assigned to like, since months and nanoseconds have no fixed ratio. Assigning
  // an interval to itself is harmless.
  if (a->type != b->type) return Fail(err, 1870, "the intervals or datetimes are not mutually comparable");
  b->months = a->months;
  b->nanos = a->nanos;
  return OCI_SUCCESS;
}

sword OCIIntervalSetYearMonth(void* hndl, OCIError* errhp, sb4 yr, sb4 mnth, OCIInterval* result) {
  IV_PROLOGUE(hndl, errhp);
  Interval* iv = AsInterval(result);
  if (iv == nullptr) return OCI_INVALID_HANDLE;
  if (!IsYM(*iv)) return Fail(err, 1867, "the interval is invalid");
  // The fields need not be normalised or agree in sign: 1 year and 14 months become 26 months, and
  // 1 year and -2 months become 10. Only the total is checked.
  return SetYM(err, iv, static_cast<__int128>(yr) * 12 + mnth);
}

sword OCIIntervalGetYearMonth(void* hndl, OCIError* errhp, sb4* yr, sb4* mnth, const OCIInterval* interval) {
  IV_PROLOGUE(hndl, errhp);
  Interval* iv = AsInterval(interval);
  if (iv == nullptr) return OCI_INVALID_HANDLE;
  if (!IsYM(*iv)) return Fail(err, 1867, "the interval is invalid");
  if (yr == nullptr || mnth == nullptr) return Fail(err, 21560, "argument is null, invalid, or out of range");
  *yr = static_cast<sb4>(iv->months / 12);  // both fields carry the sign of the interval
  *mnth = static_cast<sb4>(iv->months % 12);
  return OCI_SUCCESS;
}

sword OCIIntervalSetDaySecond(void* hndl, OCIError* errhp, sb4 dy, sb4 hr, sb4 mm, sb4 ss, sb4 fsec,
                              OCIInterval* result) {
  IV_PROLOGUE(hndl, errhp);
  Interval* iv = AsInterval(result);
  if (iv == nullptr) return OCI_INVALID_HANDLE;
  if (IsYM(*iv)) return Fail(err, 1867, "the interval is invalid");
  // Widening dy first makes the whole chain 128-bit, so no sb4 product can overflow. Out-of-range
  // fields carry over: 0 days and 25 hours read back as 1 day and 1 hour.
  __int128 secs = ((static_cast<__int128>(dy) * 24 + hr) * 60 + mm) * 60 + ss;
  return SetDS(err, iv, secs * kNanosPerSecond + fsec);
}

sword OCIIntervalGetDaySecond(void* hndl, OCIError* errhp, sb4* dy, sb4* hr, sb4* mm, sb4* ss, sb4* fsec,
                              const OCIInterval* interval) {
  IV_PROLOGUE(hndl, errhp);
  Interval* iv = AsInterval(interval);
  if (iv == nullptr) return OCI_INVALID_HANDLE;
  if (IsYM(*iv)) return Fail(err, 1867, "the interval is invalid");
  if (dy == nullptr || hr == nullptr || mm == nullptr || ss == nullptr || fsec == nullptr)
    return Fail(err, 21560, "argument is null, invalid, or out of range");
  // Division truncates toward zero and the remainder takes the sign of the dividend, so every
  // non-zero field carries the interval's sign: -90 seconds come back as -1 minute and -30
  // seconds.
  __int128 n = iv->nanos;
  *fsec = static_cast<sb4>(n % kNanosPerSecond);
  __int128 s = n / kNanosPerSecond;
  *ss = static_cast<sb4>(s % 60);
  *mm = static_cast<sb4>(s / 60 % 60);
  *hr = static_cast<sb4>(s / 3600 % 24);
  *dy = static_cast<sb4>(s / 86400);
  return OCI_SUCCESS;
}

sword OCIIntervalFromText(void* hndl, OCIError* errhp, const OraText* inpstring, size_t str_len, OCIInterval* result) {
  IV_PROLOGUE(hndl, errhp);
  Interval* iv = AsInterval(result);
  if (iv == nullptr) return OCI_INVALID_HANDLE;
  if (inpstring == nullptr) return Fail(err, 1867, "the interval is invalid");
  std::string s(reinterpret_cast<const char*>(inpstring), str_len);
  size_t a = s.find_first_not_of(' ');
  size_t b = s.find_last_not_of(' ');
  if (a == std::string::npos) return Fail(err, 1867, "the interval is invalid");
  // Only outer blanks are trimmed. The all-blank case has already returned, so s[0] exists when
  // the sign is looked at.
  s = s.substr(a, b - a + 1);
  size_t i = 0;
  bool neg = false;
  if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
  auto invalid = [&]() { return Fail(err, 1867, "the interval is invalid"); };
  if (IsYM(*iv)) {
    int64_t y = 0, m = 0;
    if (!ReadUInt(s, &i, 9, &y)) return y > kMaxLeading ? RangeError(err) : invalid();
    if (i >= s.size() || s[i] != '-') return invalid();
    ++i;
    // Everything wrong after the dash, be it a missing month, one above 11 or trailing text,
    // reports the month error. "2-3" gives 27 months, and a leading minus negates the total, not
    // just the years.
    if (!ReadUInt(s, &i, 2, &m) || m > 11 || i != s.size()) return Fail(err, 1843, "not a valid month");
    __int128 total = static_cast<__int128>(y) * 12 + m;
    return SetYM(err, iv, neg ? -total : total);
  }
  int64_t d = 0, h = 0, mi = 0, sec = 0, frac = 0;
  if (!ReadUInt(s, &i, 9, &d)) return invalid();
  // At least one blank must separate days from hours; further ones are skipped. Days cannot be
  // left out, so "02:03:04" is invalid.
  if (i >= s.size() || s[i] != ' ') return invalid();
  while (i < s.size() && s[i] == ' ') ++i;
  if (!ReadUInt(s, &i, 2, &h) || h > 23) return Fail(err, 1850, "hour must be between 0 and 23");
  if (i >= s.size() || s[i++] != ':') return invalid();
  if (!ReadUInt(s, &i, 2, &mi) || mi > 59) return Fail(err, 1851, "minutes must be between 0 and 59");
  if (i >= s.size() || s[i++] != ':') return invalid();
  if (!ReadUInt(s, &i, 2, &sec) || sec > 59) return Fail(err, 1852, "seconds must be between 0 and 59");
  if (i < s.size() && s[i] == '.') {
    ++i;
    int n = 0;
    if (!ReadUInt(s, &i, 9, &frac, &n))
      return Fail(err, 1880, "the fractional seconds must be between 0 and 999999999");
    // The fraction is scaled to nanoseconds by its digit count: ".5" reads as 5 with n 1, and
    // eight multiplications make 500000000. Leading zeros count as digits, so ".05" becomes
    // 50000000.
    for (; n < 9; ++n) frac *= 10;
  }
  if (i != s.size()) return invalid();
  __int128 total = (((static_cast<__int128>(d) * 24 + h) * 60 + mi) * 60 + sec) * kNanosPerSecond + frac;
  return SetDS(err, iv, neg ? -total : total);
}

sword OCIIntervalToText(void* hndl, OCIError* errhp, const OCIInterval* interval, ub1 lfprec, ub1 fsprec,
                        OraText* buffer, size_t buflen, size_t* resultlen) {
  IV_PROLOGUE(hndl, errhp);
  Interval* iv = AsInterval(interval);
  if (iv == nullptr) return OCI_INVALID_HANDLE;
  if (buffer == nullptr) return Fail(err, 21560, "argument is null, invalid, or out of range");
  if (lfprec > 9 || fsprec > 9) return Fail(err, 1873, "the leading precision of the interval is too small");
  char text[96];
  // The leading field takes at least `lfprec` digits (0: as many as it needs); the sign is always written.
  if (IsYM(*iv)) {
    int64_t m = iv->months;
    bool neg = m < 0;
    if (neg) m = -m;
    snprintf(text, sizeof text, "%c%0*lld-%02lld", neg ? '-' : '+', static_cast<int>(lfprec),
             static_cast<long long>(m / 12), static_cast<long long>(m % 12));
  } else {
    __int128 n = iv->nanos;
    bool neg = n < 0;
    if (neg) n = -n;
    __int128 unit = 1;
    for (int k = fsprec; k < 9; ++k) unit *= 10;
    // Rounding works on the whole count, half away from zero since the sign is already off, so it
    // carries into the larger fields: 59.5 seconds at fsprec 0 print as one minute. At fsprec 6
    // the unit is 1000, and 1.234567890 seconds print as 1.234568.
    n = (n + unit / 2) / unit * unit;  // rounded to the fraction precision
    __int128 s = n / kNanosPerSecond;
    long long frac = static_cast<long long>(n % kNanosPerSecond / unit);
    int len = snprintf(text, sizeof text, "%c%0*lld %02d:%02d:%02d", neg ? '-' : '+', static_cast<int>(lfprec),
                       static_cast<long long>(s / 86400), static_cast<int>(s / 3600 % 24),
                       static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    if (fsprec > 0) snprintf(text + len, sizeof text - len, ".%0*lld", static_cast<int>(fsprec), frac);
  }
  size_t len = strlen(text);
  // The length test includes the terminator and comes before any copying, so a buffer that is too
  // small stays untouched. *resultlen excludes the terminator.
  if (len + 1 > buflen) return Fail(err, 1877, "string is too long for internal buffer");
  memcpy(buffer, text, len + 1);
  if (resultlen != nullptr) *resultlen = len;
  return OCI_SUCCESS;
}

sword OCIIntervalFromNumber(void* hndl, OCIError* errhp, OCIInterval* interval, OCINumber* number) {
  IV_PROLOGUE(hndl, errhp);
  Interval* iv = AsInterval(interval);
  if (iv == nullptr) return OCI_INVALID_HANDLE;
  num::Dec v;
  if (number == nullptr || !num::Decode(*number, &v)) return Fail(err, 22061, "invalid Oracle number");
  // Years for year-month (whole months kept), days for day-second (whole nanoseconds kept).
  num::Dec scale = IsYM(*iv) ? num::FromInt64(12) : DecFrom(kNanosPerDay);
  num::Dec prod;
  // For a year-month interval 1.5 gives 18 months, and 0.1 gives 1.2, of which 1 month is kept. A
  // product too large for Mul, ToInt128 or the setter ends in the same range error.
  if (num::Mul(v, scale, &prod) != num::Status::kOk) return RangeError(err);
  __int128 units;
  if (!ToInt128(prod, &units)) return RangeError(err);
  return IsYM(*iv) ? SetYM(err, iv, units) : SetDS(err, iv, units);
}

sword OCIIntervalToNumber(void* hndl, OCIError* errhp, OCIInterval* interval, OCINumber* number) {
  IV_PROLOGUE(hndl, errhp);
  Interval* iv = AsInterval(interval);
  if (iv == nullptr) return OCI_INVALID_HANDLE;
  if (number == nullptr) return Fail(err, 21560, "argument is null, invalid, or out of range");
  num::Dec units = IsYM(*iv) ? num::FromInt64(iv->months) : DecFrom(iv->nanos);
  // The inverse of OCIIntervalFromNumber, with the same scales: 18 months give 1.5 years, and 12
  // hours give 0.5 days. *number is written only once the division has succeeded.
  num::Dec scale = IsYM(*iv) ? num::FromInt64(12) : DecFrom(kNanosPerDay);
  num::Dec r;
  if (num::Div(units, scale, &r) != num::Status::kOk) return Fail(err, 22053, "overflow error");
  num::Encode(r, number);
  return OCI_SUCCESS;
}

}  // extern "C"
