// The OCINumber entry points: argument checks, format masks and NLS parameters around number_core.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/oci/number_core.h"
#include "platform/oci/oci_internal.h"

namespace platform::oci {

namespace {

using num::Dec;
using num::Status;

// Error numbers of the OCI number functions.
constexpr sb4 kOverflow = 22053;     // "overflow error"
// Used for unsupported sizes of both integers and reals.
constexpr sb4 kIntLength = 22057;    // "bad integer length"
// Reported for a NaN or infinite real, which has no number form here.
constexpr sb4 kInvalidText = 22062;  // "invalid input string"
constexpr sb4 kNegUnsigned = 22063;  // "reading negative value into unsigned"
constexpr sb4 kToTextOverflow = 22065;
constexpr sb4 kBadNumber = 22061;  // malformed OCINumber bytes
constexpr sb4 kDivZero = 1476;
// Also covers a sign flag that is neither signed nor unsigned.
constexpr sb4 kNullArg = 21560;  // "argument %s is null, invalid, or out of range"
constexpr sb4 kInvalidNumber = 1722;

// Turns a status into a return code and a recorded error. Callers for which kInvalid means
// something more specific, such as bad text or a negative value, must test for it before coming
// here.
sword Report(ErrorSink* err, Status s) {
  switch (s) {
    case Status::kOk:
      return OCI_SUCCESS;
    case Status::kOverflow:
      return Fail(err, kOverflow, "overflow error");
    case Status::kDivideByZero:
      return Fail(err, kDivZero, "divisor is equal to zero");
    case Status::kInvalid:
      break;
  }
  return Fail(err, kBadNumber, "invalid Oracle number");
}

// Every number entry needs a valid error handle first (OCI_INVALID_HANDLE otherwise), then non-null arguments.
#define NUMBER_PROLOGUE(errhp)  \
  ErrorSink* err = Sink(errhp); \
  if (err == nullptr) return OCI_INVALID_HANDLE;

// Records the error itself, so callers only have to return OCI_ERROR.
sword Load(ErrorSink* err, const OCINumber* n, Dec* out) {
  if (n == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  if (!num::Decode(*n, out)) return Fail(err, kBadNumber, "invalid Oracle number");
  return OCI_SUCCESS;
}

// Writes out only on kOk; after a failure the caller's number keeps its old bytes.
sword Store(ErrorSink* err, Status s, const Dec& v, OCINumber* out) {
  if (s != Status::kOk) return Report(err, s);
  num::Encode(v, out);
  return OCI_SUCCESS;
}

// Shared body of the two-operand functions. Both operands are decoded into locals before result is
// written, so result may be the same object as either operand.
template <class Op>
sword Binary(OCIError* errhp, const OCINumber* a, const OCINumber* b, OCINumber* result, Op op) {
  NUMBER_PROLOGUE(errhp);
  if (result == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x, y, r;
  if (Load(err, a, &x) != OCI_SUCCESS || Load(err, b, &y) != OCI_SUCCESS) return OCI_ERROR;
  // Store takes r by reference and reads it in its body, after op has filled it, so the order in
  // which the arguments are evaluated does not matter.
  return Store(err, op(x, y, &r), r, result);
}

// NLS_NUMERIC_CHARACTERS='dg' from an NLS parameter text; the defaults stay where it is absent.
bool NumericChars(const OraText* p, ub4 len, char* decimal, char* group) {
  *decimal = '.';
  *group = ',';
  if (p == nullptr || len == 0) return true;
  std::string s(reinterpret_cast<const char*>(p), len);
  // The upper-case copy is only for finding the keyword in any case. It has the same length as s,
  // so an offset found in it holds for s too.
  std::string up = s;
  for (char& c : up) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  size_t at = up.find("NLS_NUMERIC_CHARACTERS");
  if (at == std::string::npos) return true;
  size_t q = s.find('\'', at);
  // Exactly two characters must stand between the quotes. NLS_NUMERIC_CHARACTERS=',.' gives ',' as
  // decimal and '.' as group mark, while a single character in quotes is refused.
  if (q == std::string::npos || q + 3 >= s.size() || s[q + 3] != '\'') return false;
  *decimal = s[q + 1];
  *group = s[q + 2];
  // Equal marks, or a digit as decimal mark, would make a number's text ambiguous.
  return *decimal != *group && !isdigit(static_cast<unsigned char>(*decimal));
}

// A numeric format mask as far as this client understands it: text-minimum ("TM", "TM9", "TME" or none) or
// digit positions ('9', '0') with an optional decimal ('.', 'D') and group marks (',', 'G'), "FM", 'S', "MI".
struct Mask {
  // True by default, so a missing mask behaves like "TM".
  bool minimum = true;
  // Set by "TME" only, and so meaningful only together with minimum.
  bool scientific = false;
  bool fill_mode = false;
  bool leading_sign = false, trailing_sign = false, trailing_mi = false;
  // Counts of digit positions on each side of the decimal; group marks are not included.
  // "999G990D00" gives 6 and 2.
  int int_digits = 0, frac_digits = 0;
  bool has_decimal = false;
  std::string layout;  // the digit, decimal and group positions in order: '9', '0', 'D', 'G'
};

// Fills m, which must come in with its defaults. On false it may be partly filled and must not be
// used.
bool ParseMask(const OraText* fmt, ub4 len, Mask* m) {
  if (fmt == nullptr || len == 0) return true;
  std::string f(reinterpret_cast<const char*>(fmt), len);
  // Masks are matched without regard to case.
  for (char& c : f) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  size_t i = 0;
  if (f.compare(0, 2, "FM") == 0) {
    m->fill_mode = true;
    i = 2;
  }
  std::string rest = f.substr(i);
  // A leading "FM" is accepted before the text-minimum forms as well.
  if (rest == "TM" || rest == "TM9") return true;
  if (rest == "TME") {
    m->scientific = true;
    return true;
  }
  // From here on the mask must be made of digit positions. "FM" alone gets this far and fails the
  // digit count at the end.
  m->minimum = false;
  if (i < f.size() && f[i] == 'S') {
    m->leading_sign = true;
    ++i;
  }
  // A second decimal, or a group mark after the decimal, matches none of the branches and makes
  // the mask invalid. A later 'S' or "MI" is accepted only at the very end.
  for (; i < f.size(); ++i) {
    char c = f[i];
    if (c == '9' || c == '0') {
      m->layout += c;
      (m->has_decimal ? m->frac_digits : m->int_digits)++;
    } else if ((c == '.' || c == 'D') && !m->has_decimal) {
      m->has_decimal = true;
      m->layout += 'D';
    } else if ((c == ',' || c == 'G') && !m->has_decimal) {
      m->layout += 'G';
    } else if (c == 'S' && i + 1 == f.size()) {
      m->trailing_sign = true;
    } else if (c == 'M' && i + 2 == f.size() && f[i + 1] == 'I') {
      m->trailing_mi = true;
      // Steps over the 'I' of "MI", which the loop would otherwise refuse.
      ++i;
    } else {
      return false;
    }
  }
  // Refuses masks without any digit position, such as "S" or ".".
  return m->int_digits + m->frac_digits > 0;
}

// Text for a digit mask: rounded to its decimals; '#' all over when the integral part does not fit.
std::string MaskedText(const Dec& v, const Mask& m, char dc, char gc) {
  // Rounding comes first so that a carry counts in the fit test. With "9D9", 9.96 becomes 10.0,
  // needs two integral digits where the mask has one, and prints as "####".
  Dec r = num::Round(v, m.frac_digits);
  std::string digits;
  int point;
  // The value is 0.digits times ten to the power point: 123.45 gives "12345" and 3, and 0.05 gives
  // "5" and -1.
  num::ToDecimal(r, &digits, &point);
  int int_len = point > 0 ? point : 0;
  // One more than the layout, for the sign.
  int width = static_cast<int>(m.layout.size()) + 1;
  if (int_len > m.int_digits) return std::string(width, '#');
  // Positions outside the stored digits read as '0'. For 123.45, pos 0 is index 2 ('3'), pos -1 is
  // index 3 ('4'), and pos 3 is index -1, so '0'.
  auto digit_at = [&](int pos) -> char {  // pos: power of ten, 0 = units
    int idx = point - 1 - pos;
    return (idx >= 0 && idx < static_cast<int>(digits.size())) ? digits[idx] : '0';
  };
  // Integral part: the first position to print is the leftmost '0' or the highest significant digit.
  int first_zero = m.int_digits;  // index within the integral positions where a '0' forces printing
  // seen counts digit positions only, so group marks do not shift the index. "9G990" gives 3.
  for (int k = 0, seen = 0; k < static_cast<int>(m.layout.size()) && m.layout[k] != 'D'; ++k) {
    if (m.layout[k] == 'G') continue;
    if (m.layout[k] == '0' && first_zero == m.int_digits) first_zero = seen;
    ++seen;
  }
  // Index of the first integral position to print, counted from the left. For 5, "9999" starts at
  // 3, while in "0999" the '0' pulls the start to 0 and the result is "0005" after its sign place.
  int start = m.int_digits - (int_len > 0 ? int_len : 0);
  if (first_zero < start) start = first_zero;
  // A zero under a mask without decimals still prints one digit. With decimals, 0.5 under "99D9"
  // prints no integral digit, only ".5" after the padding.
  if (int_len == 0 && m.frac_digits == 0 && start >= m.int_digits) start = m.int_digits - 1;  // "0"
  std::string body;
  int seen = 0, frac = 0;
  bool started = false, after_point = false;
  int trailing_nines = 0;
  for (char c : m.layout) {
    // A group mark left of the first digit becomes a blank to keep the width, or nothing in fill
    // mode. 1234 under "999G999" gives "  1,234" here, before the sign place is added.
    if (c == 'G') {
      if (started)
        body += gc;
      else if (!m.fill_mode)
        body += ' ';
    } else if (c == 'D') {
      body += dc;
      started = true;
      after_point = true;
    } else if (!after_point) {
      int pos = m.int_digits - 1 - seen;
      if (seen >= start) {
        started = true;
        body += digit_at(pos);
      } else if (!m.fill_mode) {
        body += ' ';
      }
      ++seen;
    } else {
      // '9' and '0' print alike in the fraction; they differ only in the trimming below.
      body += digit_at(-1 - frac);
      ++frac;
      // Length of the run of '9' that ends the fraction; a '0' position starts the count again,
      // which protects the digits up to it.
      trailing_nines = c == '9' ? trailing_nines + 1 : 0;
    }
  }
  if (m.fill_mode) {  // fill mode drops the zeros of trailing '9' fraction positions
    while (trailing_nines-- > 0 && !body.empty() && body.back() == '0') body.pop_back();
  }
  // A negative value that rounds to zero prints without a minus, as -0.004 does under "9D99".
  bool neg = r.neg && !r.IsZero();
  std::string out;
  if (m.leading_sign) {
    out = (neg ? "-" : "+") + body;
  } else if (m.trailing_sign) {
    out = body + (neg ? "-" : "+");
  } else if (m.trailing_mi) {
    out = body + (neg ? "-" : (m.fill_mode ? "" : " "));
  } else {
    // The sign takes the place just before the first printed character.
    size_t lead = body.find_first_not_of(' ');
    // A body without any printed character takes the sign at its end.
    if (lead == std::string::npos) lead = body.size();
    std::string sign = neg ? "-" : (m.fill_mode ? "" : " ");
    out = body.substr(0, lead) + sign + body.substr(lead);
  }
  return out;
}

// Reads text against a digit mask: at most its integral and fraction digits, group marks only where it has them.
Status ParseMasked(const std::string& text, const Mask& m, char dc, char gc, Dec* out) {
  std::string t = text;
  // Blanks around the text are ignored, but text made only of blanks is invalid.
  size_t a = t.find_first_not_of(' ');
  size_t b = t.find_last_not_of(' ');
  if (a == std::string::npos) return Status::kInvalid;
  t = t.substr(a, b - a + 1);
  bool neg = false;
  // A leading sign is accepted under any mask, a trailing one only if the mask has 'S' or "MI" at
  // its end. Just one is removed, so the second sign of "-5-" fails in the loop below.
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.erase(0, 1);
  } else if (!t.empty() && (m.trailing_mi || m.trailing_sign) && (t.back() == '-' || t.back() == '+')) {
    neg = t.back() == '-';
    t.pop_back();
  }
  bool groups = m.layout.find('G') != std::string::npos;
  std::string clean;
  int int_count = 0, frac_count = 0;
  bool point = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      clean += c;
      (point ? frac_count : int_count)++;
    } else if (c == dc && !point && m.has_decimal) {
      point = true;
      // The caller's decimal mark is rewritten as '.', which is why ParseFree gets '.' and not dc.
      clean += '.';
    } else if (c == gc && groups && !point) {
      // Group marks are dropped wherever they stand before the decimal; they are not matched
      // against the mask's positions.
      continue;
    } else {
      return Status::kInvalid;
    }
  }
  // Catches a lone sign or decimal mark.
  if (int_count + frac_count == 0) return Status::kInvalid;
  // Leading zeros do not count against the integral positions.
  size_t nz = clean.find_first_not_of('0');
  // "0012" has four integral digits, but its first nonzero is at index 2, so two count and it fits
  // "99". In "0.05" the search stops at the '.', index 1, which is not below int_count, so none
  // count.
  int significant_int = int_count;
  if (nz == std::string::npos)
    significant_int = 0;
  else if (static_cast<int>(nz) < int_count)
    significant_int = int_count - static_cast<int>(nz);
  else
    significant_int = 0;
  // Trailing zeros of the fraction do count: "1.50" is refused under "9D9".
  if (significant_int > m.int_digits || frac_count > m.frac_digits) return Status::kInvalid;
  Status s = num::ParseFree(clean, '.', out);
  // The sign was stripped above, so it is put back on the parsed value.
  if (s == Status::kOk && neg) *out = num::Neg(*out);
  return s;
}

// The low 1, 2, 4 or 8 bytes of an integer (its two's complement for a signed one) into a caller's integer of
// that size, in the machine's byte order.
void StoreInteger(uint64_t u, uword length, void* out) {
  // Narrowed copies, rather than the first bytes of u, give the low bytes on machines of either
  // byte order. The length must be 1, 2, 4 or 8, because any other value would copy from u with
  // that length; the caller checks this.
  const uint8_t b1 = static_cast<uint8_t>(u);
  const uint16_t b2 = static_cast<uint16_t>(u);
  const uint32_t b4 = static_cast<uint32_t>(u);
  memcpy(out,
         length == 1   ? static_cast<const void*>(&b1)
         : length == 2 ? static_cast<const void*>(&b2)
         : length == 4 ? static_cast<const void*>(&b4)
                       : static_cast<const void*>(&u),
         length);
}

}  // namespace

}  // namespace platform::oci

using namespace platform::oci;
using platform::oci::num::Dec;
using platform::oci::num::Status;

extern "C" {

// Decodes only to reject malformed input; the original bytes are copied, not encoded anew.
sword OCINumberAssign(OCIError* errhp, const OCINumber* from, OCINumber* to) {
  NUMBER_PROLOGUE(errhp);
  if (to == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x;
  if (Load(err, from, &x) != OCI_SUCCESS) return OCI_ERROR;
  memcpy(to, from, sizeof *to);
  return OCI_SUCCESS;
}

// The result is written only after both operands have decoded.
sword OCINumberCmp(OCIError* errhp, const OCINumber* number1, const OCINumber* number2, sword* result) {
  NUMBER_PROLOGUE(errhp);
  if (result == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x, y;
  if (Load(err, number1, &x) != OCI_SUCCESS || Load(err, number2, &y) != OCI_SUCCESS) return OCI_ERROR;
  *result = num::Compare(x, y);
  return OCI_SUCCESS;
}

// An overflow status from the arithmetic becomes error 22053 through Store.
sword OCINumberAdd(OCIError* errhp, const OCINumber* number1, const OCINumber* number2, OCINumber* result) {
  return Binary(errhp, number1, number2, result, num::Add);
}

sword OCINumberMul(OCIError* errhp, const OCINumber* number1, const OCINumber* number2, OCINumber* result) {
  return Binary(errhp, number1, number2, result, num::Mul);
}

// A kDivideByZero status reaches the caller as error 1476.
sword OCINumberDiv(OCIError* errhp, const OCINumber* number1, const OCINumber* number2, OCINumber* result) {
  return Binary(errhp, number1, number2, result, num::Div);
}

sword OCINumberMod(OCIError* errhp, const OCINumber* number1, const OCINumber* number2, OCINumber* result) {
  return Binary(errhp, number1, number2, result, num::Mod);
}

// Negation returns no status, so a bad argument or a malformed number is the only failure.
sword OCINumberNeg(OCIError* errhp, const OCINumber* number, OCINumber* result) {
  NUMBER_PROLOGUE(errhp);
  if (result == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x;
  if (Load(err, number, &x) != OCI_SUCCESS) return OCI_ERROR;
  num::Encode(num::Neg(x), result);
  return OCI_SUCCESS;
}

sword OCINumberFromInt(OCIError* errhp, const void* inum, uword inum_length, uword inum_s_flag, OCINumber* number) {
  NUMBER_PROLOGUE(errhp);
  if (inum == nullptr || number == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  bool is_signed = inum_s_flag == OCI_NUMBER_SIGNED;
  if (!is_signed && inum_s_flag != OCI_NUMBER_UNSIGNED)
    return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec v;
  // The sign flag decides how the same bytes are read: two bytes of 0xFFFF are -1 when signed and
  // 65535 when unsigned.
  switch (inum_length) {
    case 1:
      v = is_signed ? num::FromInt64(*static_cast<const int8_t*>(inum))
                    : num::FromUInt64(*static_cast<const uint8_t*>(inum));
      break;
    case 2: {
      uint16_t u;
      // Copied instead of read through a cast, since the caller's pointer need not be aligned; the
      // wider cases do the same.
      memcpy(&u, inum, 2);
      v = is_signed ? num::FromInt64(static_cast<int16_t>(u)) : num::FromUInt64(u);
      break;
    }
    case 4: {
      uint32_t u;
      memcpy(&u, inum, 4);
      v = is_signed ? num::FromInt64(static_cast<int32_t>(u)) : num::FromUInt64(u);
      break;
    }
    case 8: {
      uint64_t u;
      memcpy(&u, inum, 8);
      v = is_signed ? num::FromInt64(static_cast<int64_t>(u)) : num::FromUInt64(u);
      break;
    }
    default:
      return Fail(err, kIntLength, "bad integer length");
  }
  num::Encode(v, number);
  return OCI_SUCCESS;
}

sword OCINumberToInt(OCIError* errhp, const OCINumber* number, uword rsl_length, uword rsl_flag, void* rsl) {
  NUMBER_PROLOGUE(errhp);
  if (rsl == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x;
  if (Load(err, number, &x) != OCI_SUCCESS) return OCI_ERROR;
  // Must precede the shifts and StoreInteger, which rely on these four sizes.
  if (rsl_length != 1 && rsl_length != 2 && rsl_length != 4 && rsl_length != 8)
    return Fail(err, kIntLength, "bad integer length");
  int bits = static_cast<int>(rsl_length) * 8;
  if (rsl_flag == OCI_NUMBER_SIGNED) {
    int64_t v;
    if (num::ToInt64(x, &v) != Status::kOk) return Fail(err, kOverflow, "overflow error");
    if (bits < 64) {
      // For one byte lim is 128, so -128 to 127 pass. Eight bytes skip this, as ToInt64 has
      // already checked that range.
      int64_t lim = int64_t{1} << (bits - 1);
      if (v < -lim || v >= lim) return Fail(err, kOverflow, "overflow error");
    }
    StoreInteger(static_cast<uint64_t>(v), rsl_length, rsl);
    return OCI_SUCCESS;
  }
  if (rsl_flag != OCI_NUMBER_UNSIGNED) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  uint64_t u;
  Status s = num::ToUInt64(x, &u);
  // From ToUInt64, kInvalid means a negative value, so it is tested before the general failure
  // below.
  if (s == Status::kInvalid) return Fail(err, kNegUnsigned, "reading negative value into unsigned");
  // Two bytes allow up to 65535. The test for fewer than 64 bits comes first because shifting by
  // 64 is undefined.
  if (s != Status::kOk || (bits < 64 && u >= (uint64_t{1} << bits))) return Fail(err, kOverflow, "overflow error");
  StoreInteger(u, rsl_length, rsl);
  return OCI_SUCCESS;
}

sword OCINumberFromReal(OCIError* errhp, const void* rnum, uword rnum_length, OCINumber* number) {
  NUMBER_PROLOGUE(errhp);
  if (rnum == nullptr || number == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  double d;
  if (rnum_length == sizeof(float)) {
    float f;
    memcpy(&f, rnum, sizeof f);
    // A float's own shortest text, not the double's: 0.1f is 0.1, not 0.100000001490116.
    char buf[48];
    // Tries 6 to 9 significant digits and stops at the first text that reads back as the same
    // float; nine are enough for any finite one. 0.1f already succeeds with six, as "1.00000e-01".
    for (int prec = 6; prec <= 9; ++prec) {
      snprintf(buf, sizeof buf, "%.*e", prec - 1, static_cast<double>(f));
      if (strtof(buf, nullptr) == f) break;
    }
    // Keeps the texts "inf" and "nan" away from the parser.
    if (!std::isfinite(f)) return Fail(err, kInvalidText, "invalid input string");
    Dec v;
    return Store(err, num::ParseFree(buf, '.', &v), v, number);
  }
  if (rnum_length != sizeof(double)) return Fail(err, kIntLength, "bad integer length");
  memcpy(&d, rnum, sizeof d);
  Dec v;
  Status s = num::FromDouble(d, &v);
  // Handled here because Report would call it a malformed number, though the input was a double.
  if (s == Status::kInvalid) return Fail(err, kInvalidText, "invalid input string");
  return Store(err, s, v, number);
}

sword OCINumberToReal(OCIError* errhp, const OCINumber* number, uword rsl_length, void* rsl) {
  NUMBER_PROLOGUE(errhp);
  if (rsl == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x;
  if (Load(err, number, &x) != OCI_SUCCESS) return OCI_ERROR;
  if (rsl_length == sizeof(double)) {
    double d = num::ToDouble(x);
    memcpy(rsl, &d, sizeof d);
  } else if (rsl_length == sizeof(float)) {
    // Going through text avoids rounding twice, first to double and then to float. -123.45 is
    // written as "-0.12345e3".
    std::string digits;
    int point;
    num::ToDecimal(x, &digits, &point);
    char buf[96];
    snprintf(buf, sizeof buf, "%s0.%se%d", x.neg ? "-" : "", digits.empty() ? "0" : digits.c_str(), point);
    float f = strtof(buf, nullptr);  // rounded once, from the decimal value itself
    memcpy(rsl, &f, sizeof f);
  } else {
    return Fail(err, kIntLength, "bad integer length");
  }
  return OCI_SUCCESS;
}

sword OCINumberFromText(OCIError* errhp, const OraText* str, ub4 str_length, const OraText* fmt, ub4 fmt_length,
                        const OraText* nls_params, ub4 nls_p_length, OCINumber* number) {
  NUMBER_PROLOGUE(errhp);
  if (str == nullptr || number == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  return Guard(err, [&]() -> sword {
    char dc, gc;
    // The NLS text is checked first, then the mask, then the number, so the first bad one decides
    // the error.
    if (!NumericChars(nls_params, nls_p_length, &dc, &gc))
      return Fail(err, 12705, "Cannot access NLS data files or invalid environment specified");
    Mask m;
    if (!ParseMask(fmt, fmt_length, &m)) return Fail(err, 1481, "invalid number format model");
    std::string text(reinterpret_cast<const char*>(str), str_length);
    Dec v;
    // Without digit positions the text is read freely and the group mark plays no part; with them
    // it must fit the mask.
    Status s = m.minimum ? num::ParseFree(text, dc, &v) : ParseMasked(text, m, dc, gc, &v);
    // Text that is no number gives 1722 instead of the malformed-number error; other failures go
    // through Store.
    if (s == Status::kInvalid) return Fail(err, kInvalidNumber, "invalid number");
    return Store(err, s, v, number);
  });
}

// buf_size holds the capacity on entry and the text length, without terminator, on success. When
// the text does not fit, both it and buf stay untouched.
sword OCINumberToText(OCIError* errhp, const OCINumber* number, const OraText* fmt, ub4 fmt_length,
                      const OraText* nls_params, ub4 nls_p_length, ub4* buf_size, OraText* buf) {
  NUMBER_PROLOGUE(errhp);
  if (buf_size == nullptr || buf == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x;
  if (Load(err, number, &x) != OCI_SUCCESS) return OCI_ERROR;
  return Guard(err, [&]() -> sword {
    char dc, gc;
    if (!NumericChars(nls_params, nls_p_length, &dc, &gc))
      return Fail(err, 12705, "Cannot access NLS data files or invalid environment specified");
    Mask m;
    if (!ParseMask(fmt, fmt_length, &m)) return Fail(err, 1481, "invalid number format model");
    std::string text = m.minimum ? num::ToTextMinimum(x, dc) : MaskedText(x, m, dc, gc);
    // Replaces the text-minimum form computed above.
    if (m.minimum && m.scientific && x.n != 0) {
      // "TME": always d.ddddE+nn
      std::string digits;
      int point;
      num::ToDecimal(x, &digits, &point);
      text = x.neg ? "-" : "";
      text += digits[0];
      // A single digit gets no decimal mark, so 0.05 becomes "5E-02".
      if (digits.size() > 1) text += dc + digits.substr(1);
      char tail[16];
      // One digit moves in front of the decimal mark, so the exponent is one less than point:
      // 1234.5 has digits "12345" and point 4, giving "1.2345E+03".
      int e = point - 1;
      snprintf(tail, sizeof tail, "E%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
      text += tail;
    }
    // An exact fit is accepted.
    if (text.size() > *buf_size)
      return Fail(err, kToTextOverflow, "number to text translation for the given format causes overflow");
    memcpy(buf, text.data(), text.size());
    // The terminator is written only if there is room: "123" in a buffer of 3 has none, so callers
    // must go by the returned length.
    if (text.size() < *buf_size) buf[text.size()] = '\0';
    *buf_size = static_cast<ub4>(text.size());
    return OCI_SUCCESS;
  });
}

sword OCINumberShift(OCIError* errhp, const OCINumber* number, const sword nDig, OCINumber* result) {
  NUMBER_PROLOGUE(errhp);
  if (result == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x, r;
  if (Load(err, number, &x) != OCI_SUCCESS) return OCI_ERROR;
  if (nDig > 1000 || nDig < -1000)
    return x.IsZero() ? Store(err, Status::kOk, x, result) : Report(err, nDig > 0 ? Status::kOverflow : Status::kOk);
  // nDig lies between -1000 and 1000 here. It moves the value by powers of ten, so 1.5 shifted by
  // 2 is 150.
  return Store(err, num::Shift(x, nDig, &r), r, result);
}

sword OCINumberSign(OCIError* errhp, const OCINumber* number, sword* result) {
  NUMBER_PROLOGUE(errhp);
  if (result == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x;
  if (Load(err, number, &x) != OCI_SUCCESS) return OCI_ERROR;
  *result = x.IsZero() ? 0 : (x.neg ? -1 : 1);
  return OCI_SUCCESS;
}

// A negative decplace cuts digits left of the decimal point: 127 with -1 gives 120.
sword OCINumberTrunc(OCIError* errhp, const OCINumber* number, sword decplace, OCINumber* result) {
  NUMBER_PROLOGUE(errhp);
  if (result == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x;
  if (Load(err, number, &x) != OCI_SUCCESS) return OCI_ERROR;
  // The limits lie far beyond the digits an OCINumber can hold, so clamping changes no result and
  // keeps extreme arguments out of Trunc.
  if (decplace > 1000) decplace = 1000;
  if (decplace < -1000) decplace = -1000;
  num::Encode(num::Trunc(x, decplace), result);
  return OCI_SUCCESS;
}

// A malformed number is reported as an error, not as FALSE.
sword OCINumberIsZero(OCIError* errhp, const OCINumber* number, boolean* result) {
  NUMBER_PROLOGUE(errhp);
  if (result == nullptr) return Fail(err, kNullArg, "argument is null, invalid, or out of range");
  Dec x;
  if (Load(err, number, &x) != OCI_SUCCESS) return OCI_ERROR;
  *result = x.IsZero() ? TRUE : FALSE;
  return OCI_SUCCESS;
}

}  // extern "C"
