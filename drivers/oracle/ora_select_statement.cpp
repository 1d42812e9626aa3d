/*
 * Reads a source row again by its key and puts the columns found into the row as new values. The
 * first call builds the query text, describes the table, and binds keys and defines columns on one
 * shared set of entries, keys first and data after them. Later calls reuse that prepared statement
 * and only store new key values, execute, fetch one row and convert it. The relation's shape must
 * therefore stay the same until clear() drops the statement.
 */
#include "drivers/oracle/ora_select_statement.h"

#include <algorithm>
#include <cstring>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/values.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_statement_common.h"

namespace repl {

using namespace oracle_statement;

TOraSelectStatement::TOraSelectStatement(TOraDatabase& database) : TSelectStatement(), TOraStatement(database) {}

TOraSelectStatement::~TOraSelectStatement() {
  if (select_) Oci().OCIHandleFree(select_, OCI_HTYPE_STMT);
  select_ = nullptr;
}

// The handle goes before the entries, because its binds and defines point into their buffer. With
// select_ null again, the next ExecuteSelect prepares from scratch.
void TOraSelectStatement::clear() {
  if (select_) Oci().OCIHandleFree(select_, OCI_HTYPE_STMT);
  select_ = nullptr;
  TOraStatement::clear();
}

// For schema S, table T, key ID and data columns A and B the text is SELECT "A","B" FROM "S"."T"
// WHERE "ID"=:P0. The column order must match the define loop in ExecuteSelect, and the key order
// its bind positions.
std::string TOraSelectStatement::MakeSelect(const TRelation& r) {
  std::string text = "SELECT ";
  for (size_t i = 0; i < r.DataSourceNames.size(); ++i) text += (i ? "," : "") + QuotedIdentifier(r.DataSourceNames[i]);
  text += " FROM " + (r.Schema.empty() ? "" : QuotedIdentifier(r.Schema) + ".") + QuotedIdentifier(r.Name) + " WHERE ";
  for (size_t j = 0; j < r.KeySourceNames.size(); ++j)
    text += (j ? " AND " : "") + QuotedIdentifier(r.KeySourceNames[j]) + "=:P" + std::to_string(j);
  return text;
}

void TOraSelectStatement::ExecuteSelect(REPLINFO*, TLogRow& row) {
  row.Result = RESULT_DONE;
  TRelation& r = *row.Relation;
  const int k = r.KeyCount, d = std::max<int>(r.DataCount, 0);
  // With no data columns there is nothing to read, so the row counts as done without the database
  // being asked whether it exists.
  if (d == 0) return;
  const auto& oci = Oci();
  if (!select_) {
    const std::string text = MakeSelect(r);
    LogMessage(5, "%s", text.c_str());
    void* h = nullptr;
    CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_STMT, 0, nullptr), env_, "TOSS-Allocate");
    auto* s = static_cast<OCIStmt*>(h);
    try {
      Check(oci.OCIStmtPrepare(s, err_, reinterpret_cast<const OraText*>(text.c_str()),
                               static_cast<ub4>(text.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
            err_, "TOSS-Prepare");
      // The order matters: the describe step fills entries that must exist, SetUpDataBuffer needs
      // the described types, and binding and defining need the addresses it assigns.
      AllocateSQLDA(k + d);
      DescribeTable(r.Schema, r.Name, r.KeySourceNames, r.DataSourceNames, 'T');
      SetUpDataBuffer(RowPool());
      BindParams(s, k, 0);
      for (int i = 1; i <= d; ++i) {
        // Define positions count from 1 and data entries follow the keys: with k = 2, column 1
        // lands in sqlda_[2].
        OraSqlVar& v = sqlda_[k + i - 1];
        OCIDefine* def = nullptr;
        Check(oci.OCIDefineByPos(s, &def, err_, static_cast<ub4>(i), v.Value, v.Size, v.Type, &v.Indicator, &v.Length,
                                 nullptr, OCI_DEFAULT),
              err_, "TOSS-Describe");
      }
    } catch (...) {
      oci.OCIHandleFree(s, OCI_HTYPE_STMT);
      FreeSQLDA();
      throw;
    }
    // Stored only once the whole setup has succeeded, so a failure leaves select_ null and the
    // next call starts over.
    select_ = s;
  }
  // A key with no new value is bound as NULL. Since "=" is never true for NULL, such a row ends as
  // not found.
  for (int j = 0; j < k; ++j) {
    const TValue* v = static_cast<size_t>(j) < row.Values.size() ? row.Values[j].New.get() : nullptr;
    if (v)
      v->SetValueTo(*this, static_cast<int16_t>(j));
    else
      SetToNull(static_cast<int16_t>(j));
  }
  // Zero iterations run the query without fetching, which leaves a missing row to be told apart by
  // the fetch below.
  Check(oci.OCIStmtExecute(Service(), select_, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT), err_,
        "TOSS::ExecuteSelect-E");
  sword fetched = oci.OCIStmtFetch2(select_, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
  if (fetched != OCI_NO_DATA) Check(fetched, err_, "TOSS::ExecuteSelect-F");
  if (fetched == OCI_NO_DATA) {
    // Fetching zero rows cancels the cursor, so the prepared statement holds no open result until
    // its next execution.
    Check(oci.OCIStmtFetch2(select_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOSS::ExecuteSelect-C");
    row.Result = RESULT_ERROR;
    return;
  }
  try {
    // The row must already have room for k + d values; the loop replaces entries and does not grow
    // the list.
    for (int i = 0; i < d; ++i) row.Values[k + i].New = MakeValue(k + i);
  } catch (...) {
    // The status is ignored here so that the conversion's own exception reaches the caller.
    oci.OCIStmtFetch2(select_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    throw;
  }
  Check(oci.OCIStmtFetch2(select_, err_, 0, OCI_FETCH_NEXT, 0, OCI_DEFAULT), err_, "TOSS::ExecuteSelect-C");
}

// Converts by the type SetUpDataBuffer left in the entry, not the one described: a NUMBER column
// arrives as SQLT_VNU and a VARCHAR2 as SQLT_STR.
TValuePtr TOraSelectStatement::MakeValue(int index) {
  LogMessage(7, "TOraSelectStatement::MakeValue for field %d", index);
  OraSqlVar& v = sqlda_[index];
  if (v.Indicator == -1) return std::make_unique<TNullValue>();
  const auto& oci = Oci();
  switch (v.Type) {
    case SQLT_CHR:
    case SQLT_STR:
    case SQLT_AFC:
      return std::make_unique<TStringValue>(v.Length, At(v));
    case SQLT_VNU:
      return std::make_unique<TNumberValue>(At(v));
    case SQLT_DAT: {
      const auto* b = reinterpret_cast<const unsigned char*>(At(v));
      // An Oracle DATE holds century and year each plus 100. The year is then counted from March,
      // which puts the leap day last: January 2000 becomes century 19, year 99, month 10.
      int c = b[0] - 100, y = b[1] - 100, m = b[2];
      const int dd = b[3];
      if (m < 3) {
        m += 9;
        if (y == 0) {
          y = 99;
          c -= 1;
        } else {
          y -= 1;
        }
      } else {
        m -= 3;
      }
      // Day 0 is 17 November 1858: 657436 + 21184 + 245 + 17 - 678882 = 0.
      const int32_t day = c * 146097 / 4 + y * 1461 / 4 + (m * 153 + 2) / 5 + dd - 678882;
      // Hour, minute and second are stored plus one, and the result counts ten-thousandths of a
      // second: 01:00:00 is stored as 2, 1, 1 and gives 36000000.
      const uint32_t time = (b[4] - 1) * 36000000u + (b[5] - 1) * 600000u + (b[6] - 1) * 10000u;
      return std::make_unique<TTimestampValue>(TTimestampValue::MakeWord(day, time));
    }
    case SQLT_VBI: {
      // The first two bytes hold the length and the data follows them.
      uint16_t n = 0;
      memcpy(&n, At(v), 2);
      return std::make_unique<TRawValue>(n, At(v) + 2);
    }
    case SQLT_BFLOAT: {
      float f = 0;
      memcpy(&f, At(v), sizeof f);
      return std::make_unique<TDoubleValue>(f);
    }
    case SQLT_BDOUBLE: {
      double x = 0;
      memcpy(&x, At(v), sizeof x);
      return std::make_unique<TDoubleValue>(x);
    }
    case SQLT_BIN:
      return std::make_unique<TRawValue>(v.Length, At(v));
    case SQLT_CLOB:
    case SQLT_BLOB: {
      auto blob = std::make_unique<TBlobValue>();
      std::unique_ptr<char[]> piece(new char[65535]);
      sword rc;
      // Reads the LOB from its first position in pieces of up to 65535 bytes. OCI_NEED_DATA means
      // that more follows, so it is not treated as an error; an empty LOB appends nothing.
      do {
        ub4 amount = 0;
        rc = oci.OCILobRead(Service(), err_, LobOf(v), &amount, 1, piece.get(), 65535, nullptr, nullptr, 0,
                            LobForm(v));
        if (rc != OCI_NEED_DATA) Check(rc, err_, "TOD::SetDataTo-LR");
        if (amount) blob->Append(piece.get(), amount);
      } while (rc == OCI_NEED_DATA);
      return blob;
    }
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ: {
      auto value = std::make_unique<TOraDateTimeValue>();
      sb2 year = 0;
      ub1 month = 0, day = 0, hour = 0, minute = 0, second = 0;
      ub4 fraction = 0;
      Check(oci.OCIDateTimeGetDate(env_, err_, DateTimeOf(v), &year, &month, &day), err_, "TOSS::MakeValue-DTGD");
      Check(oci.OCIDateTimeGetTime(env_, err_, DateTimeOf(v), &hour, &minute, &second, &fraction), err_,
            "TOSS::MakeValue-DTGT");
      value->Year = year, value->Month = month, value->Day = day;
      value->Hour = hour, value->Minute = minute, value->Second = second, value->Fraction = fraction;
      // A plain TIMESTAMP carries no zone, so ZoneName is filled for the two zoned types alone.
      if (v.Type != SQLT_TIMESTAMP) {
        ub1 zone[256] = {};
        ub4 length = sizeof zone;
        Check(oci.OCIDateTimeGetTimeZoneName(env_, err_, DateTimeOf(v), zone, &length), err_,
              "TOSS::MakeValue-DTGTZN");
        value->ZoneName.assign(reinterpret_cast<char*>(zone), std::min<ub4>(length, sizeof zone));
      }
      return value;
    }
    case SQLT_INTERVAL_YM: {
      sb4 years = 0, months = 0;
      Check(oci.OCIIntervalGetYearMonth(env_, err_, &years, &months, IntervalOf(v)), err_, "TOSS::MakeValue-IGYM");
      return std::make_unique<TIntervalYMValue>(years, months);
    }
    case SQLT_INTERVAL_DS: {
      sb4 days = 0, hours = 0, minutes = 0, seconds = 0, fraction = 0;
      Check(oci.OCIIntervalGetDaySecond(env_, err_, &days, &hours, &minutes, &seconds, &fraction, IntervalOf(v)), err_,
            "TOSS::MakeValue-IGDS");
      return std::make_unique<TIntervalDSValue>(days, hours, minutes, seconds, fraction);
    }
    default:
      RaiseError("TOS::SetDataTo", "Unsupported datatype (%d)", v.Type);
  }
}

}  // namespace repl
