// TOraStatement's value setters: every value kind converted into the Oracle external type of its bind (the DATE
// bytes, a NUMBER, text, raw bytes, LOBs), with their range and length checks.
#include "drivers/oracle/ora_statement.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/value_helpers.h"
#include "core/values.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_statement_common.h"

namespace repl {

using namespace oracle_statement;

namespace {

constexpr char kUtcOffset[] = "+00:00";

void StoreDate(unsigned char out[7], int year, int month, int day, int hour, int minute, int second) {
  out[0] = static_cast<unsigned char>(year / 100 + 100);
  out[1] = static_cast<unsigned char>(year % 100 + 100);
  out[2] = static_cast<unsigned char>(month);
  out[3] = static_cast<unsigned char>(day);
  out[4] = static_cast<unsigned char>(hour + 1);
  out[5] = static_cast<unsigned char>(minute + 1);
  out[6] = static_cast<unsigned char>(second + 1);
}

}  // namespace

// ---- the text parsers ----

void ParseOraDate(const char* text, uint32_t length, unsigned char out[7]) {
  const char* tag = "TOS::SetAsString";
  const std::string t(text, length);
  auto digit = [&](size_t i) {
    if (i >= t.size() || t[i] < '0' || t[i] > '9') RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
    return t[i] - '0';
  };
  const size_t dash = t.find('-');
  const size_t blank = t.find(' ');
  int year = 0, month = 0, day = 0;
  if (dash == 4) {
    year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    month = digit(5) * 10 + digit(6);
    if (t.size() < 8 || t[7] != '-') RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
    day = digit(8) * 10 + digit(9);
    if (t.size() > 10 && t[10] != ' ') RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
  } else if (dash == 1 || dash == 2) {
    day = dash == 1 ? digit(0) : digit(0) * 10 + digit(1);
    auto letter = [&](size_t i) { return i < t.size() ? static_cast<char>(toupper(t[i])) : '\0'; };
    const char a = letter(dash + 1), b = letter(dash + 2), c = letter(dash + 3);
    if (a == 'A' && b == 'P') month = 4;
    else if (a == 'A' && b == 'U') month = 8;
    else if (a == 'D') month = 12;
    else if (a == 'F') month = 2;
    else if (a == 'J' && b == 'A') month = 1;
    else if (a == 'J' && b == 'U' && c == 'L') month = 7;
    else if (a == 'J' && b == 'U' && c == 'N') month = 6;
    else if (a == 'M' && c == 'R') month = 3;
    else if (a == 'M' && c == 'Y') month = 5;
    else if (a == 'N') month = 11;
    else if (a == 'O') month = 10;
    else if (a == 'S') month = 9;
    else RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
    if (letter(dash + 4) != '-') RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
    year = digit(dash + 5) * 1000 + digit(dash + 6) * 100 + digit(dash + 7) * 10 + digit(dash + 8);
  } else {
    // Not a date: refused, never taken as some day of the local clock.
    RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
  }
  if (month < 1 || month > 12 || day < 1 || day > 31)
    RaiseError(tag, "Unknown date format (%.*s)", (int)length, text);
  StoreDate(out, year, month, day, 0, 0, 0);
  if (blank == std::string::npos) return;
  const std::string time = t.substr(blank + 1);
  const size_t colon = time.substr(0, 4).find(':');
  if (colon == std::string::npos) return;
  auto tdigit = [&](size_t i) {
    if (i >= time.size() || time[i] < '0' || time[i] > '9') RaiseError(tag, "Unknown time format (%s)", time.c_str());
    return time[i] - '0';
  };
  int hour;
  if (colon == 2)
    hour = tdigit(0) * 10 + tdigit(1);
  else if (colon == 1)
    hour = tdigit(0);
  else
    RaiseError(tag, "Unknown time format (%s)", time.c_str());
  const int minute = tdigit(colon + 1) * 10 + tdigit(colon + 2);
  if (colon + 3 >= time.size() || time[colon + 3] != ':') RaiseError(tag, "Unknown time format (%s)", time.c_str());
  const int second = tdigit(colon + 4) * 10 + tdigit(colon + 5);
  if (hour > 23 || minute > 59 || second > 59) RaiseError(tag, "Unknown time format (%s)", time.c_str());
  out[4] = static_cast<unsigned char>(hour + 1);
  out[5] = static_cast<unsigned char>(minute + 1);
  out[6] = static_cast<unsigned char>(second + 1);
}

uint32_t ParseOraHex(const char* text, uint32_t pairs, unsigned char* out, bool blank_ends) {
  uint32_t done = 0;
  for (; done < pairs; ++done) {
    if (blank_ends && text[2 * done] == ' ') break;
    out[done] = static_cast<unsigned char>(HexToBin(text[2 * done]) * 16 + HexToBin(text[2 * done + 1]));
  }
  return done;
}

double ParseOraDouble(const char* text, uint32_t length, const char* field_name) {
  if (length > 38)
    RaiseError("TOS::SetAsString", "String representation of double is too long (%d) for field %s", (int)length,
               field_name);
  char buffer[40] = {};
  memcpy(buffer, text, length);
  return strtod(buffer, nullptr);
}

const char* OraDateTimeFormat(const char* text, uint32_t length) {
  const std::string t(text, length);
  const size_t dash = t.find('-');
  if (dash == std::string::npos) return "HH24:MI:SS.FF9";
  if (dash == 4) return "YYYY-MM-DD HH24:MI:SS.FF9";
  if (dash <= 2) return "DD-MON-YYYY HH24:MI:SS.FF9";
  RaiseError("TOS::SetAsString", "Unknown date/time format (%.*s)", (int)length, text);
}

void NumericToOraNumber(OCIError* error, const TSqlNumeric& numeric, OCINumber* out, const char* const tags[7]) {
  const auto& oci = Oci();
  int top = 0;
  for (int i = kNumericMagnitudeBytes - 1; i >= 1; --i) {
    if (numeric.val[i] != 0) {
      top = i;
      break;
    }
  }
  uint8_t byte = numeric.val[top];
  Check(oci.OCINumberFromInt(error, &byte, 1, OCI_NUMBER_UNSIGNED, out), error, tags[0]);
  OCINumber base = {};
  uint16_t k256 = 256;
  Check(oci.OCINumberFromInt(error, &k256, 2, OCI_NUMBER_UNSIGNED, &base), error, tags[1]);
  for (int i = top - 1; i >= 0; --i) {
    OCINumber digit = {}, product = {};
    byte = numeric.val[i];
    Check(oci.OCINumberFromInt(error, &byte, 1, OCI_NUMBER_UNSIGNED, &digit), error, tags[2]);
    Check(oci.OCINumberMul(error, out, &base, &product), error, tags[3]);
    Check(oci.OCINumberAdd(error, &product, &digit, out), error, tags[4]);
  }
  if (numeric.scale != 0) {
    OCINumber shifted = {};
    Check(oci.OCINumberShift(error, out, -numeric.scale, &shifted), error, tags[5]);
    *out = shifted;
  }
  if (numeric.sign == 0) {
    OCINumber negative = {};
    Check(oci.OCINumberNeg(error, out, &negative), error, tags[6]);
    *out = negative;
  }
}

// ---- setters: NULL, text, raw, LOBs ----

void TOraStatement::SetToNull(int16_t field) {
  LogMessage(6, "Field %d set to NULL", field);
  OraSqlVar& v = Var(field);
  if (v.Nullable == 0) RaiseError("TOS::STN", "Attempt to assign NULL to non-nullable field %s", v.Name);
  v.Indicator = -1;
  v.Long.clear();
}

void TOraStatement::CreateTempLob(OraSqlVar& v, const char* tag) {
  Check(Oci().OCILobCreateTemporary(Service(), err_, LobOf(v), 0, LobForm(v),
                                    v.Type == SQLT_CLOB ? OCI_TEMP_CLOB : OCI_TEMP_BLOB, FALSE, OCI_DURATION_SESSION),
        err_, tag);
}

namespace {

// The length of UTF-8 text in the units of a CLOB's amounts and offsets: UCS-2 code units, as Oracle keeps a
// CLOB under a varying-width character set. A character of four UTF-8 bytes (outside the Basic Multilingual
// Plane) is a surrogate pair, two units; every other character one.
uint32_t Utf8Characters(const char* bytes, size_t length) {
  uint32_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

// The longest start of UTF-8 text that ends where a character ends: a piece cut there never splits a character.
size_t Utf8WholePrefix(const char* bytes, size_t length) {
  size_t start = length;
  while (start > 0 && length - start < 4 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return length;  // no lead byte near the end: not UTF-8 to judge, the piece stays as it is
  const auto lead = static_cast<unsigned char>(bytes[start - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length - (start - 1) >= need ? length : start - 1;
}

}  // namespace

// OCI counts a CLOB's amounts and offsets in characters (UCS-2 code units) and a BLOB's in bytes: `offset` is in
// those units, and the amount written is checked against the piece's code units or bytes. Text of a
// varying-width character set is UTF-8 here (AL32UTF8); with a single-byte one characters are bytes.
bool TOraStatement::CountsCharacters(const OraSqlVar& v) { return v.Type == SQLT_CLOB && GetMaxBytesPerChar() > 1; }

void TOraStatement::WriteLob(OraSqlVar& v, const void* bytes, uint32_t length, uint32_t offset, const char* tag,
                             const char* assert_tag) {
  if (length == 0) return;
  const uint32_t expected = CountsCharacters(v) ? Utf8Characters(static_cast<const char*>(bytes), length) : length;
  ub4 amount = expected;
  Check(Oci().OCILobWrite(Service(), err_, LobOf(v), &amount, offset, const_cast<void*>(bytes), length, OCI_ONE_PIECE,
                          nullptr, nullptr, 0, LobForm(v)),
        err_, tag);
  if (amount != expected)
    RaiseError(assert_tag, "Assert failed: written amount (%d) is not eq size of data (%d)", (int)amount,
               (int)expected);
}

void TOraStatement::SetAsString(int16_t field, uint32_t length, const char* bytes) {
  const char* tag = "TOS::SetAsString";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  // The value is the applications' data: its control characters are shown, never a line of its own.
  if (LogWanted(6))
    LogMessage(6, "Set string value (length %d) \"%s\" to field %d", (int)length,
               EscapeControls(bytes ? std::string(bytes, length) : std::string()).c_str(), field);
  switch (v.Type) {
    case SQLT_LNG:
      v.Long.assign(bytes ? bytes : "", bytes ? length : 0);
      break;
    case SQLT_STR:
      if (v.Size <= length) RaiseError(tag, "String truncation for field %s", v.Name);
      memcpy(At(v), bytes, length);
      At(v)[length] = '\0';
      v.Length = static_cast<ub2>(length);
      break;
    case SQLT_AFC: {
      // A CHAR value's trailing blanks are its own column's padding, not text: a source's CHAR arrives padded to
      // its column (an Oracle CHAR read into a buffer of characters times the widest character, a Firebird CHAR
      // to its byte length), which would overflow a shorter column. Dropped here, the value is padded to this
      // column below; blank-padded comparison makes both the same value.
      while (length > 0 && bytes[length - 1] == ' ') --length;
      if (v.Size < length) RaiseError(tag, "String truncation for field %s", v.Name);
      // A CHAR value goes blank-padded to the column's length, so that it compares equal to the stored value. The
      // buffer holds the column's size in bytes (characters times the widest character): a column of character
      // semantics is padded to its characters, not to that size, which would overflow it.
      uint32_t padded = v.Size;
      // An NCHAR's length counts UTF-16 code units (a four-byte character is two), a CHAR(n CHAR)'s characters.
      if (v.CharSize != 0) {
        const bool national = v.CharsetForm == SQLCS_NCHAR;
        uint32_t characters = 0;
        for (uint32_t i = 0; i < length; ++i) {
          const auto b = static_cast<unsigned char>(bytes[i]);
          if ((b & 0xC0) != 0x80) characters += national && b >= 0xF0 ? 2 : 1;
        }
        padded = length + (characters < v.CharSize ? v.CharSize - characters : 0);
        if (padded > v.Size) padded = v.Size;
        // CHAR holds at most 2000 bytes whatever its length semantics: n characters of several bytes each may
        // fill them before n, and blanks past them would make the value too large for its column.
        constexpr uint32_t kMaxCharBytes = 2000;
        if (padded > kMaxCharBytes) padded = std::max(length, kMaxCharBytes);
      }
      memset(At(v), ' ', v.Size);
      memcpy(At(v), bytes, length);
      v.Length = static_cast<ub2>(padded);
      break;
    }
    case SQLT_VNU: {
      uint32_t n = length;
      while (n > 0 && bytes[n - 1] == ' ') --n;
      static const std::string mask = std::string(38, '9') + "." + std::string(24, '9');
      static const char nls[] = "NLS_NUMERIC_CHARACTERS='. '";
      Check(Oci().OCINumberFromText(err_, reinterpret_cast<const OraText*>(bytes), n,
                                    reinterpret_cast<const OraText*>(mask.c_str()), static_cast<ub4>(mask.size()),
                                    reinterpret_cast<const OraText*>(nls), sizeof nls - 1, NumberAt(v)),
            err_, "TOS::SetAsString-NFT");
      break;
    }
    case SQLT_DAT:
      ParseOraDate(bytes, length, reinterpret_cast<unsigned char*>(At(v)));
      break;
    case SQLT_VBI: {
      if (length % 2) RaiseError(tag, "Odd data length (%d)", (int)length);
      uint32_t n = length / 2;
      if (n + 2 > v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)n, v.Size - 2, v.Name);
      const uint32_t done = ParseOraHex(bytes, n, reinterpret_cast<unsigned char*>(At(v)) + 2, true);
      const uint16_t len16 = static_cast<uint16_t>(done);
      memcpy(At(v), &len16, 2);
      v.Length = len16;
      break;
    }
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE: {
      const double d = ParseOraDouble(bytes, length, v.Name);
      if (v.Type == SQLT_BFLOAT) {
        const float f = static_cast<float>(d);
        memcpy(At(v), &f, sizeof f);
      } else {
        memcpy(At(v), &d, sizeof d);
      }
      break;
    }
    case SQLT_BIN: {
      if (length % 2) RaiseError(tag, "Odd data length (%d)", (int)length);
      if (length / 2 != v.Size) RaiseError(tag, "Got data length %d, expected %d", (int)(length / 2), v.Size);
      ParseOraHex(bytes, length / 2, reinterpret_cast<unsigned char*>(At(v)), false);
      v.Length = static_cast<ub2>(length / 2);
      break;
    }
    case SQLT_CLOB:
    case SQLT_BLOB:
      CreateTempLob(v, "TOS::SetAsString-LCT");
      WriteLob(v, bytes, length, 1, "TOS::SetAsString-LW", tag);
      break;
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
      const char* format = OraDateTimeFormat(bytes, length);
      Check(Oci().OCIDateTimeFromText(env_, err_, reinterpret_cast<const OraText*>(bytes), length,
                                      reinterpret_cast<const OraText*>(format), static_cast<ub1>(strlen(format)),
                                      reinterpret_cast<const OraText*>("ENGLISH"), 7, DateTimeOf(v)),
            err_, "TOS::SetAsString-DTFT");
      break;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
      Check(Oci().OCIIntervalFromText(env_, err_, reinterpret_cast<const OraText*>(bytes), length, IntervalOf(v)),
            err_, "TOS::SetAsString-IFT");
      break;
    default:
      RaiseError(tag, "Cannot convert string value to type %d", v.Type);
  }
}

void TOraStatement::SetAsRaw(int16_t field, uint32_t length, const void* bytes) {
  const char* tag = "TOS::SetAsRaw";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set raw value (length %d) to field %d", (int)length, field);
  switch (v.Type) {
    case SQLT_VBI: {
      if (length + 2 > v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)length, v.Size - 2,
                   v.Name);
      const uint16_t len16 = static_cast<uint16_t>(length);
      memcpy(At(v), &len16, 2);
      memcpy(At(v) + 2, bytes, length);
      v.Length = len16;
      break;
    }
    case SQLT_BLOB:
      CreateTempLob(v, "TOS::SetAsRaw-LCT");
      WriteLob(v, bytes, length, 1, "TOS::SetAsString-LW", tag);
      break;
    case SQLT_STR: {
      if (2ull * length + 1 > v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)length, v.Size - 2,
                   v.Name);
      const auto* in = static_cast<const unsigned char*>(bytes);
      for (uint32_t i = 0; i < length; ++i) {
        At(v)[2 * i] = HexDigit(in[i] >> 4);
        At(v)[2 * i + 1] = HexDigit(in[i] & 15);
      }
      At(v)[2 * length] = '\0';
      v.Length = static_cast<ub2>(2 * length);
      break;
    }
    default:
      RaiseError(tag, "Cannot convert RAW value to type %d", v.Type);
  }
}

void TOraStatement::SetAsBlob(int16_t field, const TBlobValue& blob) {
  OraSqlVar& v = Var(field);
  LogMessage(6, "TOS:Creating BLOB for field %d", field);
  if (v.Type == SQLT_LNG) {
    // A LONG takes the whole text, in one buffer of its size, bound at execute time.
    v.Indicator = 0;
    v.Long = blob.ReadAll();
    return;
  }
  if (!IsLobType(v.Type)) {
    // A blob into a character column is its text, into a RAW its bytes, as long as the column holds it (the
    // buffer holds the column's size): a longer one is refused by the text's and raw's own checks, naming the
    // field, never cut.
    if (v.Type != SQLT_STR && v.Type != SQLT_AFC && v.Type != SQLT_VBI)
      RaiseError("TOS::CreateBLOB", "Cannot convert BLOB to type %d", v.Type);
    if (blob.Length() > v.Size && v.Type == SQLT_VBI)
      RaiseError("TOS::CreateBLOB", "Data length (%llu) doesn't fit to field size (%d) for field %s",
                 static_cast<unsigned long long>(blob.Length()), v.Size - 2, v.Name);
    if (blob.Length() > v.Size) RaiseError("TOS::CreateBLOB", "String truncation for field %s", v.Name);
    const std::string bytes = blob.ReadAll();
    if (v.Type == SQLT_VBI)
      SetAsRaw(field, static_cast<uint32_t>(bytes.size()), bytes.data());
    else
      SetAsString(field, static_cast<uint32_t>(bytes.size()), bytes.data());
    return;
  }
  v.Indicator = 0;
  CreateTempLob(v, "TOS::CreateBLOB-LCT");
  Check(Oci().OCILobOpen(Service(), err_, LobOf(v), OCI_LOB_READWRITE), err_, "TOS::CreateBLOB-LO");
  // Pieces of at most 16 KiB, each written after the last. `written` counts in the LOB's own unit (characters of
  // a CLOB, bytes of a BLOB). A CLOB's piece ends where a character ends; the bytes of a character that the
  // blob's own segments split wait in `carry` for the rest of it.
  const bool clob = CountsCharacters(v);
  uint64_t written = 0;
  std::string carry;
  auto write = [&](const char* bytes, size_t n) {
    WriteLob(v, bytes, static_cast<uint32_t>(n), static_cast<uint32_t>(written + 1), "TOS::WriteBlob-LW",
             "TOS::WriteBlob");
    written += clob ? Utf8Characters(bytes, n) : n;
  };
  blob.ForEachPiece([&](const char* bytes, size_t count) {
    size_t at = 0;
    if (!carry.empty()) {
      while (at < count && Utf8WholePrefix(carry.data(), carry.size()) < carry.size()) carry += bytes[at++];
      if (Utf8WholePrefix(carry.data(), carry.size()) < carry.size()) return;  // still a part of one character
      write(carry.data(), carry.size());
      carry.clear();
    }
    while (at < count) {
      size_t n = std::min<size_t>(count - at, 16384);
      if (clob) {
        const size_t whole = Utf8WholePrefix(bytes + at, n);
        if (whole == 0 || (whole < n && at + n == count)) {
          if (whole > 0) write(bytes + at, whole);
          carry.assign(bytes + at + whole, n - whole);
          return;
        }
        n = whole;
      }
      write(bytes + at, n);
      at += n;
    }
  });
  if (!carry.empty()) write(carry.data(), carry.size());  // a broken last character goes as it is
  Check(Oci().OCILobClose(Service(), err_, LobOf(v)), err_, "TOS::CloseBlob");
}

void TOraStatement::SaveArray(int16_t, const TArrayBounds&, const void*, uint32_t) {
  throw ReplException("TOS::SaveArray", "Arrays support is not implemented");
}

void TOraStatement::SetAsBoolean(int16_t field, uint8_t) {
  RaiseError("TOS::SetAsBoolean", "Cannot convert boolean value to type %d", Var(field).Type);
}

// ---- setters: numbers and date-times ----

void TOraStatement::SetAsDouble(int16_t field, double value) {
  const char* tag = "TOS::SetAsDouble";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set double value %lf to field %d", value, field);
  switch (v.Type) {
    case SQLT_STR: {
      // The shortest text that reads back as the same double.
      char text[64];
      auto res = std::to_chars(text, text + sizeof text, value);
      const size_t n = static_cast<size_t>(res.ptr - text);
      if (n >= v.Size) RaiseError(tag, "Value doesn't fit string buffer (%d)", v.Size);
      memcpy(At(v), text, n);
      At(v)[n] = '\0';
      break;
    }
    case SQLT_VNU:
      Check(Oci().OCINumberFromReal(err_, &value, sizeof value, NumberAt(v)), err_, "TOS::SetAsDouble-NFR");
      break;
    case SQLT_BFLOAT: {
      const float f = static_cast<float>(value);
      memcpy(At(v), &f, sizeof f);
      break;
    }
    case SQLT_BDOUBLE:
      memcpy(At(v), &value, sizeof value);
      break;
    case SQLT_INTERVAL_YM: {
      const double years = static_cast<double>(static_cast<int64_t>(value));
      const sb4 months = static_cast<sb4>((value - years) * 12);
      Check(Oci().OCIIntervalSetYearMonth(env_, err_, static_cast<sb4>(years), months, IntervalOf(v)), err_,
            "TOS::SetAsDouble-ISYM");
      break;
    }
    case SQLT_INTERVAL_DS: {
      double rest = value;
      const sb4 days = static_cast<sb4>(rest);
      rest = (rest - days) * 24;
      const sb4 hours = static_cast<sb4>(rest);
      rest = (rest - hours) * 60;
      const sb4 minutes = static_cast<sb4>(rest);
      rest = (rest - minutes) * 60;
      const sb4 seconds = static_cast<sb4>(rest);
      rest = (rest - seconds) * 1e9;
      Check(Oci().OCIIntervalSetDaySecond(env_, err_, days, hours, minutes, seconds, static_cast<sb4>(rest),
                                          IntervalOf(v)),
            err_, "TOS::SetAsDouble-ISDS");
      break;
    }
    default:
      RaiseError(tag, "Cannot convert floating-point value to type %d", v.Type);
  }
}

void TOraStatement::SetAsDecimal(int16_t field, int64_t value, int16_t scale) {
  const char* tag = "TOS::SetAsDecimal";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set decimal value (scale %d) %lld to field %d", scale, (long long)value, field);
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_VNU: {
      OCINumber work = {};
      Check(oci.OCINumberFromInt(err_, &value, sizeof value, OCI_NUMBER_SIGNED, &work), err_, "TOS::SetAsDecimal-NFI");
      Check(oci.OCINumberShift(err_, &work, scale, NumberAt(v)), err_, "TOS::SetAsDecimal-NS");
      break;
    }
    case SQLT_BFLOAT: {
      const float f = static_cast<float>(static_cast<double>(value) * PowerOfTen(scale));
      memcpy(At(v), &f, sizeof f);
      break;
    }
    case SQLT_BDOUBLE: {
      const double d = static_cast<double>(value) * PowerOfTen(scale);
      memcpy(At(v), &d, sizeof d);
      break;
    }
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS: {
      OCINumber work = {}, shifted = {};
      Check(oci.OCINumberFromInt(err_, &value, sizeof value, OCI_NUMBER_SIGNED, &work), err_,
            "TOS::SetAsDecimal-INFI");
      Check(oci.OCINumberShift(err_, &work, scale, &shifted), err_, "TOS::SetAsDecimal-INS");
      Check(oci.OCIIntervalFromNumber(env_, err_, IntervalOf(v), &shifted), err_, "TOS::SetAsDecimal-IFN");
      break;
    }
    default:
      RaiseError(tag, "Cannot convert fixed-point value to type %d", v.Type);
  }
}

void TOraStatement::SetAsNumber(int16_t field, const OCINumber* number) {
  const char* tag = "TOS::SetAsNumber";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(7, "TOS::SetAsNumber");
  if (LogWanted(6)) LogMessage(6, "Set number value (%s) to field %d", NumToStr(err_, number).c_str(), field);
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_STR: {
      const std::string text = NumToStr(err_, number);
      if (text.size() >= v.Size)
        RaiseError(tag, "String representation of decimal is too long (%d) for field %s", (int)text.size(), v.Name);
      memcpy(At(v), text.c_str(), text.size() + 1);
      break;
    }
    case SQLT_VNU:
      Check(oci.OCINumberAssign(err_, number, NumberAt(v)), err_, "TOS::SetAsNumber-NA");
      break;
    case SQLT_BFLOAT:
    case SQLT_BDOUBLE:
      Check(oci.OCINumberToReal(err_, number, v.Size, At(v)), err_, "TOS::SetAsNumber-NTR");
      break;
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
      Check(oci.OCIIntervalFromNumber(env_, err_, IntervalOf(v), const_cast<OCINumber*>(number)), err_,
            "TOS::SetAsNumber-IFN");
      break;
    default:
      RaiseError(tag, "Cannot convert number value to type %d", v.Type);
  }
}

void TOraStatement::SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) {
  const char* tag = "TOS::SetAsSQLNumeric";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(7, "TOS::SetAsSQLNumeric");
  const std::string text = NumericToStr(numeric);
  LogMessage(6, "Set numeric value (%s) to field %s", text.c_str(), v.Name);
  static const char* const tags[7] = {"TOS::SetAsSQLNumeric-NFI", "TOS::SetAsSQLNumeric-NFI256",
                                      "TOS::SetAsSQLNumeric-NFI-D", "TOS::SetAsSQLNumeric-NM",
                                      "TOS::SetAsSQLNumeric-NA", "TOS::SetAsSQLNumeric-NS", "TOS::SetAsSQLNumeric-N"};
  switch (v.Type) {
    case SQLT_STR:
      if (text.size() >= v.Size)
        RaiseError(tag, "String representation of decimal is too long (%d) for field %s", (int)text.size(), v.Name);
      memcpy(At(v), text.c_str(), text.size() + 1);
      break;
    case SQLT_VNU:
      NumericToOraNumber(err_, numeric, NumberAt(v), tags);
      break;
    default:
      RaiseError(tag, "Cannot convert numeric value to type %d", v.Type);
  }
}

void TOraStatement::SetAsTimestamp(int16_t field, uint64_t timestamp) {
  const char* tag = "TOS::SetAsTimestamp";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  const int32_t day_number = static_cast<int32_t>(timestamp & 0xFFFFFFFFu);
  const uint32_t time = static_cast<uint32_t>(timestamp >> 32);
  LogMessage(6, "Set timestamp value (%d,%d) to field %d", day_number, (int)time, field);
  int year = 0, month = 0, day = 0;
  const uint32_t seconds = time / 10000;
  switch (v.Type) {
    case SQLT_DAT:
      DayToDate(day_number, year, month, day);
      StoreDate(reinterpret_cast<unsigned char*>(At(v)), year, month, day, static_cast<int>(seconds / 3600),
                static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
      break;
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
      DayToDate(day_number, year, month, day);
      // A value without a zone is UTC in a zoned column (see SetAsSQLTimestamp).
      Check(Oci().OCIDateTimeConstruct(env_, err_, DateTimeOf(v), static_cast<sb2>(year), static_cast<ub1>(month),
                                       static_cast<ub1>(day), static_cast<ub1>(seconds / 3600),
                                       static_cast<ub1>((seconds / 60) % 60), static_cast<ub1>(seconds % 60),
                                       (time % 10000) * 100000,
                                       v.Type == SQLT_TIMESTAMP ? nullptr
                                                                : reinterpret_cast<OraText*>(const_cast<char*>(kUtcOffset)),
                                       v.Type == SQLT_TIMESTAMP ? 0 : sizeof kUtcOffset - 1),
            err_, "TOS::SetAsTimestamp-DTC");
      break;
    default:
      RaiseError(tag, "Cannot convert timestamp value to type %d", v.Type);
  }
}

void TOraStatement::SetAsDateTime(int16_t field, OCIDateTime* datetime) {
  const char* tag = "TOS::SetAsDateTime";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_STR: {
      const std::string text = DateTimeToStr(env_, err_, datetime);
      LogMessage(6, "Set DateTime value \"%s\" to field %d", text.c_str(), field);
      if (text.size() >= v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)text.size(), v.Size - 1,
                   v.Name);
      memcpy(At(v), text.c_str(), text.size() + 1);
      break;
    }
    case SQLT_DAT: {
      sb2 year = 0;
      ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
      ub4 fraction = 0;
      Check(oci.OCIDateTimeGetDate(env_, err_, datetime, &year, &month, &day), err_, "TOS::SetAsDateTime-DTGD");
      Check(oci.OCIDateTimeGetTime(env_, err_, datetime, &hour, &minute, &second, &fraction), err_,
            "TOS::SetAsDateTime-DTGT");
      StoreDate(reinterpret_cast<unsigned char*>(At(v)), year, month, day, hour, minute, second);
      break;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
      Check(oci.OCIDateTimeConvert(env_, err_, datetime, DateTimeOf(v)), err_, "TOS::SetAsSateTime-DTC");
      break;
    default:
      RaiseError(tag, "Cannot convert DateTime value to type %d", v.Type);
  }
}

void TOraStatement::SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& zoned, const std::string& zone) {
  const char* tag = "TOS::SetAsSQLTimestamp";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  LogMessage(6, "Set SQL timestamp value \"%04d-%02d-%02d %02d:%02d:%02d.%09d\" to field %s", zoned.year,
             zoned.month, zoned.day, zoned.hour, zoned.minute, zoned.second, (int)zoned.fraction, v.Name);
  // One rule both ways (core/value_helpers.h): a column without a zone takes the value's instant in UTC; a
  // zoned column takes the value with its own zone, and a value without one as UTC, never as the session's zone
  // (which OCIDateTimeConstruct would give a value without a zone).
  TSqlTimestamp ts = zoned;
  const bool zoned_column = v.Type == SQLT_TIMESTAMP_TZ || v.Type == SQLT_TIMESTAMP_LTZ;
  if (!zoned_column) ZonedToUtc(ts, zone, tag);
  const std::string zone_text = zone.empty() ? std::string(kUtcOffset) : zone;
  switch (v.Type) {
    case SQLT_DAT:
      StoreDate(reinterpret_cast<unsigned char*>(At(v)), ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second);
      break;
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
      Check(Oci().OCIDateTimeConstruct(env_, err_, DateTimeOf(v), ts.year, static_cast<ub1>(ts.month),
                                       static_cast<ub1>(ts.day), static_cast<ub1>(ts.hour),
                                       static_cast<ub1>(ts.minute), static_cast<ub1>(ts.second), ts.fraction,
                                       zoned_column ? reinterpret_cast<OraText*>(const_cast<char*>(zone_text.c_str()))
                                                    : nullptr,
                                       zoned_column ? zone_text.size() : 0),
            err_, "TOS::SetAsSQLTimestamp-DTC");
      break;
    default:
      RaiseError(tag, "Cannot convert SQL timestamp value to type %d", v.Type);
  }
}

void TOraStatement::SetAsInterval(int16_t field, uint16_t, OCIInterval* interval) {
  const char* tag = "TOS::SetAsInterval";
  OraSqlVar& v = Var(field);
  v.Indicator = 0;
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_STR: {
      const std::string text = IntervalToStr(env_, err_, interval);
      LogMessage(6, "Set Interval value \"%s\" to field %d", text.c_str(), field);
      if (text.size() >= v.Size)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", (int)text.size(), v.Size - 1,
                   v.Name);
      memcpy(At(v), text.c_str(), text.size() + 1);
      break;
    }
    case SQLT_VNU:
      Check(oci.OCIIntervalToNumber(env_, err_, interval, NumberAt(v)), err_, "TOS::SetAsInterval-ITN");
      break;
    case SQLT_INTERVAL_YM:
    case SQLT_INTERVAL_DS:
      Check(oci.OCIIntervalAssign(env_, err_, interval, IntervalOf(v)), err_, "TOS::SetAsInterval-IA");
      break;
    default:
      RaiseError(tag, "Cannot convert Interval value to type %d", v.Type);
  }
}

}  // namespace repl
