// External data types <-> stored values.
#include "platform/oci/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/oci/number_core.h"
#include "platform/oci/temporal.h"

namespace platform::oci {

namespace {

// The bounds test runs before the characters are touched, so a caller may pass a position beyond
// the end and simply get false. *out is written only on success: "07" gives 0 * 10 + 7 = 7.
bool Parse2(const std::string& t, size_t at, int* out) {
  if (at + 2 > t.size() || !isdigit((unsigned char)t[at]) || !isdigit((unsigned char)t[at + 1])) return false;
  *out = (t[at] - '0') * 10 + (t[at + 1] - '0');
  return true;
}

// 'YYYY-MM-DD[ HH:MI:SS[.f...]][ +hh:mm]' (also 'T' between date and time).
bool ParseStamp(const std::string& t, int* y, int* mo, int* d, int* h, int* mi, int* s, uint32_t* ns, int* tz,
                bool* has_tz) {
  // i is the read position and moves on only once a part has matched. Outputs may be partly filled
  // when the result is false, so callers use them only after true.
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && t[i] == '-') neg = true, ++i;
  size_t ys = i;
  while (i < t.size() && isdigit((unsigned char)t[i])) ++i;
  // The year takes one to four digits and must be followed by '-', which also keeps atoi far from
  // overflow. A '-' in front was consumed above as the sign, so "-0044-03-15" gives -44.
  if (i == ys || i - ys > 4 || i >= t.size() || t[i] != '-') return false;
  *y = atoi(t.substr(ys, i - ys).c_str()) * (neg ? -1 : 1);
  if (!Parse2(t, i + 1, mo) || i + 3 >= t.size() || t[i + 3] != '-' || !Parse2(t, i + 4, d)) return false;
  // i stood on the '-' after the year, with the month at i + 1, the second '-' at i + 3 and the
  // day at i + 4. In "2024-03-15 10:20:30" it moves from 4 to 10, the blank before the time.
  i += 6;
  *h = *mi = *s = 0;
  *ns = 0;
  *tz = 0;
  *has_tz = false;
  if (i < t.size() && (t[i] == ' ' || t[i] == 'T')) {
    if (!Parse2(t, i + 1, h) || i + 3 >= t.size() || t[i + 3] != ':' || !Parse2(t, i + 4, mi)) return false;
    i += 6;
    // Seconds are optional: "10:20" leaves *s at the 0 set above.
    if (i < t.size() && t[i] == ':') {
      if (!Parse2(t, i + 1, s)) return false;
      i += 3;
    }
    if (i < t.size() && t[i] == '.') {
      ++i;
      uint32_t f = 0;
      int digits = 0;
      while (i < t.size() && isdigit((unsigned char)t[i])) {
        // Nine digits fill the nanoseconds and further ones are skipped without rounding, so f
        // stays within 32 bits. For ".5" f is 5 after one digit, and the padding loop multiplies
        // by ten eight times to reach 500000000.
        if (digits < 9) f = f * 10 + (t[i] - '0'), ++digits;
        ++i;
      }
      while (digits++ < 9) f *= 10;
      *ns = f;
    }
    while (i < t.size() && t[i] == ' ') ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      // The sign covers hours and minutes together, so "-05:30" gives (5 * 60 + 30) * -1 = -330.
      // has_tz lets WriteSlot tell a missing offset from an explicit +00:00, as both leave *tz at
      // 0.
      int zh = 0, zm = 0;
      if (!Parse2(t, i + 1, &zh)) return false;
      if (i + 3 < t.size() && t[i + 3] == ':') Parse2(t, i + 4, &zm);
      *tz = (zh * 60 + zm) * (t[i] == '-' ? -1 : 1);
      *has_tz = true;
    }
  }
  return *mo >= 1 && *mo <= 12 && *d >= 1 && *d <= 31 && *h < 24 && *mi < 60 && *s < 60;
}

sword Invalid(OCIError* errhp) { return Fail(Sink(errhp), 1722, "invalid number"); }

// NULLs and blobs have no decimal form and give false, which WriteSlot reports as error 1722. Text
// is parsed with '.' as the decimal point. *d is meaningful only when the result is true.
bool ToDec(const SqlVal& v, num::Dec* d) {
  switch (v.kind) {
    case SqlVal::kInt:
      *d = num::FromInt64(v.i);
      return true;
    case SqlVal::kReal:
      return num::FromDouble(v.d, d) == num::Status::kOk;
    case SqlVal::kText:
      return num::ParseFree(v.s, '.', d) == num::Status::kOk;
    default:
      return false;
  }
}

// Plain decimal text with a leading zero ("-0.125", "12345678901234567890123"), which SQLite also reads as a
// number where a statement computes with it.
std::string PlainText(const num::Dec& d) {
  // The value is read as 0.DIGITS times ten to the power of point. With digits "125", point 0
  // gives "0.125", point -2 gives "0.00125", point 1 gives "1.25" and point 5 gives "12500".
  std::string digits;
  int point = 0;
  num::ToDecimal(d, &digits, &point);
  if (digits.empty()) return "0";
  // Beyond 130 places either way the text-minimum form is used instead, which bounds the run of
  // zeros the code below can add.
  if (point > 130 || point < -130) return num::ToTextMinimum(d, '.');
  std::string s = d.neg ? "-" : "";
  int n = static_cast<int>(digits.size());
  if (point <= 0)
    s += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  else if (point >= n)
    s += digits + std::string(static_cast<size_t>(point - n), '0');
  else
    s += digits.substr(0, point) + "." + digits.substr(point);
  return s;
}

// A bound number: an integer when integral within 64 bits, a double when one holds it exactly within the 15
// digits SQLite keeps when it turns a double into text, else its exact decimal text.
SqlVal FromDec(const num::Dec& d) {
  SqlVal v;
  int64_t i = 0;
  // A number is integral when cutting off its fraction changes nothing. One too large for 64 bits
  // passes that test but fails ToInt64, and goes on to the forms below.
  if (num::Compare(num::Trunc(d, 0), d) == 0 && num::ToInt64(d, &i) == num::Status::kOk) {
    v.kind = SqlVal::kInt;
    v.i = i;
    return v;
  }
  std::string digits;
  int point = 0;
  num::ToDecimal(d, &digits, &point);
  num::Dec back;
  double x = num::ToDouble(d);
  // The double is taken only if converting it back gives the same decimal. The digit limit comes
  // on top of that: 0.1234567890123456 has 16 digits and therefore stays text whatever the round
  // trip says.
  if (digits.size() <= 15 && num::FromDouble(x, &back) == num::Status::kOk && num::Compare(back, d) == 0) {
    v.kind = SqlVal::kReal;
    v.d = x;
    return v;
  }
  v.kind = SqlVal::kText;
  v.s = PlainText(d);
  return v;
}

// Two digits for each byte, high half first, so byte 0xAF becomes "AF". The loop variable must be
// unsigned: a negative char would index in front of the digit table.
std::string Hex(const std::string& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) s += digits[c >> 4], s += digits[c & 15];
  return s;
}

std::string StampText(const DateTime& dt) {
  char buf[80];
  // Fixed widths with leading zeros make stamps of the same type line up field by field, which
  // text comparison in the database depends on. The fraction is nanoseconds, so half a second
  // prints as .500000000.
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%09u", dt.year, dt.month, dt.day, dt.hour, dt.minute,
           dt.second, dt.fsec);
  std::string s = buf;
  // A plain TIMESTAMP has no zone; the other types carry their offset at the end, where ParseStamp
  // looks for it.
  if (dt.type != OCI_DTYPE_TIMESTAMP) s += " " + OffsetText(dt.tz_minutes);
  return s;
}

// Copies text into a character buffer of the slot's type; returns whether it was cut.
bool PutChars(const Slot& s, const std::string& t) {
  auto* out = static_cast<char*>(s.valuep);
  // A negative size counts as no room at all; converted directly, it would become a huge capacity.
  size_t cap = s.value_sz < 0 ? 0 : static_cast<size_t>(s.value_sz);
  bool cut = false;
  size_t n = t.size();
  if (s.dty == SQLT_STR) {
    // Without even a byte for the terminator nothing is written, and only an empty text counts as
    // uncut.
    if (cap == 0) return !t.empty();
    // One byte is kept back for the terminator: with 5 bytes, "HELLO" is stored as "HELL" plus the
    // null and reported as cut.
    if (n > cap - 1) n = cap - 1, cut = true;
    memcpy(out, t.data(), n);
    out[n] = '\0';
  } else if (s.dty == SQLT_AFC) {
    if (n > cap) n = cap, cut = true;
    memcpy(out, t.data(), n);
    // Fixed-length text fills the whole buffer, and the length reported is the buffer's: "AB" in 5
    // bytes becomes "AB" and three blanks with length 5.
    memset(out + n, ' ', cap - n);
    if (s.len) *s.len = static_cast<ub2>(cap);
    if (s.ind) *s.ind = cut ? static_cast<sb2>(std::min<size_t>(t.size(), 32767)) : 0;
    return cut;
  } else {
    if (n > cap) n = cap, cut = true;
    memcpy(out, t.data(), n);
  }
  if (s.len) *s.len = static_cast<ub2>(n);
  // When text was cut, the indicator carries its full length so that the caller can see how much
  // room was needed. It is a signed 16-bit field, hence the limit of 32767.
  if (s.ind) *s.ind = cut ? static_cast<sb2>(std::min<size_t>(t.size(), 32767)) : 0;
  return cut;
}

}  // namespace

// Only the start of the type is compared, without regard to case, so a precision behind it, as in
// NUMBER_TEXT(10,2), does not matter.
bool IsNumberColumn(const char* declared_type) {
  if (declared_type == nullptr) return false;
  for (const char* base : {"NUMBER_TEXT", "DECIMAL_TEXT", "NUMERIC_TEXT", "FLOAT_TEXT", "WHOLE_TEXT"})
    if (strncasecmp(declared_type, base, strlen(base)) == 0) return true;
  return false;
}

// SQLite calls this as a collation, with lengths instead of terminators, hence the copies. "10"
// sorts after "9", and "1.0" equals "1". Indexes are built in this order, so changing it would
// leave existing ones inconsistent.
int CompareNumberTexts(void*, int n1, const void* s1, int n2, const void* s2) {
  std::string a(static_cast<const char*>(s1), static_cast<size_t>(n1));
  std::string b(static_cast<const char*>(s2), static_cast<size_t>(n2));
  num::Dec da, db;
  bool na = num::ParseFree(a, '.', &da) == num::Status::kOk;
  bool nb = num::ParseFree(b, '.', &db) == num::Status::kOk;
  if (na && nb) return num::Compare(da, db);
  if (na != nb) return na ? -1 : 1;  // text that is no number sorts after every number
  return a.compare(b);
}

// Only trailing blanks are dropped, so leading and inner ones still count. The common part is
// compared as bytes; when it is equal the shorter text sorts first, and "AB" equals "AB  ". As
// with the number collation, existing indexes depend on this order.
int CompareBlankPadded(void*, int n1, const void* s1, int n2, const void* s2) {
  const auto* a = static_cast<const char*>(s1);
  const auto* b = static_cast<const char*>(s2);
  while (n1 > 0 && a[n1 - 1] == ' ') --n1;
  while (n2 > 0 && b[n2 - 1] == ' ') --n2;
  const int c = memcmp(a, b, static_cast<size_t>(std::min(n1, n2)));
  if (c != 0) return c;
  return n1 < n2 ? -1 : n1 > n2 ? 1 : 0;
}

SqlVal CharColumnValue(const char* declared_type, const SqlVal& stored) {
  if (declared_type == nullptr || stored.kind != SqlVal::kText) return stored;
  // The match is anchored at the start and includes the bracket, so VARCHAR2(10) is not taken for
  // a CHAR.
  const bool nchar = strncasecmp(declared_type, "NCHAR(", 6) == 0;
  if (!nchar && strncasecmp(declared_type, "CHAR(", 5) != 0) return stored;
  const char* p = declared_type + (nchar ? 6 : 5);
  char* end = nullptr;
  // strtol stops at the first character that is no digit, and end is then used to look for the
  // character-semantics mark: CHAR(10,1) gives n = 10 with end at ",1".
  const long n = strtol(p, &end, 10);
  if (end == p || n <= 0 || n > 2000) return stored;
  const bool chars = nchar || (end != nullptr && strncmp(end, ",1", 2) == 0);
  size_t have = stored.s.size();
  if (chars) {
    have = 0;
    // Characters are counted in UTF-8 by skipping continuation bytes, those of the form 10xxxxxx.
    // A single "é" is two bytes but one character, so CHAR(5) adds three blanks to it and
    // CHAR(5,1) adds four.
    for (char ch : stored.s) have += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }
  // Values that already fill the column are returned here, which also keeps the unsigned
  // subtraction below from wrapping.
  if (have >= static_cast<size_t>(n)) return stored;
  SqlVal v = stored;
  v.s.append(static_cast<size_t>(n) - have, ' ');
  return v;
}

// Uses the same integer test as FromDec, but a fraction stays text and is not turned into a
// double, so no digit is lost. "12.00" becomes the integer 12; text that is no number comes back
// unchanged.
SqlVal NumberColumnValue(const SqlVal& stored) {
  if (stored.kind != SqlVal::kText) return stored;
  num::Dec d;
  if (num::ParseFree(stored.s, '.', &d) != num::Status::kOk) return stored;
  SqlVal v;
  int64_t i = 0;
  if (num::Compare(num::Trunc(d, 0), d) == 0 && num::ToInt64(d, &i) == num::Status::kOk) {
    v.kind = SqlVal::kInt;
    v.i = i;
  } else {
    v.kind = SqlVal::kText;
    v.s = num::ToTextMinimum(d, '.');
  }
  return v;
}

SqlVal SqlVal::Of(sqlite3_value* v) {
  SqlVal r;
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      r.kind = kInt, r.i = sqlite3_value_int64(v);
      break;
    case SQLITE_FLOAT:
      r.kind = kReal, r.d = sqlite3_value_double(v);
      break;
    case SQLITE_TEXT:
      r.kind = kText;
      r.s.assign(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
      break;
    case SQLITE_BLOB: {
      r.kind = kBlob;
      const void* p = sqlite3_value_blob(v);
      int n = sqlite3_value_bytes(v);
      // SQLite gives a null pointer for a blob of length zero. The kind is already set, so such a
      // value remains an empty blob and does not turn into NULL.
      if (p != nullptr) r.s.assign(static_cast<const char*>(p), n);
      break;
    }
    default:
      break;
  }
  return r;
}

SqlVal SqlVal::Column(sqlite3_stmt* st, int col) { return Of(sqlite3_column_value(st, col)); }

void SqlVal::BindTo(sqlite3_stmt* st, int index) const {
  switch (kind) {
    case kNull:
      sqlite3_bind_null(st, index);
      break;
    case kInt:
      sqlite3_bind_int64(st, index, i);
      break;
    case kReal:
      sqlite3_bind_double(st, index, d);
      break;
    case kText:
      // SQLITE_TRANSIENT makes SQLite take its own copy, so this object may be changed or
      // destroyed before the statement runs. data() is not null even for an empty string, so empty
      // text binds as empty text and not as NULL.
      sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    case kBlob:
      sqlite3_bind_blob(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
  }
}

// For these types valuep points to a pointer to the descriptor, and Element steps through the
// array by pointer size instead of value_sz.
bool Slot::Descriptor() const {
  switch (dty) {
    case SQLT_CLOB:
    case SQLT_BLOB:
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
      return true;
    default:
      return false;
  }
}

// Moves every array pointer to element i and leaves null ones null. With value_sz 10, element 3
// starts 30 bytes in. Nothing here knows the array's length, so the caller must keep i within it.
Slot Slot::Element(ub4 i) const {
  Slot e = *this;
  if (Descriptor())
    e.valuep = valuep ? static_cast<void**>(valuep) + i : nullptr;
  else
    e.valuep = valuep ? static_cast<char*>(valuep) + static_cast<size_t>(i) * (value_sz < 0 ? 0 : value_sz) : nullptr;
  if (ind) e.ind = ind + i;
  if (len) e.len = len + i;
  if (rcode) e.rcode = rcode + i;
  return e;
}

std::string DateText(const unsigned char* b) {
  // Century and year are each stored plus 100: bytes 120 and 124 give 20 * 100 + 24 = 2024. Hours,
  // minutes and seconds are stored plus one, so midnight is 1, 1, 1.
  int year = (b[0] - 100) * 100 + (b[1] - 100);
  char buf[40];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, b[2], b[3], b[4] - 1, b[5] - 1, b[6] - 1);
  return buf;
}

bool DateBytes(const std::string& text, unsigned char* b) {
  int y, mo, d, h, mi, s, tz;
  uint32_t ns;
  bool has_tz;
  // b is left untouched when the text does not parse. A fraction or offset in the text is accepted
  // but dropped, as the seven bytes have no place for either.
  if (!ParseStamp(text, &y, &mo, &d, &h, &mi, &s, &ns, &tz, &has_tz)) return false;
  // Years before zero round down, so that yy stays between 0 and 99. For -44 the century is -1 and
  // yy is 56, from which DateText computes -100 + 56 = -44 again.
  int c = y >= 0 ? y / 100 : -((-y + 99) / 100);
  int yy = y - c * 100;
  b[0] = static_cast<unsigned char>(c + 100);
  b[1] = static_cast<unsigned char>(yy + 100);
  b[2] = static_cast<unsigned char>(mo);
  b[3] = static_cast<unsigned char>(d);
  b[4] = static_cast<unsigned char>(h + 1);
  b[5] = static_cast<unsigned char>(mi + 1);
  b[6] = static_cast<unsigned char>(s + 1);
  return true;
}

std::string NumberText(const SqlVal& v) {
  if (v.kind == SqlVal::kInt) return std::to_string(v.i);
  if (v.kind == SqlVal::kReal) {
    num::Dec d;
    if (num::FromDouble(v.d, &d) == num::Status::kOk) return num::ToTextMinimum(d, '.');
    char buf[40];
    // Reached when the double has no decimal counterpart in num. Seventeen significant digits are
    // enough to identify any finite double.
    snprintf(buf, sizeof buf, "%.17g", v.d);
    return buf;
  }
  return v.s;
}

sword ReadSlot(const Slot& s, Env* env, OCIError* errhp, SqlVal* out) {
  *out = SqlVal();
  // *out is already NULL here, so an indicator of -1 or a missing buffer needs no more work and
  // the value is not looked at.
  if (s.ind != nullptr && *s.ind == -1) return OCI_SUCCESS;
  if (s.valuep == nullptr) return OCI_SUCCESS;
  const char* p = static_cast<const char*>(s.valuep);
  // The length array wins over the buffer size. Types with their own length or terminator, such as
  // SQLT_STR, SQLT_LVC and SQLT_VNU, do not use n.
  size_t n = s.len != nullptr ? *s.len : static_cast<size_t>(s.value_sz < 0 ? 0 : s.value_sz);
  switch (s.dty) {
    case SQLT_CHR: {
      std::string t(p, n);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      // Text that is empty once its trailing blanks are gone stays NULL, following Oracle's rule
      // that an empty string is NULL: "AB  " is read as "AB" and "   " as NULL.
      if (!t.empty()) out->kind = SqlVal::kText, out->s = t;
      return OCI_SUCCESS;
    }
    case SQLT_AFC:
    case SQLT_LNG:
      // LONG text as it is, blanks included: its length is the bind's value size (a length array of ub2 could
      // not tell more than 64 KiB).
      if (n > 0) out->kind = SqlVal::kText, out->s.assign(p, n);
      return OCI_SUCCESS;
    case SQLT_LVC: {
      // A four-byte length, then the text: the value size counts both.
      const size_t cap = static_cast<size_t>(s.value_sz < 0 ? 0 : s.value_sz);
      sb4 m = 0;
      // This test must come before the subtraction from cap, which would otherwise wrap. With a
      // value size of 10, the stored length may be at most 6.
      if (cap < sizeof m) return Fail(Sink(errhp), 3120, "two-task conversion routine: integer overflow");
      memcpy(&m, p, sizeof m);
      if (m < 0 || static_cast<size_t>(m) > cap - sizeof m)
        return Fail(Sink(errhp), 3120, "two-task conversion routine: integer overflow");
      if (m > 0) out->kind = SqlVal::kText, out->s.assign(p + sizeof m, static_cast<size_t>(m));
      return OCI_SUCCESS;
    }
    case SQLT_STR: {
      size_t cap = static_cast<size_t>(s.value_sz < 0 ? 0 : s.value_sz);
      // The search is limited to the declared size, so an unterminated value ends in an error and
      // not in a read past the buffer.
      const void* nul = memchr(p, 0, cap);
      if (nul == nullptr) return Fail(Sink(errhp), 1480, "trailing null missing from STR bind value");
      size_t m = static_cast<const char*>(nul) - p;
      if (m > 0) out->kind = SqlVal::kText, out->s.assign(p, m);
      return OCI_SUCCESS;
    }
    case SQLT_INT:
    case SQLT_UIN: {
      out->kind = SqlVal::kInt;
      bool u = s.dty == SQLT_UIN;
      switch (s.value_sz) {
        case 1:
          out->i = u ? *reinterpret_cast<const uint8_t*>(p) : *reinterpret_cast<const int8_t*>(p);
          break;
        case 2:
          out->i = u ? *reinterpret_cast<const uint16_t*>(p) : *reinterpret_cast<const int16_t*>(p);
          break;
        case 4:
          // Each branch widened on its own: a common unsigned type would turn -1 into 4294967295.
          out->i = u ? static_cast<int64_t>(*reinterpret_cast<const uint32_t*>(p))
                     : static_cast<int64_t>(*reinterpret_cast<const int32_t*>(p));
          break;
        case 8: {
          int64_t v;
          memcpy(&v, p, 8);
          // An unsigned value above the signed 64-bit range looks negative here. SQLite has no
          // integer type for it, so it goes on as the nearest double, and kind tells readers to
          // use d and not i.
          if (u && v < 0) out->kind = SqlVal::kReal, out->d = static_cast<double>(static_cast<uint64_t>(v));
          out->i = v;
          break;
        }
        default:
          return Fail(Sink(errhp), 3115, "unsupported network datatype or representation");
      }
      return OCI_SUCCESS;
    }
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE:
      out->kind = SqlVal::kReal;
      // The width of the buffer decides between float and double, whichever of the five type codes
      // was given. memcpy avoids any demand on the buffer's alignment.
      if (s.value_sz == 4) {
        float f;
        memcpy(&f, p, 4);
        out->d = f;
      } else if (s.value_sz == 8) {
        memcpy(&out->d, p, 8);
      } else {
        return Fail(Sink(errhp), 3115, "unsupported network datatype or representation");
      }
      return OCI_SUCCESS;
    case SQLT_NUM:
    case SQLT_VNU: {
      OCINumber on{};
      if (s.dty == SQLT_VNU) {
        // SQLT_VNU carries its length in the first byte, while SQLT_NUM has only the digits and
        // takes the length from n. Both are brought into the length-first layout that Decode
        // reads; 21 bytes are the most that fit behind the length byte.
        size_t m = static_cast<unsigned char>(p[0]);
        if (m == 0) return OCI_SUCCESS;  // a zero length is NULL
        if (m > 21) return Invalid(errhp);
        memcpy(on.OCINumberPart, p, m + 1);
      } else {
        if (n == 0) return OCI_SUCCESS;
        if (n > 21) return Invalid(errhp);
        on.OCINumberPart[0] = static_cast<unsigned char>(n);
        memcpy(on.OCINumberPart + 1, p, n);
      }
      num::Dec d;
      if (!num::Decode(on, &d)) return Invalid(errhp);
      *out = FromDec(d);
      return OCI_SUCCESS;
    }
    case SQLT_DAT: {
      const auto* b = reinterpret_cast<const unsigned char*>(p);
      out->kind = SqlVal::kText;
      out->s = DateText(b);
      return OCI_SUCCESS;
    }
    case SQLT_VBI: {
      uint16_t m;
      memcpy(&m, p, 2);
      out->kind = SqlVal::kBlob;
      out->s.assign(p + 2, m);
      return OCI_SUCCESS;
    }
    case SQLT_BIN:
      out->kind = SqlVal::kBlob;
      out->s.assign(p, n);
      return OCI_SUCCESS;
    case SQLT_CLOB:
    case SQLT_BLOB: {
      auto* lob = As<Lob>(*static_cast<void* const*>(s.valuep), OCI_DTYPE_LOB);
      if (lob == nullptr) return Fail(Sink(errhp), 22275, "invalid LOB locator specified");
      // A locator that was not given a value yet reads as NULL.
      if (!lob->initialised) return OCI_SUCCESS;
      out->kind = s.dty == SQLT_CLOB ? SqlVal::kText : SqlVal::kBlob;
      // An initialised LOB without data is an empty LOB, which is not NULL, a CLOB's as a BLOB's.
      out->s = lob->data;
      return OCI_SUCCESS;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
      DateTime* dt = AsDateTime(*static_cast<void* const*>(s.valuep));
      if (dt == nullptr) return OCI_INVALID_HANDLE;
      out->kind = SqlVal::kText;
      out->s = StampText(*dt);
      return OCI_SUCCESS;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
      auto* iv = static_cast<OCIInterval*>(*static_cast<void* const*>(s.valuep));
      OraText buf[64];
      size_t rl = 0;
      // Nine digits for the leading field and nine for the fraction of a second are the largest
      // precisions, so the text keeps all of the interval.
      sword rc = OCIIntervalToText(env, errhp, iv, 9, 9, buf, sizeof buf, &rl);
      if (rc != OCI_SUCCESS) return rc;
      out->kind = SqlVal::kText;
      out->s.assign(reinterpret_cast<char*>(buf), rl);
      return OCI_SUCCESS;
    }
    default:
      return Fail(Sink(errhp), 3115, "unsupported network datatype or representation");
  }
}

void MarkNationalLob(const Slot& s, const char* declared_type, const SqlVal& v) {
  if (s.dty != SQLT_CLOB || v.kind == SqlVal::kNull || s.valuep == nullptr) return;
  auto* lob = As<Lob>(*reinterpret_cast<void**>(s.valuep), OCI_DTYPE_LOB);
  if (lob == nullptr) return;
  // Only the beginning of the declared type is compared, ignoring case. A column without a
  // declared type gets the ordinary form.
  lob->form = declared_type != nullptr && strncasecmp(declared_type, "NCLOB", 5) == 0 ? SQLCS_NCHAR : SQLCS_IMPLICIT;
}

sword WriteSlot(const Slot& s, Env* env, OCIError* errhp, const SqlVal& v, bool* truncated) {
  *truncated = false;
  // A cut value still returns OCI_SUCCESS from this function: *truncated, the indicator and return
  // code 1406 are what report it. The return code is cleared first so that none from an earlier
  // row remains.
  if (s.rcode) *s.rcode = 0;
  if (v.kind == SqlVal::kNull) {
    if (s.ind == nullptr) return Fail(Sink(errhp), 1405, "fetched column value is NULL");
    *s.ind = -1;
    if (s.len) *s.len = 0;
    if (s.rcode) *s.rcode = 1405;
    // A caller that prints the buffer without checking the indicator then finds an empty string
    // and not the previous row's text.
    if (s.dty == SQLT_STR && s.valuep && s.value_sz > 0) static_cast<char*>(s.valuep)[0] = '\0';
    return OCI_SUCCESS;
  }
  if (s.ind) *s.ind = 0;
  if (s.valuep == nullptr) return OCI_SUCCESS;
  char* p = static_cast<char*>(s.valuep);
  switch (s.dty) {
    case SQLT_LVC: {
      // A four-byte length, then as much of the text as the rest of the buffer takes.
      const std::string t = v.kind == SqlVal::kBlob ? Hex(v.s) : v.kind == SqlVal::kText ? v.s : NumberText(v);
      const size_t cap = static_cast<size_t>(s.value_sz < 0 ? 0 : s.value_sz);
      if (cap < sizeof(sb4)) return Fail(Sink(errhp), 1406, "fetched column value was truncated");
      // With a 10-byte buffer, "ABCDEFGH" has 6 bytes of room after the length, so "ABCDEF" is
      // stored, the indicator becomes 8, and the reported length is 10 because it counts the four
      // leading bytes too.
      const size_t n = std::min(t.size(), cap - sizeof(sb4));
      const auto m = static_cast<sb4>(n);
      memcpy(p, &m, sizeof m);
      memcpy(p + sizeof m, t.data(), n);
      *truncated = n < t.size();
      if (s.len) *s.len = static_cast<ub2>(std::min<size_t>(n + sizeof m, 65535));
      if (*truncated && s.ind) *s.ind = static_cast<sb2>(std::min<size_t>(t.size(), 32767));
      if (*truncated && s.rcode) *s.rcode = 1406;
      return OCI_SUCCESS;
    }
    case SQLT_CHR:
    case SQLT_LNG:
    case SQLT_STR:
    case SQLT_AFC: {
      // Bytes are shown as hexadecimal, two characters each, so a buffer for a blob fetched as
      // text needs twice its size.
      std::string t = v.kind == SqlVal::kBlob ? Hex(v.s) : v.kind == SqlVal::kText ? v.s : NumberText(v);
      *truncated = PutChars(s, t);
      if (*truncated && s.rcode) *s.rcode = 1406;
      return OCI_SUCCESS;
    }
    case SQLT_INT:
    case SQLT_UIN: {
      num::Dec d;
      if (!ToDec(v, &d)) return Invalid(errhp);
      int64_t i = 0;
      // The value is rounded before it is converted, so 2.7 arrives as 3 and not as 2.
      if (num::ToInt64(num::Round(d, 0), &i) != num::Status::kOk)
        return Fail(Sink(errhp), 1455, "converting column overflows integer datatype");
      switch (s.value_sz) {
        case 1: {
          int8_t x = static_cast<int8_t>(i);
          memcpy(p, &x, 1);
          break;
        }
        case 2: {
          int16_t x = static_cast<int16_t>(i);
          memcpy(p, &x, 2);
          break;
        }
        case 4: {
          // Checked before narrowing, since the cast would silently drop the upper half:
          // 3000000000 fits 64 bits but is refused here.
          if (i > INT32_MAX || i < INT32_MIN)
            return Fail(Sink(errhp), 1455, "converting column overflows integer datatype");
          int32_t x = static_cast<int32_t>(i);
          memcpy(p, &x, 4);
          break;
        }
        case 8:
          memcpy(p, &i, 8);
          break;
        default:
          return Fail(Sink(errhp), 3115, "unsupported network datatype or representation");
      }
      if (s.len) *s.len = static_cast<ub2>(s.value_sz);
      return OCI_SUCCESS;
    }
    case SQLT_FLT:
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
    case SQLT_IBFLOAT:
    case SQLT_IBDOUBLE: {
      double d = 0;
      num::Dec dec;
      // A stored double is passed on directly; integers and text go through the decimal type, and
      // what does not parse is an error.
      if (v.kind == SqlVal::kReal)
        d = v.d;
      else if (ToDec(v, &dec))
        d = num::ToDouble(dec);
      else
        return Invalid(errhp);
      if (s.value_sz == 4) {
        float f = static_cast<float>(d);
        memcpy(p, &f, 4);
      } else {
        memcpy(p, &d, 8);
      }
      if (s.len) *s.len = static_cast<ub2>(s.value_sz);
      return OCI_SUCCESS;
    }
    case SQLT_NUM:
    case SQLT_VNU: {
      num::Dec d;
      if (!ToDec(v, &d)) return Invalid(errhp);
      OCINumber on;
      num::Encode(d, &on);
      // Encode leaves the count of the number's bytes in the first byte. SQLT_VNU hands out that
      // byte as well, so its length is one more than the length of the same number as SQLT_NUM.
      size_t m = on.OCINumberPart[0];
      if (s.dty == SQLT_VNU) {
        memcpy(p, on.OCINumberPart, std::min<size_t>(m + 1, s.value_sz));
        if (s.len) *s.len = static_cast<ub2>(m + 1);
      } else {
        memcpy(p, on.OCINumberPart + 1, std::min<size_t>(m, s.value_sz));
        if (s.len) *s.len = static_cast<ub2>(m);
      }
      return OCI_SUCCESS;
    }
    case SQLT_DAT: {
      unsigned char b[7];
      // The bytes are built in a local array, so the caller's buffer keeps its content when the
      // text is no date.
      if (v.kind != SqlVal::kText || !DateBytes(v.s, b))
        return Fail(Sink(errhp), 1858, "a non-numeric character was found where a numeric was expected");
      memcpy(p, b, 7);
      if (s.len) *s.len = 7;
      return OCI_SUCCESS;
    }
    case SQLT_VBI:
    case SQLT_BIN: {
      std::string b = v.kind == SqlVal::kBlob || v.kind == SqlVal::kText ? v.s : NumberText(v);
      size_t hdr = s.dty == SQLT_VBI ? 2 : 0;
      size_t cap = s.value_sz > static_cast<sb4>(hdr) ? s.value_sz - hdr : 0;
      size_t n = std::min(cap, b.size());
      memcpy(p + hdr, b.data(), n);
      if (hdr) {
        // The leading length counts the data alone, while *s.len also counts the two header bytes:
        // 10 bytes of data give 10 and 12.
        uint16_t m = static_cast<uint16_t>(n);
        memcpy(p, &m, 2);
      }
      if (s.len) *s.len = static_cast<ub2>(n + hdr);
      if (n < b.size()) {
        *truncated = true;
        if (s.ind) *s.ind = static_cast<sb2>(std::min<size_t>(b.size(), 32767));
        if (s.rcode) *s.rcode = 1406;
      }
      return OCI_SUCCESS;
    }
    case SQLT_CLOB:
    case SQLT_BLOB: {
      auto* lob = As<Lob>(*reinterpret_cast<void**>(p), OCI_DTYPE_LOB);
      if (lob == nullptr) return Fail(Sink(errhp), 22275, "invalid LOB locator specified");
      // The whole content goes into the locator, so a LOB is not cut. The flags are all set anew
      // because the same locator may still hold the state of an earlier use.
      lob->initialised = true;
      lob->temporary = false;
      lob->clob = s.dty == SQLT_CLOB;
      lob->data = v.kind == SqlVal::kText || v.kind == SqlVal::kBlob ? v.s : NumberText(v);
      lob->streaming = false;
      return OCI_SUCCESS;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
      DateTime* dt = AsDateTime(*reinterpret_cast<void**>(p));
      if (dt == nullptr) return OCI_INVALID_HANDLE;
      int y, mo, d, h, mi, sec, tz;
      uint32_t ns;
      bool has_tz;
      if (v.kind != SqlVal::kText || !ParseStamp(v.s, &y, &mo, &d, &h, &mi, &sec, &ns, &tz, &has_tz))
        return Fail(Sink(errhp), 1858, "a non-numeric character was found where a numeric was expected");
      // The descriptor is changed only after the whole text has parsed, so a failure leaves its
      // old value intact.
      dt->year = y, dt->month = mo, dt->day = d, dt->hour = h, dt->minute = mi, dt->second = sec, dt->fsec = ns;
      if (dt->type != OCI_DTYPE_TIMESTAMP) {
        // Text without an offset takes the session's. The zone name is cleared because an old one
        // could contradict the new offset.
        dt->tz_minutes = has_tz ? tz : SessionOffsetMinutes(0);
        dt->tz_name.clear();
      }
      return OCI_SUCCESS;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
      auto* iv = static_cast<OCIInterval*>(*reinterpret_cast<void**>(p));
      std::string t = v.kind == SqlVal::kText ? v.s : NumberText(v);
      // The text is parsed straight into the caller's interval descriptor, and the parser's result
      // is returned unchanged.
      return OCIIntervalFromText(env, errhp, reinterpret_cast<const OraText*>(t.data()), t.size(), iv);
    }
    default:
      return Fail(Sink(errhp), 3115, "unsupported network datatype or representation");
  }
}

}  // namespace platform::oci
