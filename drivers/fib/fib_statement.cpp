/*
 * Converts values into the column buffers of a statement's descriptors and turns fetched columns
 * back into value objects. The SetAs methods take one source form each, clear the column's null
 * indicator, pick a conversion by the column's SQL type and write the bytes at c.data; a value
 * that the column type cannot take ends in RaiseError. Integer columns hold a count of units of
 * 10^scale, so 12.34 in a column of scale -2 is stored as 1234, and the numeric paths rescale to
 * that before they store. The small helpers at the top do range checks, length checks and padding,
 * and the setters share them. MakeValue goes the other way, from a fetched column to a value. Blob
 * content goes through create, write and close calls, with a guard that cancels a blob whose
 * writing was cut short.
 */
#include "drivers/fib/fib_statement.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/oci_binding.h"
#include "core/value_helpers.h"

namespace repl {

namespace {

// Cuts blanks and tabs only. A text of nothing else comes back empty, which the number parsers
// below refuse rather than read as zero.
std::string Trimmed(const char* bytes, size_t length) {
  size_t b = 0, e = length;
  while (b < e && (bytes[b] == ' ' || bytes[b] == '\t')) ++b;
  while (e > b && (bytes[e - 1] == ' ' || bytes[e - 1] == '\t')) --e;
  return std::string(bytes + b, e - b);
}

// Callers rely on this not returning: the code after a failed range check goes straight on to the
// store, with no else branch.
[[noreturn]] void OutOfRange(const char* tag, const std::string& value, const TFIBColumn& c) {
  RaiseError(tag, "Value %s is out of range for field %s", value.c_str(), c.Name().c_str());
}

// Stores an integer in the width of the column's integer type; a value that does not fit is refused.
void StoreInteger(const TFIBColumn& c, int64_t v, const char* tag) {
  switch (c.Type()) {
    case SQL_SHORT: {
      // The message shows the value at the column's scale, not the raw count of units that failed
      // the test.
      if (v < INT16_MIN || v > INT16_MAX) OutOfRange(tag, FormatDecimal(c.scale, v), c);
      int16_t x = static_cast<int16_t>(v);
      // memcpy makes no demand on the alignment of c.data, which a store through an int16_t
      // pointer would.
      memcpy(c.data, &x, sizeof x);
      break;
    }
    case SQL_LONG: {
      if (v < INT32_MIN || v > INT32_MAX) OutOfRange(tag, FormatDecimal(c.scale, v), c);
      int32_t x = static_cast<int32_t>(v);
      memcpy(c.data, &x, sizeof x);
      break;
    }
    default:
      // Reached for SQL_INT64 alone, because the callers test IsInteger first. Another type here
      // would get eight bytes written whatever its width.
      memcpy(c.data, &v, sizeof v);
      break;
  }
}

// value x 10^shift, rounded to the nearest integer (halves away from zero, as Firebird converts) for a negative
// shift; false when it does not fit 64 bits.
bool Rescale(int64_t value, int shift, int64_t& out) {
  // Scaling up is exact or refused. Zero is answered first because it fits at any shift, while the
  // limit below would refuse it.
  if (shift >= 0) {
    if (value == 0) {
      out = 0;
      return true;
    }
    // 10^19 is already beyond a signed 64-bit integer, so no other value can fit from there on.
    if (shift > 18) return false;
    return !__builtin_mul_overflow(value, kPowersOfTen[shift], &out);
  }
  if (-shift > 18) {
    out = 0;
    return true;
  }
  const int64_t unit = kPowersOfTen[-shift];
  // Division truncates toward zero and the remainder takes the sign of the value, so the
  // correction below has to move away from zero on either side.
  const int64_t quotient = value / unit, remainder = value % unit;
  // |remainder| >= unit / 2 without overflow: compare with the distance to the next unit.
  const int64_t magnitude = remainder < 0 ? -remainder : remainder;
  // For shift -2 the unit is 100. 12345 gives 123 and 45, and 45 is less than 55, so 123 stays.
  // 12350 gives 123 and 50, which reaches the other 50, so the result is 124; -12350 gives -124 in
  // the same way.
  out = quotient + (magnitude >= unit - magnitude ? (value < 0 ? -1 : 1) : 0);
  return true;
}

// A decimal text ([sign] digits [. digits], blanks around) rescaled to the column scale, fraction digits beyond it
// dropped (truncation toward zero). Anything else is not a number.
int64_t ParseScaledInteger(const TFIBColumn& c, const char* bytes, size_t length, const char* tag) {
  // Works on the digits as text, so no binary fraction is involved. At scale -2, "-12.349" splits
  // into "12" and "349", becomes the digits "1234" and returns -1234. The result is in units of
  // the column's scale, ready for StoreInteger.
  std::string t = Trimmed(bytes, length);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  size_t int_begin = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  std::string whole = t.substr(int_begin, i - int_begin);
  std::string fraction;
  if (i < t.size() && t[i] == '.') {
    size_t f = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    fraction = t.substr(f, i - f);
  }
  // The whole text must have been consumed, so "1e5" and "1 2" are refused. One side of the point
  // may be missing: "5." and ".5" are numbers, "." and an empty text are not.
  if (i != t.size() || (whole.empty() && fraction.empty()))
    RaiseError(tag, "Conversion error: \"%s\" is not a number for field %s", t.c_str(), c.Name().c_str());
  int decimals = c.scale < 0 ? -c.scale : 0;
  std::string digits = whole + fraction.substr(0, std::min<size_t>(fraction.size(), decimals));
  // A short fraction is filled up with zeros: "7.5" at scale -2 gives "75" and then "750". The
  // comparison is made in int, because the subtraction is unsigned and would wrap for a fraction
  // longer than the scale.
  digits.append(decimals > static_cast<int>(fraction.size()) ? decimals - fraction.size() : 0, '0');
  // Gathered without a sign, since the magnitude of the lowest 64-bit value, 9223372036854775808,
  // does not fit a signed integer.
  uint64_t magnitude = 0;
  for (char d : digits) {
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) || __builtin_add_overflow(magnitude, d - '0', &magnitude))
      OutOfRange(tag, t, c);
  }
  // The negative range reaches one further than the positive one, so the sign decides the limit.
  if (negative ? magnitude > static_cast<uint64_t>(INT64_MAX) + 1 : magnitude > static_cast<uint64_t>(INT64_MAX))
    OutOfRange(tag, t, c);
  // Subtracting from zero in unsigned arithmetic wraps to the right bit pattern, also for 2^63,
  // where negating a signed value would overflow.
  int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  // StoreInteger checks these ranges again. Checking here as well lets the message show the text
  // as it came instead of the rescaled number.
  switch (c.Type()) {
    case SQL_SHORT:
      if (v < INT16_MIN || v > INT16_MAX) OutOfRange(tag, t, c);
      break;
    case SQL_LONG:
      if (v < INT32_MIN || v > INT32_MAX) OutOfRange(tag, t, c);
      break;
    default:
      break;
  }
  return v;
}

// Takes what strtod takes, exponents included, provided that it consumes the whole trimmed text.
// An empty text never reaches strtod and is refused as not a number.
double ParseDouble(const TFIBColumn& c, const char* bytes, size_t length, const char* tag) {
  std::string t = Trimmed(bytes, length);
  // strtod sets errno on a range error but does not clear it on success, so an older ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  double v = t.empty() ? 0 : strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size())
    RaiseError(tag, "Conversion error: \"%s\" is not a number for field %s", t.c_str(), c.Name().c_str());
  // strtod also reads "inf" and "nan", which are refused here as out of range. ERANGE is reported
  // for underflow too; such a result is close to zero and is accepted, hence the test on its size.
  if (!std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1.0)) OutOfRange(tag, t, c);
  return v;
}

// A double column takes the value as it is. For a float column a finite value beyond FLT_MAX is
// refused, because the narrowing cast could not represent it; infinities and NaN pass the test,
// and lost digits are accepted.
void StoreFloating(const TFIBColumn& c, double v, const char* tag) {
  if (c.Type() == SQL_DOUBLE) {
    memcpy(c.data, &v, sizeof v);
    return;
  }
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) {
    char text[64];
    snprintf(text, sizeof text, "%g", v);
    OutOfRange(tag, text, c);
  }
  float f = static_cast<float>(v);
  memcpy(c.data, &f, sizeof f);
}

// A VARYING buffer starts with a two-byte length and its characters follow at offset 2. The length
// must already have been checked against the column, as the cast to 16 bits does not check it.
void SetVaryingLength(const TFIBColumn& c, size_t length) {
  int16_t n = static_cast<int16_t>(length);
  memcpy(c.data, &n, sizeof n);
}

// The messages a value too long for its column is refused with, one for each kind of value.
enum class TooLong {
  kString,     // "String truncation for field %s"
  kFormatted,  // "Output buffer is too small (%u)": a decimal formatted into a text column
  kNumber,     // "String representation of decimal is too long (%d) for field %s"
  kData,       // "Data length (%d) doesn't fit to field size (%d) for field %s"
};

// Refuses, with the message of its kind, a value of `length` characters (bytes for OCTETS) for a column that
// holds fewer.
void CheckFits(const TFIBColumn& c, uint64_t length, const char* tag, TooLong kind) {
  // The length comes in as 64 bits so that a doubled one, as SetAsRaw passes for hexadecimal
  // digits, is compared without wrapping.
  if (c.length < 0 || length <= static_cast<uint64_t>(c.length)) return;
  // The cases need no break: RaiseError does not return.
  switch (kind) {
    case TooLong::kString:
      RaiseError(tag, "String truncation for field %s", c.Name().c_str());
    case TooLong::kFormatted:
      RaiseError(tag, "Output buffer is too small (%u)", static_cast<unsigned>(c.length));
    case TooLong::kNumber:
      RaiseError(tag, "String representation of decimal is too long (%d) for field %s", static_cast<int>(length),
                 c.Name().c_str());
    case TooLong::kData:
      RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", static_cast<int>(length),
                 c.length, c.Name().c_str());
  }
}

// Text into a character column: VARYING gets its length prefix, TEXT is padded with blanks (zero bytes for
// OCTETS). The caller has checked the length (CheckFits).
void StoreText(const TFIBColumn& c, const char* bytes, size_t length) {
  // The bytes of a VARYING beyond its length are left as they were, since the length prefix says
  // where the value ends.
  if (c.Type() == SQL_VARYING) {
    SetVaryingLength(c, length);
    if (length) memcpy(c.data + 2, bytes, length);
  } else {
    // The whole field is filled before the copy, so a shorter value leaves nothing of an earlier
    // row behind it. The copy is skipped for length 0 because the pointer may be null then.
    memset(c.data, c.Octets() ? 0 : ' ', static_cast<size_t>(c.length));
    if (length) memcpy(c.data, bytes, length);
  }
}

bool IsText(int type) { return type == SQL_TEXT || type == SQL_VARYING; }
// Firebird describes NUMERIC and DECIMAL columns with these same codes and a negative scale, so
// the integer branches serve them as well.
bool IsInteger(int type) { return type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64; }
bool IsFloating(int type) { return type == SQL_FLOAT || type == SQL_DOUBLE; }

// The setters call this before they convert, so a cleared indicator does not prove that the value
// was stored.
void MarkNotNull(const TFIBColumn& c) {
  if (c.ind) *c.ind = 0;
}

// Firebird's time of day counts ten-thousandths of a second from midnight. 01:02:03.5 is 36000000
// + 1200000 + 30000 + 5000 = 37235000. Finer digits of the nanoseconds are dropped, not rounded,
// so a time never runs over into the next day.
uint32_t TimeWord(unsigned hour, unsigned minute, unsigned second, uint32_t nanoseconds) {
  return hour * 36000000u + minute * 600000u + second * 10000u + nanoseconds / 100000u;
}

// The column's type decides which words are stored: a timestamp has the day in its first four
// bytes and the time in the next four, a DATE column takes the day and a TIME column the time.
void StoreDateTime(const TFIBColumn& c, int32_t day, uint32_t time, bool has_day, bool has_time) {
  switch (c.Type()) {
    case SQL_TIMESTAMP:
      memcpy(c.data, &day, 4);
      memcpy(c.data + 4, &time, 4);
      break;
    case SQL_TYPE_DATE:
      memcpy(c.data, &day, 4);
      break;
    case SQL_TYPE_TIME:
      memcpy(c.data, &time, 4);
      break;
  }
}

// The most bytes one character takes in a Firebird character set (by its id, the low byte of the sub-type).
int BytesPerCharacter(int charset) {
  switch (charset) {
    case 3:  // UNICODE_FSS
      return 3;
    case 4:   // UTF8
    case 70:  // GB18030
      return 4;
    case 5:   // SJIS_0208
    case 6:   // EUCJ_0208
    case 44:  // KSC_5601
    case 56:  // BIG_5
    case 57:  // GB_2312
    case 68:  // GBK
    case 69:  // CP943C
      return 2;
    // A set that is not listed counts as one byte per character, and CharValueLength then keeps
    // the whole field.
    default:
      return 1;
  }
}

// The bytes of a fetched CHAR value without the padding the engine adds beyond its declared length: the engine
// pads a CHAR(n) of a multibyte set to n times the widest character, so 'ab' in a UTF8 CHAR(5) arrives as 20
// bytes. The value keeps its declared n characters (the blanks that pad it to n stay). Only blanks are ever cut.
size_t CharValueLength(const TFIBColumn& c) {
  // For 'ab' in a UTF8 CHAR(5) the length is 20 and the width 4, so 5 characters are declared. The
  // scan stops at byte 5, and the blanks from 20 back to 5 are cut: 'ab' and three blanks remain.
  const size_t length = c.length > 0 ? static_cast<size_t>(c.length) : 0;
  const int charset = c.subtype & 0xFF;
  const int width = BytesPerCharacter(charset);
  if (width == 1) return length;
  const size_t declared = length / static_cast<size_t>(width);
  size_t keep = length;
  if (charset == 3 || charset == 4) {
    // UTF-8: the end of the declared-th character.
    size_t chars = 0, pos = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted. Stopping at the first
    // byte of the character after the last declared one keeps the last one whole: two 2-byte
    // letters and three blanks give 7 bytes.
    for (; pos < length; ++pos) {
      if ((static_cast<unsigned char>(c.data[pos]) & 0xC0) != 0x80) {
        if (chars == declared) break;
        ++chars;
      }
    }
    keep = pos;
  } else {
    // Other multibyte sets are not decoded here: only blanks beyond the declared length in bytes are dropped.
    keep = declared;
  }
  // Cutting goes backwards from the end and stops at the first byte that is not a blank, so keep
  // is a lower limit and not the result. Three 2-byte characters in a GBK CHAR(3) give a keep of
  // 3, yet all 6 bytes stay.
  size_t end = length;
  while (end > keep && c.data[end - 1] == ' ') --end;
  return end;
}

}  // namespace

// Gives 1 for dates and times, 0 for OCTETS text and 2 for the rest, blobs included. The type is
// the raw descriptor code, whose low bit marks a nullable column and is cleared first; the low
// byte of a text's sub-type is its character set.
int FIBFieldKind(int16_t type, int16_t subtype) {
  int t = type & ~1;
  if (t == SQL_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TYPE_TIME) return 1;
  if (IsText(t) && (subtype & 0xFF) == kCharsetOctets) return 0;
  return 2;
}

TFIBStatement::TFIBStatement(TStatementChain* chain) : TStatement(chain) {}

TFIBStatement::~TFIBStatement() { ReleaseBuffer(); }

// A buffer goes back to the pool only when this statement owns it. The pointer is cleared in
// either case, so the destructor does nothing more after a clear().
void TFIBStatement::ReleaseBuffer() {
  if (owns_ && buffer_ && pool_) pool_->Release(this, buffer_);
  buffer_ = nullptr;
}

void TFIBStatement::clear() {
  statement_ = 0;
  ReleaseBuffer();
}

namespace {

// Cancels the blob of a conversion that did not get to its close; a failing cancel is only logged, the first
// error is the one that goes on.
class TBlobCancel {
 public:
  TBlobCancel(TFIBStatement& statement, int16_t field) : statement_(statement), field_(field) {}
  // A destructor is noexcept by default, so an exception that left it would end the process, most
  // of all while the first error is still unwinding. Both kinds of exception are therefore caught
  // here.
  ~TBlobCancel() {
    if (closed_) return;
    try {
      statement_.CancelBlob(field_);
    } catch (const ReplException& e) {
      LogError(2, e.Kind(), ": %s", e.Message());
    } catch (...) {
      LogMessage(2, "Error cancelling a BLOB");
    }
  }
  TBlobCancel(const TBlobCancel&) = delete;
  TBlobCancel& operator=(const TBlobCancel&) = delete;
  void Closed() { closed_ = true; }

 private:
  TFIBStatement& statement_;
  int16_t field_;
  bool closed_ = false;
};

}  // namespace

// The guard is made after CreateBlob, so a failed creation cancels nothing. It is told of the
// close only after CloseBlob has returned, so a failing write or close still leads to the cancel.
// A value without pieces still creates and closes a blob.
void TFIBStatement::SetAsBlob(int16_t field, const TBlobValue& blob) {
  CreateBlob(field);
  TBlobCancel cancel(*this, field);
  blob.ForEachPiece([&](const char* bytes, size_t n) { WriteBlob(field, bytes, static_cast<uint32_t>(n)); });
  CloseBlob(field);
  cancel.Closed();
}

// NULL is the indicator alone, -1; the data bytes keep what they held. A column without an
// indicator is refused like one that is not nullable, since there is nowhere to record the NULL.
void TFIBStatement::SetToNull(const TFIBColumn& c) {
  if (LogWanted(6)) LogMessage(6, "Field %s set to NULL", c.Name().c_str());
  if (c.Nullable() && c.ind) {
    *c.ind = -1;
    return;
  }
  RaiseError("TFIBS::STN", "Attempt to assign NULL to non-nullable field %s", c.Name().c_str());
}

void TFIBStatement::SetAsString(const TFIBColumn& c, uint32_t length, const char* bytes) {
  const char* tag = "TIBS::SetAsString";
  // Unlike the other setters, which go through MarkNotNull, this one writes the indicator without
  // testing it, so it must be there.
  if (!c.ind) RaiseError("BUGCHECK!!!", "sqlind is NULL in call of SetAsString() for field %s", c.Name().c_str());
  // The value is the applications' data: its control characters are shown, never a line of its own.
  if (LogWanted(6))
    LogMessage(6, "Set string value (length %d) \"%s\" to field %s", static_cast<int>(length),
               EscapeControls(bytes ? std::string(bytes, length) : std::string()).c_str(), c.Name().c_str());
  *c.ind = 0;
  const int type = c.Type();
  if (IsText(type)) {
    // A text into an OCTETS column is its bytes as the source holds them (StoreText pads a CHAR with zero
    // bytes): read as hexadecimal digits, '2024' would become the two bytes 20 24 without a word.
    CheckFits(c, length, tag, TooLong::kString);
    // The byte check alone is too generous for a multibyte set: a UTF8 CHAR(5) has room for 20
    // bytes, so twenty plain letters would pass it.
    if (c.TooManyCharacters(bytes, length)) RaiseError(tag, "String truncation for field %s", c.Name().c_str());
    if (length > 0 && !bytes)
      RaiseError("BUGCHECK!!!", "data buffer is NULL in call of SetAsString() for field %s", c.Name().c_str());
    StoreText(c, bytes, length);
    return;
  }
  if (IsFloating(type)) {
    // The limit of 38 characters applies to the text as it came, blanks around it included,
    // because trimming happens later in the parser.
    if (length >= 39)
      RaiseError(tag, "String representation of double is too long (%d) for field %s", static_cast<int>(length),
                 c.Name().c_str());
    StoreFloating(c, ParseDouble(c, bytes, length, tag), tag);
    return;
  }
  if (IsInteger(type)) {
    if (length >= 39)
      RaiseError(tag, "String representation of decimal is too long (%d) for field %s", static_cast<int>(length),
                 c.Name().c_str());
    StoreInteger(c, ParseScaledInteger(c, bytes, length, tag), tag);
    return;
  }
  if (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME) {
    TFIBTimestamp ts;  // a time alone gives day 0, never a day left in the shared buffer by another row
    StrToTimestamp(bytes ? bytes : "", length, ts);
    StoreDateTime(c, ts.day, ts.time, true, true);
    return;
  }
  if (type == SQL_BLOB) {
    // A blob column's buffer holds the eight-byte blob id, not the content, so the place of the id
    // is what gets passed on.
    SaveToBlob(reinterpret_cast<ISC_QUAD*>(c.data), length, bytes);
    return;
  }
  RaiseError(tag, "Cannot convert string value to type %d", c.type);
}

void TFIBStatement::SetAsDouble(const TFIBColumn& c, double value) {
  const char* tag = "TFIBS::SetAsDouble";
  MarkNotNull(c);
  if (LogWanted(6)) LogMessage(6, "Set double value %lf to field %s", value, c.Name().c_str());
  const int type = c.Type();
  if (IsFloating(type)) {
    StoreFloating(c, value, tag);
    return;
  }
  if (IsInteger(type)) {
    // Rounded to the nearest unit of the scale: truncating the binary product would turn 0.29 into 0.28.
    double x = std::round(value * PowerOfTen(-c.scale));
    char text[64];
    snprintf(text, sizeof text, "%.17g", value);
    // 2^63 as a double: everything from there on does not fit a 64-bit integer.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) OutOfRange(tag, text, c);
    // The negated test above also catches NaN, for which every comparison is false. Converting NaN
    // or a value beyond 64 bits to an integer would be undefined, so this cast must stay after it.
    int64_t v = static_cast<int64_t>(x);
    // Tested before StoreInteger so that the message shows the double as it came and not the
    // rounded units.
    if ((type == SQL_SHORT && (v < INT16_MIN || v > INT16_MAX)) ||
        (type == SQL_LONG && (v < INT32_MIN || v > INT32_MAX)))
      OutOfRange(tag, text, c);
    StoreInteger(c, v, tag);
    return;
  }
  RaiseError(tag, "Cannot convert floating-point value to type %d for field %s", c.type, c.Name().c_str());
}

// The value means value x 10^scale. Text columns get it formatted, floating columns get it
// multiplied out, and integer columns get it moved from its own scale to the column's.
void TFIBStatement::SetAsDecimal(const TFIBColumn& c, int64_t value, int16_t scale) {
  const char* tag = "TFIBS::SetAsDecimal";
  MarkNotNull(c);
  if (LogWanted(6))
    LogMessage(6, "Set decimal value (scale %d) %lld to field %s", scale, static_cast<long long>(value),
               c.Name().c_str());
  const int type = c.Type();
  if (IsText(type)) {
    std::string text = FormatDecimal(scale, value);
    CheckFits(c, text.size(), tag, TooLong::kFormatted);
    StoreText(c, text.data(), text.size());
    return;
  }
  if (IsFloating(type)) {
    StoreFloating(c, static_cast<double>(value) * PowerOfTen(scale), tag);
    return;
  }
  if (IsInteger(type)) {
    int64_t v;
    // 12345 at scale -3 into a column of scale -2 is a shift of -1 and gives 1235, rounded,
    // whereas SetAsString drops the extra digit of "12.345" and stores 1234. 15 at scale -1 into
    // scale -4 is a shift of 3 and gives 15000.
    if (!Rescale(value, scale - c.scale, v)) OutOfRange(tag, FormatDecimal(scale, value), c);
    if ((type == SQL_SHORT && (v < INT16_MIN || v > INT16_MAX)) ||
        (type == SQL_LONG && (v < INT32_MIN || v > INT32_MAX)))
      OutOfRange(tag, FormatDecimal(scale, value), c);
    StoreInteger(c, v, tag);
    return;
  }
  RaiseError(tag, "Cannot convert fixed-point value to type %d for field %s", c.type, c.Name().c_str());
}

void TFIBStatement::SetAsTimestamp(const TFIBColumn& c, uint64_t timestamp) {
  MarkNotNull(c);
  // The low 32 bits are the day number and the high 32 bits the time. The day is signed, so
  // 0xFFFFFFFF is day -1, the day before Firebird's day 0.
  int32_t day = static_cast<int32_t>(static_cast<uint32_t>(timestamp & 0xFFFFFFFFu));
  uint32_t time = static_cast<uint32_t>(timestamp >> 32);
  if (LogWanted(6))
    LogMessage(6, "Set timestamp value (%d,%d) to field %s", day, static_cast<int>(time), c.Name().c_str());
  const int type = c.Type();
  if (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME) {
    StoreDateTime(c, day, time, true, true);
    return;
  }
  RaiseError("TFIBS::SetAsTimestamp", "Cannot convert timestamp value to type %d for field %s", c.type,
             c.Name().c_str());
}

// The Oracle client converts straight into c.data, with c.length as the width of the target, so
// for numeric columns the range check is the client's and its status is what reports a misfit.
void TFIBStatement::SetAsNumber(const TFIBColumn& c, const OCINumber* number) {
  const char* tag = "TFIBS::SetAsNumber";
  LogMessage(7, "TFIBStatement::SetAsNumber");
  MarkNotNull(c);
  const OraEnvironment& env = DefaultOraEnvironment();
  const int type = c.Type();
  if (IsText(type)) {
    std::string text = NumToStr(env.Error, number);
    if (LogWanted(6)) LogMessage(6, "Set number value (%s) to field %s", text.c_str(), c.Name().c_str());
    CheckFits(c, text.size(), tag, TooLong::kNumber);
    StoreText(c, text.data(), text.size());
    return;
  }
  if (LogWanted(6))
    LogMessage(6, "Set number value (%s) to field %s", NumToStr(env.Error, number).c_str(), c.Name().c_str());
  if (IsFloating(type)) {
    CheckOraStatus(Oci().OCINumberToReal(env.Error, number, static_cast<uword>(c.length), c.data), env.Error,
                   "TFIBS::SetAsNumber-NTR");
    return;
  }
  if (IsInteger(type)) {
    OCINumber shifted;
    // Moves the decimal point so that the integer counts units of the column's scale: 12.34 for
    // scale -2 is shifted by 2 and becomes 1234.
    CheckOraStatus(Oci().OCINumberShift(env.Error, number, -c.scale, &shifted), env.Error, "TFIBS::SetAsNumber-NS");
    CheckOraStatus(Oci().OCINumberToInt(env.Error, &shifted, static_cast<uword>(c.length), OCI_NUMBER_SIGNED, c.data),
                   env.Error, "TFIBS::SetAsNumber-NTI");
    return;
  }
  RaiseError(tag, "Cannot convert number value to type %d", c.type);
}

// An OCTETS column gets the bytes themselves, other text columns two hexadecimal digits for each
// byte, high half first: byte 0x41 is stored as the characters 41. A raw value therefore needs
// twice its length there.
void TFIBStatement::SetAsRaw(const TFIBColumn& c, uint32_t length, const void* bytes) {
  const char* tag = "TIBS::SetAsRaw";
  MarkNotNull(c);
  if (LogWanted(6)) LogMessage(6, "Set raw value (length %d) to field %s", static_cast<int>(length), c.Name().c_str());
  const int type = c.Type();
  const auto* in = static_cast<const unsigned char*>(bytes);
  if (type == SQL_BLOB) {
    SaveToBlob(reinterpret_cast<ISC_QUAD*>(c.data), length, static_cast<const char*>(bytes));
    return;
  }
  if (IsText(type)) {
    char* out = type == SQL_VARYING ? c.data + 2 : c.data;
    if (c.Octets()) {
      CheckFits(c, length, tag, TooLong::kData);
      memset(out, 0, static_cast<size_t>(c.length));
      if (length) memcpy(out, in, length);
      if (type == SQL_VARYING) SetVaryingLength(c, length);
      return;
    }
    // Multiplied in 64 bits, as doubling a 32-bit length could wrap and slip past the check.
    uint64_t hex = 2ull * length;
    CheckFits(c, hex, tag, TooLong::kData);
    memset(out, ' ', static_cast<size_t>(c.length));
    for (uint32_t i = 0; i < length; ++i) {
      out[2 * i] = HexDigit(in[i] >> 4);
      out[2 * i + 1] = HexDigit(in[i] & 0x0F);
    }
    // The blanks filled in above do not count for a VARYING: its length covers the digits alone.
    if (type == SQL_VARYING) SetVaryingLength(c, hex);
    return;
  }
  RaiseError(tag, "Cannot convert RAW value to type %d", c.type);
}

void TFIBStatement::SetAsDateTime(const TFIBColumn& c, OCIDateTime* datetime) {
  const char* tag = "TFIBS::SetAsDateTime";
  LogMessage(7, "TFIBStatement::SetAsDateTime");
  MarkNotNull(c);
  const OraEnvironment& env = DefaultOraEnvironment();
  const int type = c.Type();
  if (IsText(type)) {
    std::string text = DateTimeToStr(env.Env, env.Error, datetime);
    if (LogWanted(6)) LogMessage(6, "Set DateTime value \"%s\" to field %s", text.c_str(), c.Name().c_str());
    CheckFits(c, text.size(), tag, TooLong::kData);
    StoreText(c, text.data(), text.size());
    return;
  }
  if (LogWanted(6)) LogMessage(6, "Set DateTime value \"%s\" to field %s", "", c.Name().c_str());
  sb2 year = 0;
  ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ub4 fraction = 0;
  // Asks the client only for the parts that the column keeps. The fraction comes in nanoseconds,
  // as TimeWord expects it.
  switch (type) {
    case SQL_TIMESTAMP: {
      CheckOraStatus(Oci().OCIDateTimeGetDate(env.Env, env.Error, datetime, &year, &month, &day), env.Error,
                     "TFIBS::SetAsDateTime-DTGD");
      CheckOraStatus(Oci().OCIDateTimeGetTime(env.Env, env.Error, datetime, &hour, &minute, &second, &fraction),
                     env.Error, "TFIBS::SetAsDateTime-DTGT");
      StoreDateTime(c, EncodeDayNumber(year, month, day), TimeWord(hour, minute, second, fraction), true, true);
      return;
    }
    case SQL_TYPE_TIME:
      CheckOraStatus(Oci().OCIDateTimeGetTime(env.Env, env.Error, datetime, &hour, &minute, &second, &fraction),
                     env.Error, "TFIBS::SetAsDateTime-DTGT2");
      StoreDateTime(c, 0, TimeWord(hour, minute, second, fraction), false, true);
      return;
    case SQL_TYPE_DATE:
      CheckOraStatus(Oci().OCIDateTimeGetDate(env.Env, env.Error, datetime, &year, &month, &day), env.Error,
                     "TFIBS::SetAsDateTime-DTGD2");
      StoreDateTime(c, EncodeDayNumber(year, month, day), 0, true, false);
      return;
  }
  RaiseError(tag, "Cannot convert DateTime value to type %d", c.type);
}

void TFIBStatement::SetAsInterval(const TFIBColumn& c, uint16_t kind, OCIInterval* interval) {
  const char* tag = "TFIBS::SetAsInterval";
  LogMessage(7, "TFIBStatement::SetAsInterval");
  MarkNotNull(c);
  const OraEnvironment& env = DefaultOraEnvironment();
  const int type = c.Type();
  if (IsText(type)) {
    std::string text = IntervalToStr(env.Env, env.Error, interval);
    if (LogWanted(6)) LogMessage(6, "Set Interval value \"%s\" to field %s", text.c_str(), c.Name().c_str());
    CheckFits(c, text.size(), tag, TooLong::kData);
    StoreText(c, text.data(), text.size());
    return;
  }
  if (LogWanted(6))
    LogMessage(6, "Set Interval value \"%s\" to field %s", IntervalToStr(env.Env, env.Error, interval).c_str(),
               c.Name().c_str());
  OCINumber number;
  if (IsFloating(type)) {
    CheckOraStatus(Oci().OCIIntervalToNumber(env.Env, env.Error, interval, &number), env.Error,
                   "TFIBS::SetAsInterval-ITN");
    CheckOraStatus(Oci().OCINumberToReal(env.Error, &number, static_cast<uword>(c.length), c.data), env.Error,
                   "TFIBS::SetAsInterval-NTR");
    return;
  }
  if (IsInteger(type)) {
    // An integer column takes three steps: the interval as an Oracle number, the shift to the
    // column's scale, then the conversion to the column's width, as in SetAsNumber.
    OCINumber shifted;
    CheckOraStatus(Oci().OCIIntervalToNumber(env.Env, env.Error, interval, &number), env.Error,
                   "TFIBS::SetAsInterval-ITN2");
    CheckOraStatus(Oci().OCINumberShift(env.Error, &number, -c.scale, &shifted), env.Error, "TFIBS::SetAsInterval-NS");
    CheckOraStatus(Oci().OCINumberToInt(env.Error, &shifted, static_cast<uword>(c.length), OCI_NUMBER_SIGNED, c.data),
                   env.Error, "TFIBS::SetAsVariant-NTI");
    return;
  }
  RaiseError(tag, "Cannot convert Interval value to type %d", c.type);
}

void TFIBStatement::SetAsSQLTimestamp(const TFIBColumn& c, const TSqlTimestamp& zoned, const std::string& zone) {
  LogMessage(7, "TFIBStatement::SetAsSQLTimestamp");
  // Firebird's date-times have no zone: a zoned value is stored as its instant in UTC (core/value_helpers.h).
  TSqlTimestamp ts = zoned;
  // Must come before the value is split into day and time, because the shift can change the date:
  // 23:30 at two hours behind UTC is 01:30 of the next day, and a DATE column then gets that next
  // day.
  ZonedToUtc(ts, zone, "TFIBS::SetAsSQLTimestamp");
  MarkNotNull(c);
  if (LogWanted(6))
    LogMessage(6, "Set SQL timestamp value \"%04d-%02d-%02d %02d:%02d:%02d.%09d\" to field %s", ts.year, ts.month,
               ts.day, ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction), c.Name().c_str());
  const int type = c.Type();
  if (type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME) {
    int32_t day = type == SQL_TYPE_TIME ? 0 : EncodeDayNumber(ts.year, ts.month, ts.day);
    uint32_t time = type == SQL_TYPE_DATE ? 0 : TimeWord(ts.hour, ts.minute, ts.second, ts.fraction);
    StoreDateTime(c, day, time, true, true);
    return;
  }
  RaiseError("TFIBS::SetAsSQLTimestamp", "Cannot convert SQL timestamp value to type %d", c.type);
}

// No rescaling is done: a column of scale -2 takes a numeric of scale 2 and nothing else, the two
// structures counting decimals with opposite signs. The result is the signed count of units that
// StoreInteger expects.
int64_t TFIBStatement::CheckNumericPrecision(int16_t column_scale, const TSqlNumeric& n, const TFIBColumn& c) {
  if (n.scale != -column_scale)
    RaiseError("TFIBS::SetAsNumeric", "Precision of numeric value (%d) does not match precision of field (%d)", n.scale,
               -column_scale);
  uint64_t magnitude = 0;
  // The magnitude is stored with its lowest byte first, so it is read from byte 7 down. Bytes D2
  // 04 and then zeros give 0x04D2 = 1234, which is 12.34 at scale 2.
  for (int i = 7; i >= 0; --i) magnitude = (magnitude << 8) | n.val[i];
  bool high = false;
  // Any bit in the upper bytes means a magnitude of 2^64 or more, which the 64-bit sum above does
  // not show.
  for (int i = 8; i < kNumericMagnitudeBytes; ++i) high = high || n.val[i] != 0;
  bool negative = n.sign == 0;
  if (high ||
      (negative ? magnitude > static_cast<uint64_t>(INT64_MAX) + 1 : magnitude > static_cast<uint64_t>(INT64_MAX)))
    OutOfRange("TFIBS::SetAsNumeric", NumericToStr(n), c);
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

void TFIBStatement::SetAsSQLNumeric(const TFIBColumn& c, const TSqlNumeric& numeric) {
  LogMessage(7, "TFIBS::SetAsSQLNumeric");
  MarkNotNull(c);
  if (LogWanted(6)) LogMessage(6, "Set numeric value %s to field %s", NumericToStr(numeric).c_str(), c.Name().c_str());
  if (IsInteger(c.Type())) {
    StoreInteger(c, CheckNumericPrecision(c.scale, numeric, c), "TFIBS::SetAsSQLNumeric");
    return;
  }
  RaiseError("TFIBS::SetAsSQLNumeric", "Cannot convert numeric value to type %d", c.type);
}

// Returns the fetch buffer; the base destructor runs afterwards and deals with the statement's
// other buffer.
TFIBSelectStatement::~TFIBSelectStatement() { RowPool().Release(this, row_buffer_); }

TValuePtr TFIBSelectStatement::MakeValue(const TFIBColumn& c) {
  // The indicator is looked at before the data, so the bytes of a NULL column are never
  // interpreted.
  if (c.Nullable() && c.ind && *c.ind != 0) return std::make_unique<TNullValue>();
  switch (c.Type()) {
    case SQL_VARYING: {
      int len = VarcharLength(c.data);
      // The length prefix decides how many bytes are read from the buffer, so it is checked
      // against the column's size first.
      if (len < 0 || len > c.length)
        RaiseError("TFIBS::MakeValue", "VARCHAR length %d is out of range for field %s", len, c.Name().c_str());
      if (c.Octets()) return std::make_unique<TRawValue>(static_cast<uint64_t>(len), c.data + 2);
      return std::make_unique<TStringValue>(static_cast<uint64_t>(len), c.data + 2);
    }
    case SQL_TEXT:
      if (c.Octets()) return std::make_unique<TRawValue>(static_cast<uint64_t>(c.length), c.data);
      return std::make_unique<TStringValue>(static_cast<uint64_t>(CharValueLength(c)), c.data);
    case SQL_DOUBLE: {
      double d;
      memcpy(&d, c.data, sizeof d);
      return std::make_unique<TDoubleValue>(d);
    }
    case SQL_FLOAT: {
      float f;
      memcpy(&f, c.data, sizeof f);
      return std::make_unique<TDoubleValue>(static_cast<double>(f));
    }
    case SQL_SHORT: {
      int16_t v;
      memcpy(&v, c.data, sizeof v);
      // The scale travels with the integer and nothing is divided here: 1234 with scale -2 stands
      // for 12.34.
      return std::make_unique<TDecimalValue>(v, c.scale);
    }
    case SQL_LONG: {
      int32_t v;
      memcpy(&v, c.data, sizeof v);
      return std::make_unique<TDecimalValue>(v, c.scale);
    }
    case SQL_INT64: {
      int64_t v;
      memcpy(&v, c.data, sizeof v);
      return std::make_unique<TDecimalValue>(v, c.scale);
    }
    case SQL_TIMESTAMP: {
      int32_t day;
      uint32_t time;
      memcpy(&day, c.data, 4);
      memcpy(&time, c.data + 4, 4);
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(day, time));
    }
    case SQL_TYPE_DATE: {
      int32_t day;
      memcpy(&day, c.data, 4);
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(day, 0));
    }
    case SQL_TYPE_TIME: {
      uint32_t time;
      memcpy(&time, c.data, 4);
      // A time alone is given day 0, and a date alone above has time 0, so the three types share
      // one value class.
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(0, time));
    }
    case SQL_BLOB: {
      ISC_QUAD id;
      memcpy(&id, c.data, sizeof id);
      return StoreBlobValue(id);
    }
    case SQL_ARRAY:
      // An array read as a blob would give the engine's internal bytes, which no target can write back.
      return StoreArrayValue(c);
    // The two booleans differ in width: this one is read as a 16-bit integer, Firebird's below as
    // a single byte.
    case kSQLIBBoolean: {
      int16_t v;
      memcpy(&v, c.data, sizeof v);
      return std::make_unique<TBooleanValue>(v != 0);
    }
    case kSQLFBBoolean:
      return std::make_unique<TBooleanValue>(c.data[0] != 0);
  }
  RaiseError("TFIBS::MakeValue", "Unsupported datatype (%d)", c.type);
}

}  // namespace repl
