// Exact base-100 arithmetic behind the OCINumber entries; see number_core.h for the contract.
#include "platform/oci/number_core.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::oci::num {

// Exponent and digit bytes are stored differently per sign. 1 is the bytes 2, 193, 2 (exp 193 -
// 192 = 1, digit 2 - 1 = 1), while -1 is 3, 62, 100, 102 (exp 63 - 62 = 1, digit 101 - 100 = 1,
// then the terminator). A false return can leave out partly filled, so use it only after true.
bool Decode(const OCINumber& in, Dec* out) {
  const ub1* p = in.OCINumberPart;
  int len = p[0];
  *out = Dec{};
  // The length byte counts the exponent byte and up to 20 digit bytes, but not itself, which is
  // why it stops at 21.
  if (len < 1 || len > 21) return false;
  ub1 e = p[1];
  if (len == 1) return e == 0x80;  // zero; a lone 0x00 is minus infinity
  if (e & 0x80) {
    out->exp = static_cast<int>(e) - 192;
    for (int i = 2; i <= len; ++i) {
      int v = static_cast<int>(p[i]) - 1;
      if (v < 0 || v > 99 || out->n >= kMaxDigits) return false;
      out->d[out->n++] = static_cast<uint8_t>(v);
    }
    if (e == 0xFF && len == 2 && p[2] == 101) return false;  // plus infinity
  } else {
    out->neg = true;
    out->exp = 63 - static_cast<int>(e);
    int end = len;
    // The terminator must go before the loop: 101 - 102 is -1, which the digit check would reject.
    if (p[len] == 102) --end;  // terminator, absent with 20 digits
    for (int i = 2; i <= end; ++i) {
      int v = 101 - static_cast<int>(p[i]);
      if (v < 0 || v > 99 || out->n >= kMaxDigits) return false;
      out->d[out->n++] = static_cast<uint8_t>(v);
    }
  }
  // The other functions rely on a non-zero first digit, since magnitudes are compared by exponent
  // first.
  if (out->n == 0 || out->d[0] == 0) return false;
  while (out->n > 0 && out->d[out->n - 1] == 0) --out->n;  // tolerate trailing zero digits from other writers
  return true;
}

// Expects a normalized value: exp within -64..63 maps to 128..255 for positives and 127..0 for
// negatives, so both fit one byte.
void Encode(const Dec& in, OCINumber* out) {
  ub1* p = out->OCINumberPart;
  // Clearing the unused tail gives equal normalized values identical bytes.
  memset(p, 0, OCI_NUMBER_SIZE);
  if (in.n == 0) {
    p[0] = 1;
    p[1] = 0x80;
    return;
  }
  int k = 2;
  if (!in.neg) {
    p[1] = static_cast<ub1>(192 + in.exp);
    for (int i = 0; i < in.n; ++i) p[k++] = static_cast<ub1>(in.d[i] + 1);
  } else {
    p[1] = static_cast<ub1>(63 - in.exp);
    for (int i = 0; i < in.n; ++i) p[k++] = static_cast<ub1>(101 - in.d[i]);
    // 102 is above every inverted digit byte (2..101), so a shorter negative sorts after a longer
    // one bytewise: -1 is 62, 100, 102 and -1.5 is 62, 100, 51, 102.
    if (in.n < kMaxDigits) p[k++] = 102;
  }
  p[0] = static_cast<ub1>(k - 1);
}

// The input stands for 0.DIGITS x 100^exp, each entry within 0..99. Zero and underflow both give
// kOk with an empty Dec, and overflow also leaves out as zero.
Status Normalize(bool neg, int exp, const int* digits, int count, Dec* out) {
  int start = 0;
  // Dropping a leading zero digit moves the point, so exp falls with it: digits 0, 6 with exp 2
  // become digit 6 with exp 1.
  while (start < count && digits[start] == 0) {
    ++start;
    --exp;
  }
  *out = Dec{};
  if (start == count) return Status::kOk;
  int n = count - start;
  // Slot 0 is spare room for a carry out of the first kept digit.
  int buf[kMaxDigits + 1];
  int keep = n < kMaxDigits ? n : kMaxDigits;
  for (int i = 0; i < keep; ++i) buf[i + 1] = digits[start + i];
  buf[0] = 0;
  // In base 100 the first dropped digit alone decides a half: 50 or more rounds the magnitude up,
  // whatever follows it.
  if (n > kMaxDigits && digits[start + kMaxDigits] >= 50) {
    int i = keep;
    // The loop ends at slot 0 at the latest, since that slot holds 0 and becomes 1. Twenty digits
    // of 99 followed by 50 turn into 1 and twenty zeros, with exp one higher.
    while (true) {
      if (++buf[i] < 100) break;
      buf[i] = 0;
      --i;
    }
  }
  const int* src = buf + 1;
  if (buf[0] != 0) {  // the rounding carried into a new leading digit
    src = buf;
    ++exp;
  }
  while (keep > 0 && src[keep - 1] == 0) --keep;
  // The range is checked after rounding because the carry can push exp from 63 to 64.
  if (exp > kMaxExp) return Status::kOverflow;
  if (exp < kMinExp) return Status::kOk;  // underflow: zero
  out->neg = neg;
  out->exp = exp;
  out->n = keep;
  for (int i = 0; i < keep; ++i) out->d[i] = static_cast<uint8_t>(src[i]);
  return Status::kOk;
}

namespace {

int CompareMagnitude(const Dec& a, const Dec& b) {
  // The exp of a zero carries no meaning, so zeros are settled before exponents are compared.
  if (a.n == 0 || b.n == 0) return (a.n != 0) - (b.n != 0);
  if (a.exp != b.exp) return a.exp < b.exp ? -1 : 1;
  int m = a.n < b.n ? a.n : b.n;
  for (int i = 0; i < m; ++i)
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  // With an equal common prefix the longer number is larger, because a normalized value ends in a
  // non-zero digit: 1.5 (1, 50) is above 1 (1).
  return (a.n > b.n) - (a.n < b.n);
}

// |big| + |small| or |big| - |small| (|big| >= |small|), exact to well past the rounding digit.
Status AddMagnitudes(const Dec& big, const Dec& small, bool subtract, bool neg, Dec* out) {
  constexpr int kWindow = 46;  // slot 0 takes a carry; 20 digits kept, rounding digit and a margin below
  int w[kWindow] = {};
  for (int i = 0; i < big.n; ++i) w[1 + i] = big.d[i];
  int shift = big.exp - small.exp;
  bool tail = false;
  for (int j = 0; j < small.n; ++j) {
    // The exponent gap is the offset between the operands. For 100 + 1 the gap is 2 - 1 = 1, so
    // the 1 lands one slot to the right of the other 1.
    int pos = 1 + shift + j;
    if (pos >= kWindow) {
      tail = true;
      break;
    }
    w[pos] += subtract ? -small.d[j] : small.d[j];
  }
  // A dropped tail of the smaller operand only matters for a subtraction: it borrows one unit at the bottom.
  if (tail && subtract) w[kWindow - 1] -= 1;
  // One pass from the bottom is enough: a slot holds at most 198 plus a carry, or at least -99
  // minus a borrow, so a single 100 brings it back into 0..99.
  for (int i = kWindow - 1; i > 0; --i) {
    if (w[i] >= 100) {
      w[i] -= 100;
      w[i - 1] += 1;
    } else if (w[i] < 0) {
      w[i] += 100;
      w[i - 1] -= 1;
    }
  }
  // Slot 0 sits one position above the first digit of big, hence exp + 1; when it stays zero,
  // Normalize drops it and takes the 1 back.
  return Normalize(neg, big.exp + 1, w, kWindow, out);
}

// Big integers as base-100 digit arrays, most significant first, for the long divisions of Div and Mod.
constexpr int kLongMax = 400;

// r (len digits) -= q * b (len digits, right-aligned); false (r untouched) when the result would be negative.
bool TrySubtract(int* r, const int* b, int len, int q) {
  // The difference is built in a copy so that a failed attempt leaves r as it was.
  int tmp[kLongMax];
  int borrow = 0;
  for (int i = len - 1; i >= 0; --i) {
    int v = r[i] - q * b[i] - borrow;
    borrow = 0;
    if (v < 0) {
      // The borrow is rounded up and can exceed 1 because of the factor q: v = -250 borrows 3 and
      // leaves 50.
      borrow = (-v + 99) / 100;
      v += borrow * 100;
    }
    tmp[i] = v;
  }
  if (borrow != 0) return false;
  memcpy(r, tmp, sizeof(int) * len);
  return true;
}

// Divides the integer `a` (na digits) by `b` (nb digits, leading digit non-zero): the quotient digits go to
// q (one per digit of a, leading zeros included) unless q is null; the remainder stays in rem (nb + 1 digits).
void LongDivide(const int* a, int na, const int* b, int nb, int* q, int* rem) {
  int len = nb + 1;
  int bx[kLongMax];
  bx[0] = 0;
  for (int i = 0; i < nb; ++i) bx[i + 1] = b[i];
  for (int i = 0; i < len; ++i) rem[i] = 0;
  int bt = b[0] * 100 + (nb > 1 ? b[1] : 0);
  for (int k = 0; k < na; ++k) {
    // Before the shift the remainder is below b, so its top slot is zero and nothing is lost;
    // afterwards it is below 100 * b and fits nb + 1 digits.
    memmove(rem, rem + 1, sizeof(int) * (len - 1));
    rem[len - 1] = a[k];
    int rt = rem[0] * 10000 + rem[1] * 100 + (len > 2 ? rem[2] : 0);
    // The estimate ignores the lower digits of b and may be too large. For remainder 1,0,0,0 and b
    // = 1,1,99 it is 10000 / 101 = 99, but 99 * 10199 exceeds 1000000, so the loop below settles
    // on 98.
    int qd = rt / bt;
    if (qd > 99) qd = 99;
    while (qd > 0 && !TrySubtract(rem, bx, len, qd)) --qd;
    while (qd < 99 && TrySubtract(rem, bx, len, 1)) ++qd;  // an estimate one short
    if (q != nullptr) q[k] = qd;
  }
}

}  // namespace

int Compare(const Dec& a, const Dec& b) {
  // Sign classes -1, 0 and 1 decide first, and magnitudes matter only within the same class.
  int sa = a.n == 0 ? 0 : (a.neg ? -1 : 1);
  int sb = b.n == 0 ? 0 : (b.neg ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (sa == 0) return 0;
  int m = CompareMagnitude(a, b);
  return sa > 0 ? m : -m;
}

Status Add(const Dec& a, const Dec& b, Dec* out) {
  if (a.n == 0) {
    *out = b;
    return Status::kOk;
  }
  if (b.n == 0) {
    *out = a;
    return Status::kOk;
  }
  if (a.neg == b.neg) {
    // For equal signs only the exponents need ordering, to keep the shift in AddMagnitudes
    // non-negative; no slot can go below zero here.
    const Dec& big = a.exp >= b.exp ? a : b;
    const Dec& small = a.exp >= b.exp ? b : a;
    return AddMagnitudes(big, small, false, a.neg, out);
  }
  // Opposite signs need the full comparison: subtracting the larger magnitude from the smaller
  // would leave a borrow in the top slot.
  int c = CompareMagnitude(a, b);
  if (c == 0) {
    *out = Dec{};
    return Status::kOk;
  }
  const Dec& big = c > 0 ? a : b;
  const Dec& small = c > 0 ? b : a;
  return AddMagnitudes(big, small, true, big.neg, out);
}

Status Sub(const Dec& a, const Dec& b, Dec* out) { return Add(a, Neg(b), out); }

Dec Neg(const Dec& a) {
  Dec r = a;
  // Zero keeps neg false, so there is a single form of zero.
  if (r.n != 0) r.neg = !r.neg;
  return r;
}

Status Mul(const Dec& a, const Dec& b, Dec* out) {
  if (a.n == 0 || b.n == 0) {
    *out = Dec{};
    return Status::kOk;
  }
  int w[2 * kMaxDigits] = {};
  // The product of digits i and j belongs at i + j + 1, which leaves slot 0 for the final carry. A
  // column sums to at most 20 * 99 * 99 = 196020, so carries can wait until the next loop.
  for (int i = 0; i < a.n; ++i)
    for (int j = 0; j < b.n; ++j) w[i + j + 1] += a.d[i] * b.d[j];
  for (int i = a.n + b.n - 1; i > 0; --i) {
    w[i - 1] += w[i] / 100;
    w[i] %= 100;
  }
  return Normalize(a.neg != b.neg, a.exp + b.exp, w, a.n + b.n, out);
}

Status Div(const Dec& a, const Dec& b, Dec* out) {
  if (b.n == 0) return Status::kDivideByZero;
  if (a.n == 0) {
    *out = Dec{};
    return Status::kOk;
  }
  // a = A * 100^(a.exp - a.n), b = B * 100^(b.exp - b.n); pad A so that the quotient has 22 digits or more.
  int pad = b.n - a.n + kMaxDigits + 2;
  if (pad < 0) pad = 0;
  int na = a.n + pad;
  int ad[kLongMax] = {};
  int bd[kMaxDigits];
  for (int i = 0; i < a.n; ++i) ad[i] = a.d[i];
  for (int i = 0; i < b.n; ++i) bd[i] = b.d[i];
  int q[kLongMax];
  int rem[kMaxDigits + 1];
  LongDivide(ad, na, bd, b.n, q, rem);
  // The quotient integer Q (na digits) stands for Q * 100^((a.exp - a.n) - (b.exp - b.n) - pad).
  int exp = na + (a.exp - a.n) - (b.exp - b.n) - pad;
  return Normalize(a.neg != b.neg, exp, q, na, out);
}

Status Mod(const Dec& a, const Dec& b, Dec* out) {
  if (b.n == 0) return Status::kDivideByZero;
  // When |a| is below |b| the quotient truncates to zero, so a itself is the remainder.
  if (a.n == 0 || CompareMagnitude(a, b) < 0) {
    *out = a;
    return Status::kOk;
  }
  // Both as integers over their common lowest base-100 position.
  int low_a = a.exp - a.n, low_b = b.exp - b.n;
  // For 1000 mod 7, 1000 is digit 10 with low 1 and 7 has low 0. Over low 0 they become 10,0 and
  // 7, and the remainder 0,6 is normalized to 6.
  int low = low_a < low_b ? low_a : low_b;
  int na = a.exp - low, nb = b.exp - low;
  // With exponents in range, the longest case is 63 - (-64 - 20) = 147 digits.
  if (na > kLongMax - 2 || nb > kLongMax - 2) return Status::kInvalid;
  int ad[kLongMax] = {}, bd[kLongMax] = {};
  for (int i = 0; i < a.n; ++i) ad[i] = a.d[i];
  for (int i = 0; i < b.n; ++i) bd[i] = b.d[i];
  int rem[kLongMax];
  LongDivide(ad, na, bd, nb, nullptr, rem);
  return Normalize(a.neg, low + nb + 1, rem, nb + 1, out);
}

void ToDecimal(const Dec& a, std::string* digits, int* point) {
  digits->clear();
  *point = 0;
  if (a.n == 0) return;
  char buf[2 * kMaxDigits];
  int k = 0;
  for (int i = 0; i < a.n; ++i) {
    buf[k++] = static_cast<char>('0' + a.d[i] / 10);
    buf[k++] = static_cast<char>('0' + a.d[i] % 10);
  }
  // A first base-100 digit below 10 yields a leading '0' to skip: 7.5 is stored as 7, 50, gives
  // "0750", and comes out as "75" with point 1.
  int start = buf[0] == '0' ? 1 : 0;
  int end = k;
  while (end > start && buf[end - 1] == '0') --end;
  digits->assign(buf + start, end - start);
  *point = 2 * a.exp - start;
}

Status FromDecimal(bool neg, const char* digits, int count, int point, Dec* out) {
  // value = 0.DIGITS x 10^point; align to base 100 with an even decimal exponent.
  int lead = (point % 2 != 0) ? 1 : 0;  // a leading zero digit makes the exponent even
  int exp10 = point + lead;
  int total = count + lead;
  int pairs = (total + 1) / 2;
  if (pairs > 2 * kLongMax) pairs = 2 * kLongMax;
  int w[2 * kLongMax];
  for (int i = 0; i < pairs; ++i) {
    int hi_idx = 2 * i - lead, lo_idx = 2 * i + 1 - lead;
    // Index -1 is the added leading zero, and an index past the end pads an odd last digit. "75"
    // with point 1 becomes the pairs 07 and 50 with exponent 1.
    int hi = (hi_idx >= 0 && hi_idx < count) ? digits[hi_idx] - '0' : 0;
    int lo = (lo_idx >= 0 && lo_idx < count) ? digits[lo_idx] - '0' : 0;
    w[i] = hi * 10 + lo;
  }
  return Normalize(neg, exp10 / 2, w, pairs, out);
}

Status Shift(const Dec& a, int places, Dec* out) {
  if (a.n == 0) {
    *out = a;
    return Status::kOk;
  }
  // Two decimal places are one base-100 position, so an even shift touches just the exponent,
  // while Normalize still checks its range.
  if (places % 2 == 0) {
    int e = a.exp + places / 2;
    int d[kMaxDigits];
    for (int i = 0; i < a.n; ++i) d[i] = a.d[i];
    return Normalize(a.neg, e, d, a.n, out);
  }
  // An odd shift regroups the digit pairs, and 40 decimal digits can then need 21 pairs, in which
  // case the result is rounded.
  std::string digits;
  int point;
  ToDecimal(a, &digits, &point);
  return FromDecimal(a.neg, digits.data(), static_cast<int>(digits.size()), point + places, out);
}

Dec Trunc(const Dec& a, int places) {
  std::string digits;
  int point;
  ToDecimal(a, &digits, &point);
  // For 123.456 with places 1, point is 3 and keep is 4, leaving "1234", that is 123.4. Negative
  // places cut to the left of the decimal point.
  int keep = point + places;  // digits before the cut
  if (keep <= 0) return Dec{};
  if (keep >= static_cast<int>(digits.size())) return a;
  Dec r;
  FromDecimal(a.neg, digits.data(), keep, point, &r);
  return r;
}

Dec Round(const Dec& a, int places) {
  std::string digits;
  int point;
  ToDecimal(a, &digits, &point);
  int keep = point + places;
  // This test must come before digits[keep] is read; it also covers a value that already ends at
  // or before the cut.
  if (keep >= static_cast<int>(digits.size())) return a;
  if (keep < 0) return Dec{};
  bool up = digits[keep] >= '5';
  Dec r;
  // No digit survives the cut, so the result is zero or one unit of the last kept place: 0.7 to 0
  // places gives 1.
  if (keep == 0) {
    if (!up) return Dec{};
    const char one = '1';
    FromDecimal(a.neg, &one, 1, point + 1, &r);
    return r;
  }
  FromDecimal(a.neg, digits.data(), keep, point, &r);
  // Rounding up adds one unit with the sign of a, which moves away from zero: 2.45 to 1 place is
  // cut to 2.4, then 0.1 is added.
  if (up) {
    Dec unit;
    const char one = '1';
    FromDecimal(a.neg, &one, 1, -places + 1, &unit);
    Dec sum;
    if (Add(r, unit, &sum) == Status::kOk) r = sum;
  }
  return r;
}

Dec FromUInt64(uint64_t v) {
  // A 64-bit value needs at most 10 base-100 digits. They come out lowest first and are reversed
  // below.
  int tmp[12];
  int k = 0;
  while (v != 0) {
    tmp[k++] = static_cast<int>(v % 100);
    v /= 100;
  }
  int d[12];
  for (int i = 0; i < k; ++i) d[i] = tmp[k - 1 - i];
  Dec r;
  Normalize(false, k, d, k, &r);
  return r;
}

Dec FromInt64(int64_t v) {
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 does not fit
  // int64_t.
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  Dec r = FromUInt64(m);
  if (v < 0) r.neg = true;
  return r;
}

namespace {
// Integral magnitude; false when it exceeds 2^64 - 1.
bool IntegralMagnitude(const Dec& a, uint64_t* out) {
  *out = 0;
  if (a.n == 0 || a.exp <= 0) return true;
  // An exponent of 11 means at least 100^10 = 10^20, beyond 2^64.
  if (a.exp > 10) return false;
  unsigned __int128 m = 0;
  // Positions past the stored digits count as zeros, and digits past exp are the fraction, which
  // is left out.
  for (int i = 0; i < a.exp; ++i) m = m * 100 + (i < a.n ? a.d[i] : 0);
  if (m > static_cast<unsigned __int128>(UINT64_MAX)) return false;
  *out = static_cast<uint64_t>(m);
  return true;
}
}  // namespace

Status ToInt64(const Dec& a, int64_t* out) {
  uint64_t m;
  if (!IntegralMagnitude(a, &m)) return Status::kOverflow;
  if (a.neg) {
    // The negative side reaches one further than the positive side, to 2^63.
    if (m > static_cast<uint64_t>(INT64_MAX) + 1) return Status::kOverflow;
    *out = static_cast<int64_t>(0 - m);
  } else {
    if (m > static_cast<uint64_t>(INT64_MAX)) return Status::kOverflow;
    *out = static_cast<int64_t>(m);
  }
  return Status::kOk;
}

Status ToUInt64(const Dec& a, uint64_t* out) {
  uint64_t m;
  if (!IntegralMagnitude(a, &m)) return Status::kOverflow;
  // A value such as -0.5 truncates to 0 and is accepted.
  if (a.neg && m != 0) return Status::kInvalid;
  *out = m;
  return Status::kOk;
}

Status FromDouble(double v, Dec* out) {
  if (!std::isfinite(v)) return Status::kInvalid;
  char buf[64];
  // Seventeen significant digits are enough to identify any double, so the last try reads back
  // exactly; 0.1 already succeeds with 15.
  for (int prec = 15; prec <= 17; ++prec) {
    snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
    if (strtod(buf, nullptr) == v) break;
  }
  return ParseFree(buf, '.', out);
}

double ToDouble(const Dec& a) {
  if (a.n == 0) return 0.0;
  std::string digits;
  int point;
  ToDecimal(a, &digits, &point);
  char buf[96];
  snprintf(buf, sizeof buf, "%s0.%se%d", a.neg ? "-" : "", digits.c_str(), point);
  return strtod(buf, nullptr);
}

std::string ToTextMinimum(const Dec& a, char dc) {
  if (a.n == 0) return "0";
  std::string digits;
  int point;
  ToDecimal(a, &digits, &point);
  int nd = static_cast<int>(digits.size());
  std::string s;
  if (a.neg) s += '-';
  // All digits lie before the decimal point, so the gap is filled with zeros: "12" with point 4
  // gives 1200.
  if (point >= nd) {
    s += digits;
    s.append(point - nd, '0');
  } else if (point > 0) {
    s.append(digits, 0, point);
    s += dc;
    s.append(digits, point, std::string::npos);
  } else {
    s += dc;
    s.append(-point, '0');
    s += digits;
  }
  if (s.size() <= 64) return s;
  // Scientific form: d.ddddE+nn
  std::string e;
  if (a.neg) e += '-';
  e += digits[0];
  if (nd > 1) {
    e += dc;
    e.append(digits, 1, std::string::npos);
  }
  char tail[16];
  // Moving the point behind the first digit lowers the exponent by one: digits "1" with point 101
  // print as 1E+100.
  int x = point - 1;
  snprintf(tail, sizeof tail, "E%c%02d", x < 0 ? '-' : '+', x < 0 ? -x : x);
  e += tail;
  return e;
}

Status ParseFree(const std::string& text, char dc, Dec* out) {
  size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  while (n > i && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  char digits[2 * kLongMax];
  int nd = 0, point = 0;
  bool seen_digit = false, seen_point = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      seen_digit = true;
      // Leading zeros are not stored, but those after the decimal character still lower the
      // exponent: "0.05" ends with digit 5 and point -1.
      if (nd == 0 && c == '0') {
        if (seen_point) --point;
        continue;
      }
      // Digits beyond the buffer are dropped while point keeps counting them, so the size of the
      // number stays right.
      if (nd < static_cast<int>(sizeof digits)) digits[nd++] = c;
      if (!seen_point) ++point;
    } else if (c == dc && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!seen_digit) return Status::kInvalid;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) eneg = text[i++] == '-';
    if (i >= n) return Status::kInvalid;
    long x = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      x = x * 10 + (text[i] - '0');
      if (x > 100000) return Status::kOverflow;
    }
    point += eneg ? -static_cast<int>(x) : static_cast<int>(x);
  }
  if (i != n) return Status::kInvalid;
  while (nd > 0 && digits[nd - 1] == '0') --nd;
  if (nd == 0) {
    *out = Dec{};
    return Status::kOk;
  }
  // These two limits reject what is clearly out of range before digits are paired; Normalize
  // decides the cases near the edge, such as point 127, which becomes exponent 64.
  if (point > 2 * (kMaxExp + 1)) return Status::kOverflow;
  if (point < 2 * kMinExp - 2) {
    *out = Dec{};
    return Status::kOk;
  }
  return FromDecimal(neg, digits, nd, point, out);
}

}  // namespace platform::oci::num
