// Exact decimal arithmetic on Oracle NUMBER values, shared by the number, interval and SQL areas of the stand-in.
//
// A value is kept as sign, base-100 exponent and up to 20 base-100 digits (0.d1d2... x 100^exp, d1 != 0), the
// precision the 22-byte OCINumber stores. Every result is exact and then rounded half away from zero to 20
// base-100 digits (38 significant decimal digits at least, 40 at most), as the stored format demands; nothing
// passes through a binary floating-point value. Exponents outside the NUMBER range (1e-130 <= |x| < 1e126)
// overflow with an error or underflow to zero. Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oci/oci_abi.h"

namespace platform::oci::num {

constexpr int kMaxDigits = 20;  // base-100 mantissa digits in a NUMBER
constexpr int kMinExp = -64;    // 0x80 exponent byte with a digit: 1e-130
constexpr int kMaxExp = 63;     // 0xFF exponent byte: < 1e126

struct Dec {
  bool neg = false;
  int exp = 0;  // base-100 exponent
  int n = 0;    // number of digits; 0 is zero
  uint8_t d[kMaxDigits] = {};
  bool IsZero() const { return n == 0; }
};

enum class Status { kOk, kOverflow, kInvalid, kDivideByZero };

// OCINumber bytes (length byte first) <-> value. Decode refuses malformed bytes and the infinities.
bool Decode(const OCINumber& in, Dec* out);
void Encode(const Dec& in, OCINumber* out);

// Builds a normalized value from raw base-100 digits (any count, leading zeros allowed): rounds to 20 digits,
// strips trailing zeros, checks the exponent range.
Status Normalize(bool neg, int exp, const int* digits, int count, Dec* out);

int Compare(const Dec& a, const Dec& b);  // <0, 0, >0
Status Add(const Dec& a, const Dec& b, Dec* out);
Status Sub(const Dec& a, const Dec& b, Dec* out);
Status Mul(const Dec& a, const Dec& b, Dec* out);
Status Div(const Dec& a, const Dec& b, Dec* out);
Status Mod(const Dec& a, const Dec& b, Dec* out);  // a - b * trunc(a / b), sign of a
Dec Neg(const Dec& a);
Status Shift(const Dec& a, int decimal_places, Dec* out);  // a * 10^places
Dec Trunc(const Dec& a, int decimal_places);               // towards zero, keeping that many decimals
Dec Round(const Dec& a, int decimal_places);               // half away from zero

Dec FromInt64(int64_t v);
Dec FromUInt64(uint64_t v);
// Integral part (towards zero); kOverflow when it does not fit the range of the target.
Status ToInt64(const Dec& a, int64_t* out);
Status ToUInt64(const Dec& a, uint64_t* out);  // negative values are kInvalid

// Decimal digits: value = 0.DIGITS x 10^point (digits '0'..'9', first non-zero, no trailing zeros).
void ToDecimal(const Dec& a, std::string* digits, int* point);
Status FromDecimal(bool neg, const char* digits, int count, int point, Dec* out);

Status FromDouble(double v, Dec* out);  // shortest text that reads back as the same double
double ToDouble(const Dec& a);          // correctly rounded

// Text in Oracle's text-minimum format ("TM"): no leading zero before the decimal character, no trailing zeros,
// scientific notation ("1E+125") when the plain form needs more than 64 characters.
std::string ToTextMinimum(const Dec& a, char decimal_char);
// Free-form numeric text: blanks around, a sign, digits with one decimal character, an optional exponent.
Status ParseFree(const std::string& text, char decimal_char, Dec* out);

}  // namespace platform::oci::num
