// TODBCStatement's value setters: every value kind converted into the C representation that the column's
// description prescribes, with range and length checks.
#include "drivers/odbc/odbc_statement.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/oci_binding.h"
#include "core/value_helpers.h"
#include "core/values.h"
#include "drivers/odbc/odbc_statement_common.h"

namespace repl {

using namespace odbc_statement;

namespace {

bool IsNumericType(SQLSMALLINT t) { return t == SQL_NUMERIC || t == SQL_DECIMAL; }
bool IsSizedTextType(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR;
}

// The characters of UTF-8 text: every byte that does not continue a character starts one.
size_t Utf8Characters(const char* bytes, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) ++count;
  return count;
}

uint8_t NumericPrecision(const ODBCSqlVar& v) {
  // The precision byte must be the column's: with 0 the PostgreSQL driver stores 21500.50 as 0.00.
  if (v.ColumnSize >= 1 && v.ColumnSize <= 38) return static_cast<uint8_t>(v.ColumnSize);
  return 38;
}

void StoreSigned(ODBCSqlVar& v, int64_t x, const char* tag) {
  switch (v.CType) {
    case SQL_C_SLONG:
    case SQL_C_LONG:
      if (x < INT32_MIN || x > INT32_MAX)
        RaiseError(tag, "Value %lld is out of range for signed integer field %s", static_cast<long long>(x),
                   v.Name.c_str());
      {
        int32_t y = static_cast<int32_t>(x);
        std::memcpy(v.Data, &y, sizeof y);
      }
      break;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      if (x < INT16_MIN || x > INT16_MAX)
        RaiseError(tag, "Value %lld is out of range for signed short field %s", static_cast<long long>(x),
                   v.Name.c_str());
      {
        int16_t y = static_cast<int16_t>(x);
        std::memcpy(v.Data, &y, sizeof y);
      }
      break;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      if (x < INT8_MIN || x > INT8_MAX)
        RaiseError(tag, "Value %lld is out of range for signed tiny field %s", static_cast<long long>(x),
                   v.Name.c_str());
      {
        int8_t y = static_cast<int8_t>(x);
        std::memcpy(v.Data, &y, sizeof y);
      }
      break;
    default:  // SQL_C_SBIGINT
      std::memcpy(v.Data, &x, sizeof x);
  }
}

bool IsSignedC(SQLSMALLINT c) {
  return c == SQL_C_SLONG || c == SQL_C_LONG || c == SQL_C_SSHORT || c == SQL_C_SHORT || c == SQL_C_STINYINT ||
         c == SQL_C_TINYINT || c == SQL_C_SBIGINT;
}

void PutDate(ODBCSqlVar& v, int year, int month, int day) {
  SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                    static_cast<SQLUSMALLINT>(day)};
  std::memcpy(v.Data, &d, sizeof d);
}
// A time of day, `fraction` in nanoseconds. As text it carries Firebird's four decimals at most, and no more
// than the column holds: cut, never rounded, so that 23:59:59.9999 cannot become the next day's midnight. A
// whole second goes without a fraction, as it always has.
void PutTime(ODBCSqlVar& v, int hour, int minute, int second, uint32_t fraction) {
  if (v.CType == SQL_C_CHAR) {
    char text[24];
    int n = snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    const int digits = std::min<int>(TimeTextDigits(v), 4);
    uint32_t cut = fraction / 100000u;  // ten-thousandths
    for (int i = digits; i < 4; ++i) cut /= 10;
    if (digits > 0 && cut != 0) n += snprintf(text + n, sizeof text - n, ".%0*u", digits, cut);
    std::memcpy(v.Data, text, static_cast<size_t>(n) + 1);
    v.Indicator = n;
    return;
  }
  SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(hour), static_cast<SQLUSMALLINT>(minute),
                    static_cast<SQLUSMALLINT>(second)};
  std::memcpy(v.Data, &t, sizeof t);
}
void PutTimestamp(ODBCSqlVar& v, int year, int month, int day, int hour, int minute, int second, uint32_t fraction) {
  if (v.TimestampAsText) {
    // Every digit the value has, four at least (Firebird's), none cut: the driver's own text of the structure
    // keeps milliseconds only, and would store 23:59:59.9999 as 23:59:59.999.
    uint32_t digits = 9, f = fraction % 1000000000u;
    while (digits > 4 && f % 10 == 0) {
      f /= 10;
      --digits;
    }
    char text[48];
    const int n = snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%0*u", year, month, day, hour, minute,
                           second, static_cast<int>(digits), f);
    std::memcpy(v.Data, text, static_cast<size_t>(n) + 1);
    v.Indicator = n;
    return;
  }
  SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(year),   static_cast<SQLUSMALLINT>(month),
                          static_cast<SQLUSMALLINT>(day),   static_cast<SQLUSMALLINT>(hour),
                          static_cast<SQLUSMALLINT>(minute), static_cast<SQLUSMALLINT>(second),
                          fraction};
  std::memcpy(v.Data, &ts, sizeof ts);
}

// A number's text into a text column: into its place, or, for a long column (sent at execution), its length
// announced now and the text itself fed when the driver asks (TODBCParameterizedStmt answers with the same text).
void PutNumberText(ODBCSqlVar& v, const std::string& text, const char* tag) {
  if (v.AtExecution()) {
    v.Indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(text.size()));
    return;
  }
  if (static_cast<int64_t>(text.size()) >= v.DataSize)
    RaiseError(tag, "String representation of decimal is too long (%d) for field %s", static_cast<int>(text.size()),
               v.Name.c_str());
  std::memcpy(v.Data, text.c_str(), text.size() + 1);
  v.Indicator = static_cast<SQLLEN>(text.size());
}

// An exact decimal as its text into a numeric column's place.
void PutNumericText(ODBCSqlVar& v, const TSqlNumeric& numeric, const char* tag) {
  std::string text = NumericToStr(numeric);
  if (static_cast<int64_t>(text.size()) >= v.DataSize)
    RaiseError(tag, "String representation of decimal is too long (%d) for field %s", static_cast<int>(text.size()),
               v.Name.c_str());
  std::memcpy(v.Data, text.c_str(), text.size() + 1);
  v.Indicator = static_cast<SQLLEN>(text.size());
}

// Text into a sized text column's place. More characters than the column holds is refused here, with the
// field's name, on every driver alike (SQLite would store it); what fits in characters but not in a column of
// byte semantics the data source refuses itself. `total` is the value's whole length, of which `bytes` holds
// the `n` first (all of them whenever it can fit).
void PutText(ODBCSqlVar& v, uint32_t n, const char* bytes, uint64_t total, const char* tag) {
  if (total >= static_cast<uint64_t>(v.DataSize) ||
      (IsSizedTextType(v.SqlType) && v.ColumnSize > 0 && Utf8Characters(bytes, n) > v.ColumnSize))
    RaiseError(tag, "String truncation for field %s", v.Name.c_str());
  if (n) std::memcpy(v.Data, bytes, n);
  v.Data[n] = '\0';
  v.Indicator = n;
}

}  // namespace

void TODBCStatement::SetToNull(int16_t field) {
  ODBCSqlVar& v = GetVar(field);
  LogMessage(6, "Field %d (%s) is set to NULL", field, v.Name.c_str());
  v.Indicator = 0;
  if (!v.Nullable) RaiseError("TOS::STN", "Attempt to assign NULL to non-nullable field %s", v.Name.c_str());
  v.Indicator = SQL_NULL_DATA;
}

void TODBCStatement::SetAsDouble(int16_t field, double value) {
  ODBCSqlVar& v = GetVar(field);
  LogMessage(6, "Set double value %lf to field %d (%s)", value, field, v.Name.c_str());
  v.Indicator = 0;
  if (v.CType == SQL_C_DOUBLE) {
    std::memcpy(v.Data, &value, sizeof value);
    return;
  }
  if (v.CType == SQL_C_CHAR) {
    // The shortest text that reads back as the same double: "%lf" would write 1e-7 as 0.000000.
    char text[40];
    int len = snprintf(text, sizeof text, "%.17g", value);
    for (int p = 1; p < 17; ++p) {
      char shorter[40];
      int l = snprintf(shorter, sizeof shorter, "%.*g", p, value);
      if (strtod(shorter, nullptr) == value) {
        std::memcpy(text, shorter, static_cast<size_t>(l) + 1);
        len = l;
        break;
      }
    }
    if (len >= v.DataSize)
      RaiseError("TODBCS::SetAsDouble", "Data length (%d) doesn't fit to field size (%d) for field %s", len,
                 v.DataSize - 1, v.Name.c_str());
    std::memcpy(v.Data, text, static_cast<size_t>(len) + 1);
    v.Indicator = len;
    return;
  }
  RaiseError("TODBCS::SetAsDouble", "Cannot convert floating-point value to field %s of type %d", v.Name.c_str(),
             v.SqlType);
}

void TODBCStatement::SetAsDecimal(int16_t field, int64_t value, int16_t scale) {
  ODBCSqlVar& v = GetVar(field);
  LogMessage(6, "Set decimal value (scale %d) %lld to field %d (%s)", scale, static_cast<long long>(value), field,
             v.Name.c_str());
  v.Indicator = 0;
  const char* tag = "TODBCS::SetAsDecimal";
  if (IsNumericType(v.SqlType) && v.CType == SQL_C_CHAR) {
    LogMessage(7, "Set decimal to numeric (%d,%d)", static_cast<int>(v.ColumnSize), v.DecimalDigits);
    if (v.DecimalDigits != -scale)
      RaiseError(tag, "Value precision %d doesn't match field %s precision %d", -scale, v.Name.c_str(),
                 v.DecimalDigits);
  }
  if (v.CType == SQL_C_NUMERIC) {
    LogMessage(7, "Set decimal to numeric (%d,%d)", static_cast<int>(v.ColumnSize), v.DecimalDigits);
    if (v.DecimalDigits != -scale)
      RaiseError(tag, "Value precision %d doesn't match field %s precision %d", -scale, v.Name.c_str(),
                 v.DecimalDigits);
    TSqlNumeric n;
    std::memset(&n, 0, sizeof n);
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    n.sign = value < 0 ? 0 : 1;
    n.scale = static_cast<int8_t>(-scale);
    n.precision = NumericPrecision(v);
    for (int i = 0; i < 8; ++i) n.val[i] = static_cast<uint8_t>((magnitude >> (8 * i)) & 0xFF);
    std::memcpy(v.Data, &n, sizeof n);
    return;
  }
  if (IsSignedC(v.CType)) {
    if (scale != 0) RaiseError(tag, "Non-integer value input (scale %d) for field %s", scale, v.Name.c_str());
    StoreSigned(v, value, tag);
    return;
  }
  if (v.CType == SQL_C_DOUBLE) {
    double x = static_cast<double>(value) * PowerOfTen(scale);
    std::memcpy(v.Data, &x, sizeof x);
    return;
  }
  if (v.CType == SQL_C_CHAR) {
    PutNumberText(v, FormatDecimal(scale, value), tag);
    return;
  }
  RaiseError(tag, "Cannot convert fixed-point value to type %d for field %s", v.SqlType, v.Name.c_str());
}

void TODBCStatement::SetAsTimestamp(int16_t field, uint64_t timestamp) {
  ODBCSqlVar& v = GetVar(field);
  const int32_t day = static_cast<int32_t>(static_cast<uint32_t>(timestamp & 0xFFFFFFFFu));
  const uint32_t t = static_cast<uint32_t>(timestamp >> 32);
  LogMessage(6, "Set timestamp value (%d,%d) to field %d (%s)", day, static_cast<int>(t), field, v.Name.c_str());
  v.Indicator = 0;
  int year = 0, month = 0, mday = 0;
  const int hour = static_cast<int>(t / 36000000u), minute = static_cast<int>((t / 600000u) % 60),
            second = static_cast<int>((t / 10000u) % 60);
  if (IsDateType(v.CType)) {
    DayToDate(day, year, month, mday);
    PutDate(v, year, month, mday);
  } else if (IsTimeType(v.CType) || TimeAsText(v)) {
    PutTime(v, hour, minute, second, (t % 10000u) * 100000u);
  } else if (IsTimestampType(v.CType)) {
    DayToDate(day, year, month, mday);
    PutTimestamp(v, year, month, mday, hour, minute, second, (t % 10000u) * 100000u);
  } else {
    RaiseError("TODBCS::SetAsTimestamp", "Cannot convert timestamp value to type %d for field %s", v.SqlType,
               v.Name.c_str());
  }
}

void TODBCStatement::SetAsBlob(int16_t field, const TBlobValue& blob) {
  ODBCSqlVar& v = GetVar(field);
  LogMessage(6, "TODBCS:Saving BLOB for field %d (%s)", field, v.Name.c_str());
  v.Indicator = 0;
  if (!v.AtExecution()) {
    // A blob into a sized column: a text blob into a CHAR or VARCHAR is that text, a blob into a BINARY or
    // VARBINARY its bytes, as long as the column holds it; a longer one is refused, never cut.
    const bool text = v.CType == SQL_C_CHAR && IsSizedTextType(v.SqlType);
    if (!text && v.CType != SQL_C_BINARY)
      RaiseError("TODBCS::CreateBLOB", "Cannot convert BLOB to type %d", v.SqlType);
    const std::string bytes = blob.Length() <= static_cast<uint64_t>(v.DataSize) ? blob.ReadAll() : std::string();
    if (text) {
      PutText(v, static_cast<uint32_t>(bytes.size()), bytes.data(), blob.Length(), "TODBCS::CreateBLOB");
      return;
    }
    if (blob.Length() > static_cast<uint64_t>(v.DataSize))
      RaiseError("TODBCS::CreateBLOB", "Data length (%llu) doesn't fit to field size (%d) for field %s",
                 static_cast<unsigned long long>(blob.Length()), v.DataSize, v.Name.c_str());
    if (!bytes.empty()) std::memcpy(v.Data, bytes.data(), bytes.size());
    v.Indicator = static_cast<SQLLEN>(bytes.size());
    return;
  }
  // An empty blob announces its length 0 as well: with SQL_DATA_AT_EXEC (length unknown) the SQLite driver
  // stores bytes of an earlier value instead of the empty one.
  v.Indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(blob.Length()));
}

void TODBCStatement::SaveArray(int16_t, const TArrayBounds&, const void*, uint32_t) {
  throw ReplException("TODBCS::SaveArray", "Arrays support is not implemented");
}

void TODBCStatement::SetAsBoolean(int16_t field, uint8_t value) {
  ODBCSqlVar& v = GetVar(field);
  LogMessage(6, "TODBCS:Set boolean value to field %d (%s)", field, v.Name.c_str());
  v.Indicator = 0;
  // A boolean becomes what the column is: a bit, a small number (MariaDB's BOOLEAN is a TINYINT(1)), or text
  // (the PostgreSQL driver describes its booleans as text by default), which boolean columns read as 1 or 0.
  if (v.CType == SQL_C_BIT) {
    v.Data[0] = value ? 1 : 0;
  } else if (IsSignedC(v.CType)) {
    StoreSigned(v, value ? 1 : 0, "TODBCS::SetAsBoolean");
  } else if (v.CType == SQL_C_CHAR && !v.AtExecution() && v.DataSize >= 2 && !IsNumericType(v.SqlType)) {
    v.Data[0] = value ? '1' : '0';
    v.Data[1] = '\0';
    v.Indicator = 1;
  } else {
    RaiseError("TODBCS::SetAsBoolean", "Cannot convert boolean value to type %d", v.SqlType);
  }
}

void TODBCStatement::SetAsNumber(int16_t field, const OCINumber* number) {
  ODBCSqlVar& v = GetVar(field);
  const OraEnvironment& env = DefaultOraEnvironment();
  OCIError* err = env.Error;
  if (LogWanted(6)) {
    std::string text;
    try {
      text = NumToStr(err, number);
    } catch (const ReplException&) {
      text = "<ERROR>";
    }
    LogMessage(6, "Set number value (%s) to field %d (%s)", text.c_str(), field, v.Name.c_str());
  }
  v.Indicator = 0;
  const OciEntries& oci = Oci();
  if (v.CType == SQL_C_CHAR) {
    PutNumberText(v, NumToStr(err, number), "TODBCS::SetAsNumber");
    return;
  }
  if (v.CType == SQL_C_NUMERIC) {
    TSqlNumeric n;
    std::memset(&n, 0, sizeof n);
    n.scale = static_cast<int8_t>(v.DecimalDigits);
    n.precision = NumericPrecision(v);
    OCINumber x;
    CheckOraStatus(oci.OCINumberShift(err, number, v.DecimalDigits, &x), err, "TODBCS::SetAsNumber-NS");
    sword sign = 0;
    CheckOraStatus(oci.OCINumberSign(err, &x, &sign), err, "TODBCS::SetAsNumber-S");
    if (sign < 0) {
      n.sign = 0;
      OCINumber neg;
      CheckOraStatus(oci.OCINumberNeg(err, &x, &neg), err, "TODBCS::SetAsNumber-NN");
      x = neg;
    } else {
      n.sign = 1;
    }
    OCINumber base;
    int32_t b = 256;
    CheckOraStatus(oci.OCINumberFromInt(err, &b, sizeof b, OCI_NUMBER_SIGNED, &base), err,
                   "TODBCS::SetAsNumber-NFI");
    for (int i = 0; i < kNumericMagnitudeBytes; ++i) {
      boolean zero = 0;
      CheckOraStatus(oci.OCINumberIsZero(err, &x, &zero), err, "TODBCS::SetAsNumber-NIS");
      if (zero) break;
      OCINumber r, q;
      CheckOraStatus(oci.OCINumberMod(err, &x, &base, &r), err, "TODBCS::SetAsNumber-NM");
      uint8_t byte = 0;
      CheckOraStatus(oci.OCINumberToInt(err, &r, sizeof byte, OCI_NUMBER_UNSIGNED, &byte), err,
                     "TODBCS::SetAsNumber-NTI");
      n.val[i] = byte;
      CheckOraStatus(oci.OCINumberDiv(err, &x, &base, &q), err, "TODBCS::SetAsNumber-ND");
      CheckOraStatus(oci.OCINumberTrunc(err, &q, 0, &x), err, "TODBCS::SetAsNumber-NT");
    }
    std::memcpy(v.Data, &n, sizeof n);
    return;
  }
  if (IsSignedC(v.CType)) {
    CheckOraStatus(oci.OCINumberToInt(err, number, static_cast<uword>(v.DataSize), OCI_NUMBER_SIGNED, v.Data), err,
                   "TODBCS::SetAsNumber-NTI-S");
    return;
  }
  if (v.CType == SQL_C_DOUBLE) {
    CheckOraStatus(oci.OCINumberToReal(err, number, static_cast<uword>(v.DataSize), v.Data), err,
                   "TODBCS::SetAsNumber-NTR");
    return;
  }
  RaiseError("TODBCS::SetAsNumber", "Cannot convert number value to type %d", v.SqlType);
}

void TODBCStatement::SetAsRaw(int16_t field, uint32_t length, const void* bytes) {
  ODBCSqlVar& v = GetVar(field);
  LogMessage(6, "Set raw value (length %d) to field %d (%s)", static_cast<int>(length), field, v.Name.c_str());
  v.Indicator = 0;
  const char* tag = "TODBCS::SetAsRaw";
  if (v.CType == SQL_C_GUID) {
    if (static_cast<int64_t>(length) != v.DataSize)
      RaiseError(tag, "Binary GUID data has wrong length %d for field %s", static_cast<int>(length), v.Name.c_str());
    std::memcpy(v.Data, bytes, length);
    v.Indicator = length;
    return;
  }
  if (v.AtExecution()) {
    v.Indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(length));
    return;
  }
  if (v.CType == SQL_C_BINARY) {
    if (static_cast<int64_t>(length) > v.DataSize)
      RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", static_cast<int>(length),
                 v.DataSize, v.Name.c_str());
    if (length) std::memcpy(v.Data, bytes, length);
    v.Indicator = length;
    return;
  }
  RaiseError(tag, "Cannot convert RAW value to type %d", v.SqlType);
}

void TODBCStatement::SetAsDateTime(int16_t field, OCIDateTime* datetime) {
  ODBCSqlVar& v = GetVar(field);
  const OraEnvironment& env = DefaultOraEnvironment();
  std::string text;
  const bool time_text = TimeAsText(v);
  if (LogWanted(6) || (v.CType == SQL_C_CHAR && !time_text)) text = DateTimeToStr(env.Env, env.Error, datetime);
  LogMessage(6, "Set DateTime value \"%s\" to field %d (%s)", text.c_str(), field, v.Name.c_str());
  v.Indicator = 0;
  const OciEntries& oci = Oci();
  sb2 year = 0;
  ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ub4 fraction = 0;
  if (v.CType == SQL_C_CHAR && !time_text) {
    if (static_cast<int64_t>(text.size()) >= v.DataSize)
      RaiseError("TODBCS::SetAsDateTime", "Data length (%d) doesn't fit to field size (%d) for field %s",
                 static_cast<int>(text.size()), v.DataSize, v.Name.c_str());
    std::memcpy(v.Data, text.c_str(), text.size() + 1);
    v.Indicator = SQL_NTS;
  } else if (IsDateType(v.CType)) {
    CheckOraStatus(oci.OCIDateTimeGetDate(env.Env, env.Error, datetime, &year, &month, &day), env.Error,
                   "TODBCS::SetAsDateTime-DTGD1");
    PutDate(v, year, month, day);
  } else if (IsTimeType(v.CType) || time_text) {
    CheckOraStatus(oci.OCIDateTimeGetTime(env.Env, env.Error, datetime, &hour, &minute, &second, &fraction),
                   env.Error, "TODBCS::SetAsDateTime-DTGT1");
    PutTime(v, hour, minute, second, fraction);
  } else if (IsTimestampType(v.CType)) {
    CheckOraStatus(oci.OCIDateTimeGetDate(env.Env, env.Error, datetime, &year, &month, &day), env.Error,
                   "TODBCS::SetAsDateTime-DTGD");
    CheckOraStatus(oci.OCIDateTimeGetTime(env.Env, env.Error, datetime, &hour, &minute, &second, &fraction),
                   env.Error, "TODBCS::SetAsDateTime-DTGT");
    PutTimestamp(v, year, month, day, hour, minute, second, fraction);
  } else {
    RaiseError("TODBCS::SetAsDateTime", "Cannot convert DateTime value to type %d", v.SqlType);
  }
}

void TODBCStatement::SetAsInterval(int16_t, uint16_t, OCIInterval*) {
  throw ReplException("TODBCS::SetAsInterval",
                      "Replication of interval types is not implemented. Contact developers.");
}

void TODBCStatement::SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& ts, const std::string& zone) {
  LogMessage(7, "TODBCStatement::SetAsSQLTimestamp");
  ODBCSqlVar& v = GetVar(field);
  LogMessage(6, "Set SQL Timestamp value %04d-%02d-%02d %02d:%02d:%02d.%09d %s to field %d (%s)", ts.year, ts.month,
             ts.day, ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction), zone.c_str(), field,
             v.Name.c_str());
  v.Indicator = 0;
  if (!IsTimestampType(v.CType))
    RaiseError("TODBCS::SetAsSQLTimestamp", "Cannot convert SQL timestamp value to type %d", v.SqlType);
  // An ODBC timestamp has no zone: a zoned value is stored as its instant in UTC (core/value_helpers.h).
  TSqlTimestamp utc = ts;
  ZonedToUtc(utc, zone, "TODBCS::SetAsSQLTimestamp");
  if (v.TimestampAsText) {
    PutTimestamp(v, utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second, utc.fraction);
    return;
  }
  std::memcpy(v.Data, &utc, sizeof utc);
}

void TODBCStatement::SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) {
  LogMessage(7, "TODBCStatement::SetAsSQLNumeric");
  ODBCSqlVar& v = GetVar(field);
  LogMessage(6, "Set numeric value %s to field %d (%s)", NumericToStr(numeric).c_str(), field, v.Name.c_str());
  v.Indicator = 0;
  if (IsNumericType(v.SqlType) && v.CType == SQL_C_CHAR) {
    PutNumericText(v, numeric, "TODBCS::SetAsSQLNumeric");
    return;
  }
  if (v.CType == SQL_C_CHAR && v.AtExecution()) {
    PutNumberText(v, NumericToStr(numeric), "TODBCS::SetAsSQLNumeric");
    return;
  }
  if (v.CType != SQL_C_NUMERIC)
    RaiseError("TODBCS::SetAsSQLNumeric", "Cannot convert SQL numeric value to type %d", v.SqlType);
  std::memcpy(v.Data, &numeric, sizeof numeric);
}

void TODBCStatement::SetAsString(int16_t field, uint32_t n, const char* bytes) {
  ODBCSqlVar& v = GetVar(field);
  // The value is the applications' data: its control characters are shown, never a line of its own.
  if (LogWanted(6))
    LogMessage(6, "Set string value (length %d) \"%s\" to field %d (%s)", static_cast<int>(n),
               EscapeControls(bytes ? std::string(bytes, std::min<uint32_t>(n, 1000)) : std::string()).c_str(), field, v.Name.c_str());
  v.Indicator = 0;
  const char* tag = "TODBCS::SetAsString";
  const char* name = v.Name.c_str();
  if (v.AtExecution()) {
    // The text's bytes themselves follow at execution.
    v.Indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(n));
    return;
  }
  if (IsNumericType(v.SqlType) && v.CType == SQL_C_CHAR) {
    // Checked and written in the column's scale, exactly.
    TSqlNumeric num;
    ParseNumericText(bytes, n, v.DecimalDigits, num);
    PutNumericText(v, num, tag);
    return;
  }
  if (TimeAsText(v)) {
    // Checked as a time of day, and written in the one form.
    int h, mi, s;
    uint32_t f;
    ParseTimeText(bytes, n, h, mi, s, f);
    PutTime(v, h, mi, s, f);
    return;
  }
  switch (v.CType) {
    case SQL_C_CHAR:
      PutText(v, n, bytes, n, tag);
      return;
    case SQL_C_NUMERIC: {
      TSqlNumeric num;
      ParseNumericText(bytes, n, v.DecimalDigits, num);
      num.precision = NumericPrecision(v);
      std::memcpy(v.Data, &num, sizeof num);
      return;
    }
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_SBIGINT:
      StoreSigned(v, ParseIntegerText(bytes, n, name), tag);
      return;
    case SQL_C_DOUBLE: {
      const double x = ParseDoubleText(bytes, n, name);
      std::memcpy(v.Data, &x, sizeof x);
      return;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      int y, m, d;
      ParseDateText(bytes, n, y, m, d);
      PutDate(v, y, m, d);
      return;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      int h, mi, s;
      uint32_t f;
      ParseTimeText(bytes, n, h, mi, s, f);
      PutTime(v, h, mi, s, f);
      return;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      int y, m, d, h, mi, s;
      uint32_t f;
      ParseTimestampText(bytes, n, y, m, d, h, mi, s, f);
      PutTimestamp(v, y, m, d, h, mi, s, f);
      return;
    }
    case SQL_C_GUID: {
      const SQLGUID g = ParseGuidText(bytes, n, name);
      std::memcpy(v.Data, &g, sizeof g);
      v.Indicator = sizeof g;
      return;
    }
    case SQL_C_BINARY:
      // A text into a binary column is its bytes as the source holds them, as into a long binary column: read
      // as hexadecimal digits, '2024' would become the two bytes 20 24 and 'Face' FA CE, without a word.
      if (static_cast<int64_t>(n) > v.DataSize)
        RaiseError(tag, "Data length (%d) doesn't fit to field size (%d) for field %s", static_cast<int>(n),
                   v.DataSize, name);
      if (n) std::memcpy(v.Data, bytes, n);
      v.Indicator = n;
      return;
    default:
      RaiseError(tag, "Cannot convert string value to type %d", v.SqlType);
  }
}

}  // namespace repl
