#include "drivers/odbc/odbc_statement.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/apply_sql.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/model.h"
#include "core/text_buffer.h"
#include "drivers/odbc/odbc_database.h"
#include "drivers/odbc/odbc_statement_common.h"

namespace repl {

using namespace odbc_statement;

namespace {

// Bytes of an exact decimal's text: sign, the column's digits (38 at least), point and terminator.
size_t NumericTextSize(const ODBCSqlVar& v) {
  return std::max<size_t>(std::min<SQLULEN>(v.ColumnSize, 1000), 38) + 3;
}

struct Layout {
  SQLSMALLINT c_type;
  int32_t size;
  int32_t align;
};

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX - 2)); }

// The C type, bytes and alignment of a column's value. Fixed-width C types take their own width whatever the
// catalog's BUFFER_LENGTH says: the SQLite driver reports 7 for a NUMERIC(7,2) that it describes as a double,
// and a buffer of 7 bytes for an 8-byte double would be overrun by the driver's read.
Layout LayoutOf(const ODBCSqlVar& v, const char* name) {
  switch (v.SqlType) {
    case 0:
      RaiseError("TODBCS::SetUpSQLVAR", "Configuration error: field %s does not exists", name);
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Exact decimals go as their text, which every driver passes on unchanged: MariaDB's driver turns the
      // numeric structure into text through a double, which changes values of more than 15 digits.
      return {SQL_C_CHAR, static_cast<int32_t>(NumericTextSize(v)), 1};
    case SQL_BINARY:
    case SQL_VARBINARY:
      // A binary column without a size has no limit: the SQLite driver describes BLOB as SQL_BINARY of column
      // size 0 (and a buffer length of 255), so its values go at execution like a long column's.
      if (v.ColumnSize == 0) return {SQL_C_BINARY, 0, 1};
      return {SQL_C_BINARY, std::max<int32_t>(v.DataSize, 1), 1};
    case SQL_INTEGER:
      return {SQL_C_SLONG, 4, 4};
    case SQL_SMALLINT:
      return {SQL_C_SSHORT, 2, 2};
    case SQL_TINYINT:
      return {SQL_C_STINYINT, 1, 1};
    case SQL_BIGINT:
      return {SQL_C_SBIGINT, 8, 8};
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return {SQL_C_DOUBLE, 8, 8};
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      // Text is UTF-8 throughout, and a column's size counts characters: room for four bytes a character. The
      // byte length a driver reports for a narrow column follows our own process's locale, not what the column
      // holds (psqlODBC: n bytes for VARCHAR(n) under the C locale a service runs in, 4n but at most 255 under
      // C.UTF-8), so sized by it a value the column takes would be refused. Every driver converts the characters
      // to its wide columns (MariaDB's describes every CHAR and VARCHAR as wide).
      return {SQL_C_CHAR,
              Clamp32(std::max<int64_t>(v.DataSize, 4 * static_cast<int64_t>(std::min<SQLULEN>(v.ColumnSize, 1 << 28))) + 1),
              1};
    case SQL_TIME:
    case SQL_TYPE_TIME:
      // "HH:MM:SS", the point and up to nine digits, and the terminator.
      if (TimeAsText(v)) return {SQL_C_CHAR, 19, 1};
      return {v.SqlType, 6, 2};
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return {v.SqlType, 6, 2};
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      // As text: "YYYY-MM-DD HH:MM:SS", the point, up to nine digits and the terminator.
      if (v.TimestampAsText) return {v.SqlType, 32, 2};
      return {v.SqlType, 16, 2};
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      // Long text goes at execution as characters: sent as binary, the SQLite driver stores a text column's
      // value as a BLOB, which no longer compares equal to the same text.
      return {SQL_C_CHAR, 0, 1};
    case SQL_LONGVARBINARY:
      return {SQL_C_BINARY, 0, 1};
    case SQL_BIT:
      return {SQL_C_BIT, 1, 1};
    case SQL_GUID:
      return {SQL_C_GUID, 16, 4};
    default: {
      int32_t size = std::max<int32_t>(v.DataSize, 1);
      return {v.SqlType, size, std::clamp<int32_t>(size, 1, 8)};
    }
  }
}

// A column as the catalog lists it.
struct CatalogColumn {
  std::string name;
  SQLSMALLINT data_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  int nullable = -1;  // -1: the catalog did not say
  int32_t buffer_length = 0;
};

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The column a configured field names: the one of that very spelling; else the only one that differs from it in
// letter case alone (MariaDB and SQLite take a name in any case, and a configuration written in another case
// than the schema's must not stop the pair); none when there is none, which the layout then refuses. Several
// that differ only in case cannot be told apart: refused, naming them.
const CatalogColumn* MatchColumn(const std::vector<CatalogColumn>& columns, const std::string& field,
                                 const std::string& table) {
  for (const CatalogColumn& c : columns)
    if (c.name == field) return &c;
  const CatalogColumn* found = nullptr;
  std::string names;
  int matches = 0;
  for (const CatalogColumn& c : columns) {
    if (!SameIgnoringCase(c.name, field)) continue;
    found = &c;
    names += (names.empty() ? "" : ", ") + c.name;
    ++matches;
  }
  if (matches > 1)
    RaiseError("TODBCS::SetUpSQLDA",
               "Configuration error: field %s of table %s matches the columns %s, which differ only in letter case",
               field.c_str(), table.c_str(), names.c_str());
  return found;
}

}  // namespace

namespace odbc_statement {

// The SQL type, column size and decimal digits a parameter is bound with. A timestamp keeps its fraction: the
// SQLite driver reports a column size of 3 for TIMESTAMP, and bound with it the value is cut to the minute (19
// keeps the seconds, 20 and more the fraction).
SQLSMALLINT BindSizes(const ODBCSqlVar& v, SQLULEN& size, SQLSMALLINT& digits) {
  if (v.TimeAsVarchar) {
    size = 9 + static_cast<SQLULEN>(TimeTextDigits(v));
    digits = 0;
    return SQL_VARCHAR;
  }
  size = v.ColumnSize;
  digits = v.DecimalDigits;
  if (v.TimestampAsText) {
    digits = 9;
    size = 29;
  } else if (IsTimestampType(v.SqlType)) {
    if (digits <= 0) digits = 3;
    if (digits > 9) digits = 9;
    size = std::max<SQLULEN>(size, 20 + static_cast<SQLULEN>(digits));
  } else if (TimeAsText(v)) {
    digits = TimeTextDigits(v);
    size = std::max<SQLULEN>(size, 9 + static_cast<SQLULEN>(digits));
  } else if (IsTimeType(v.SqlType)) {
    size = std::max<SQLULEN>(size, 8);
  } else if (IsDateType(v.SqlType)) {
    size = std::max<SQLULEN>(size, 10);
  }
  return v.SqlType;
}

}  // namespace odbc_statement

TODBCStatement::TODBCStatement(TODBCDatabase& database) : TStatement(&database.Statements), database_(database) {
  LogMessage(7, "TODBCStatement constructed");
}

TODBCStatement::~TODBCStatement() {
  LogMessage(7, "TODBCStatement destructed");
  FreeSQLDA();
}

void TODBCStatement::FreeSQLDA() {
  if (buffer_) ParameterPool().Release(this, buffer_);
  buffer_ = nullptr;
  sqlda_.reset();
  count_ = 0;
}

void TODBCStatement::clear() { FreeSQLDA(); }

void TODBCStatement::EatThis(REPLINFO&, TODBCDatabase&, TLogRow& row) {
  throw ReplAutoException("BUGCHECK", row.Describe() + " has no call of its own on this statement");
}

void TODBCStatement::SetUpSQLDA(TODBCDatabase& database, TRelation& relation) {
  LogMessage(7, "TODBCStatement::SetUpSQLDA");
  if (sqlda_) return;
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  const int d = static_cast<int>(relation.DataTargetNames.size());
  const TSqlSlots slots(k, d);
  try {
    sqlda_ = std::make_unique<ODBCSqlVar[]>(static_cast<size_t>(slots.Count()));
    count_ = slots.Count();
    for (int i = 0; i < k; ++i) sqlda_[i].Name = Bounded(relation.KeyTargetNames[i], 100);
    for (int j = 0; j < d; ++j) sqlda_[k + j].Name = Bounded(relation.DataTargetNames[j], 100);

    const bool procedure = relation.TargetType == 'P';
    {
      TODBCStmt catalog(database);
      if (procedure)
        catalog.ProcedureColumns(relation.TargetSchema, relation.TargetName);
      else
        catalog.Columns(relation.TargetSchema, relation.TargetName);
      const SQLUSMALLINT type_col = procedure ? 6 : 5;
      char name[129] = {};
      SQLSMALLINT data_type = 0, digits = 0, nullable = 0;
      SQLINTEGER size = 0, buffer_length = 0;
      SQLLEN name_ind = 0, type_ind = 0, size_ind = 0, buf_ind = 0, dig_ind = 0, null_ind = 0;
      catalog.BindCol(4, SQL_C_CHAR, name, sizeof name, &name_ind, "TODBCS::SetUpSqlda-BindPName");
      catalog.BindCol(type_col, SQL_C_SSHORT, &data_type, 0, &type_ind, "TODBCS::SetUpSqlda-BindPType");
      catalog.BindCol(type_col + 2, SQL_C_SLONG, &size, 0, &size_ind, "TODBCS::SetUpSqlda-BindPSize");
      catalog.BindCol(type_col + 3, SQL_C_SLONG, &buffer_length, 0, &buf_ind, "TODBCS::SetUpSqlda-BindPBuf");
      catalog.BindCol(type_col + 4, SQL_C_SSHORT, &digits, 0, &dig_ind, "TODBCS::SetUpSqlda-BindPDig");
      catalog.BindCol(type_col + 6, SQL_C_SSHORT, &nullable, 0, &null_ind, "TODBCS::SetUpSqlda-BindPNull");
      std::vector<CatalogColumn> columns;
      while (catalog.Fetch("TODBCD::GSQLDA-F") != SQL_NO_DATA) {
        CatalogColumn c;
        c.name.assign(name, strnlen(name, sizeof name));
        c.data_type = data_type;
        // A negative size (the PostgreSQL driver reports -4 for some types) counts as none.
        c.size = (size_ind == SQL_NULL_DATA || size < 0) ? 0 : static_cast<SQLULEN>(size);
        c.digits = (dig_ind == SQL_NULL_DATA || digits < 0) ? 0 : digits;
        c.nullable = null_ind != SQL_NULL_DATA ? nullable : -1;
        c.buffer_length = (buf_ind == SQL_NULL_DATA) ? 1 : std::max<SQLINTEGER>(buffer_length, 0);
        columns.push_back(std::move(c));
      }
      for (int at = 0; at < k + d; ++at) {
        std::string& field = at < k ? relation.KeyTargetNames[at] : relation.DataTargetNames[at - k];
        const CatalogColumn* c = MatchColumn(columns, field, relation.TargetName);
        if (!c) continue;
        // The texts name the column as the catalog spells it, as the server itself resolves the name.
        field = c->name;
        ODBCSqlVar& v = sqlda_[at];
        v.Name = Bounded(c->name, 100);
        v.SqlType = c->data_type;
        v.ColumnSize = c->size;
        v.DecimalDigits = c->digits;
        // Where the catalog cannot tell a time's precision, the time goes with Firebird's four decimals and the
        // engine keeps what its column holds (MariaDB cuts the rest, as the whole-second structure did).
        // Its driver refuses a time text with a fraction bound as TIME ("Datetime field overflow", as ODBC's
        // conversion rules have it), so the text goes as text.
        v.TimeAsVarchar = IsTimeType(v.SqlType) && database.TimeDigitsUnknown;
        if (v.TimeAsVarchar && v.DecimalDigits == 0) v.DecimalDigits = 4;
        v.TimestampAsText = IsTimestampType(v.SqlType) && database.TimestampsAsText;
        // A procedure column whose nullability is unknown takes NULL: the PostgreSQL driver reports unknown for
        // every procedure column, and the procedure itself decides.
        v.Nullable = c->nullable == SQL_NULLABLE || (procedure && c->nullable == SQL_NULLABLE_UNKNOWN);
        v.DataSize = c->buffer_length;
      }
    }
    for (int i = 0; i < k; ++i) sqlda_[slots.OldKeyAt(i)] = sqlda_[i];
    uint64_t total = SetUpSQLVAR();
    buffer_ = ParameterPool().Get(this, std::max<uint64_t>(total, 1));
    for (int i = 0; i < count_; ++i) {
      ODBCSqlVar& v = sqlda_[i];
      v.Data = v.DataSize ? buffer_ + v.Offset : nullptr;
    }
  } catch (...) {
    FreeSQLDA();
    throw;
  }
}

uint64_t TODBCStatement::SetUpSQLVAR() {
  uint64_t total = 0;
  for (int i = 0; i < count_; ++i) {
    ODBCSqlVar& v = sqlda_[i];
    Layout l = LayoutOf(v, v.Name.c_str());
    v.CType = l.c_type;
    v.DataSize = l.size;
    uint64_t align = static_cast<uint64_t>(std::clamp(l.align, 1, 8));
    total = (total + align - 1) / align * align;
    v.Offset = total;
    total += static_cast<uint64_t>(v.DataSize);
    LogMessage(7, "Set up sqlvar %d FN = %s, DT = %d/%d, DS = %d", i, v.Name.c_str(), v.SqlType, v.CType,
               v.DataSize);
  }
  LogMessage(7, "Total length of buffer = %lld", static_cast<long long>(total));
  return total;
}

void TODBCStatement::BindParams(TODBCStmt& statement, int n, int first) {
  LogMessage(7, "TODBCStatement::BindParams");
  LogMessage(7, "sqln = %d", n);
  for (int i = 0; i < n; ++i) {
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(first + i));
    SQLULEN size;
    SQLSMALLINT digits;
    const SQLSMALLINT sql_type = BindSizes(v, size, digits);
    if (v.DataSize != 0) {
      LogMessage(7, "Bind param %d type %d", i + 1, v.SqlType);
      statement.BindParameter(static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, BindCType(v), sql_type, size, digits,
                              v.Data, v.DataSize, &v.Indicator, "TODBCS::BP");
    } else {
      LogMessage(7, "Bind param %d long type %d", i + 1, v.SqlType);
      statement.BindParameter(static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, BindCType(v), sql_type, size, digits,
                              reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(first + i)), 0, &v.Indicator,
                              "TODBCS::BP-L");
    }
  }
}

ODBCSqlVar& TODBCStatement::GetVar(int16_t index) {
  if (index < 0 || index >= count_)
    RaiseError("TODBCS::GetVar", "Field index (%d) is out of bounds (%d)", index, count_ - 1);
  return sqlda_[index];
}

void TODBCStatement::SetRowValues(TLogRow& row) { SetOwnStatementValues(row, *this, 0); }

}  // namespace repl
