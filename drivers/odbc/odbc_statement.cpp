#include "drivers/odbc/odbc_statement.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/apply.h"
#include "core/apply_sql.h"
#include "core/conflict_policy.h"
#include "core/exceptions.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/model.h"
#include "core/text_buffer.h"
#include "core/values.h"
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
  if (IsTimestampType(v.SqlType)) {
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

}  // namespace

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

void TODBCStatement::SetUpSQLDA(TODBCDatabase& database, TRelation& relation) {
  LogMessage(7, "TODBCStatement::SetUpSQLDA");
  if (sqlda_) return;
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  const int d = static_cast<int>(relation.DataTargetNames.size());
  try {
    sqlda_ = std::make_unique<ODBCSqlVar[]>(static_cast<size_t>(2 * k + d));
    count_ = 2 * k + d;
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
      while (catalog.Fetch("TODBCD::GSQLDA-F") != SQL_NO_DATA) {
        std::string column(name, strnlen(name, sizeof name));
        int at = -1;
        for (int i = 0; i < k && at < 0; ++i)
          if (relation.KeyTargetNames[i] == column) at = i;
        for (int j = 0; j < d && at < 0; ++j)
          if (relation.DataTargetNames[j] == column) at = k + j;
        if (at < 0) continue;
        ODBCSqlVar& v = sqlda_[at];
        v.Name = Bounded(column, 100);
        v.SqlType = data_type;
        // A negative size (the PostgreSQL driver reports -4 for some types) counts as none.
        v.ColumnSize = (size_ind == SQL_NULL_DATA || size < 0) ? 0 : static_cast<SQLULEN>(size);
        v.DecimalDigits = (dig_ind == SQL_NULL_DATA || digits < 0) ? 0 : digits;
        // Where the catalog cannot tell a time's precision, the time goes with Firebird's four decimals and the
        // engine keeps what its column holds (MariaDB cuts the rest, as the whole-second structure did).
        // Its driver refuses a time text with a fraction bound as TIME ("Datetime field overflow", as ODBC's
        // conversion rules have it), so the text goes as text.
        v.TimeAsVarchar = IsTimeType(v.SqlType) && database.TimeDigitsUnknown;
        if (v.TimeAsVarchar && v.DecimalDigits == 0) v.DecimalDigits = 4;
        // A procedure column whose nullability is unknown takes NULL: the PostgreSQL driver reports unknown for
        // every procedure column, and the procedure itself decides.
        v.Nullable = null_ind != SQL_NULL_DATA &&
                     (nullable == SQL_NULLABLE || (procedure && nullable == SQL_NULLABLE_UNKNOWN));
        v.DataSize = (buf_ind == SQL_NULL_DATA) ? 1 : std::max<SQLINTEGER>(buffer_length, 0);
      }
    }
    for (int i = 0; i < k; ++i) sqlda_[k + d + i] = sqlda_[i];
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
      statement.BindParameter(static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, v.CType, sql_type, size, digits,
                              v.Data, v.DataSize, &v.Indicator, "TODBCS::BP");
    } else {
      LogMessage(7, "Bind param %d long type %d", i + 1, v.SqlType);
      statement.BindParameter(static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, v.CType, sql_type, size, digits,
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

// ---- DML ----

TODBCDMLStatement::TODBCDMLStatement(TODBCDatabase& database)
    : TODBCStatement(database),
      insert_(database),
      update_(database),
      force_update_(database),
      delete_(database),
      move_key_(database),
      guarded_delete_(database),
      count_new_key_(database),
      count_old_key_(database),
      count_guarded_(database) {}

TODBCDMLStatement::~TODBCDMLStatement() = default;

int TODBCDMLStatement::Execute() { throw ReplException("ODBC-BUGCHECK", "DMLStatement::Execute() is called"); }

void TODBCDMLStatement::clear() {
  insert_.FreeHandle();
  update_.FreeHandle();
  force_update_.FreeHandle();
  delete_.FreeHandle();
  count_new_key_.FreeHandle();
  count_old_key_.FreeHandle();
  count_guarded_.FreeHandle();
  move_key_.FreeHandle();
  guarded_delete_.FreeHandle();
  TODBCStatement::clear();
}

void TODBCDMLStatement::PrepareInsert(TRelation& relation) {
  if (insert_.IsAllocated()) return;
  TTextBuffer text;
  database_.MakeInsert(relation, text);
  insert_.Prepare(text.Detach(), "TODBCDML::ET-PI");
  BindParams(insert_, static_cast<int>(relation.KeyTargetNames.size() + relation.DataTargetNames.size()));
}

void TODBCDMLStatement::PrepareUpdate(TRelation& relation) {
  if (update_.IsAllocated()) return;
  if (relation.TimeFieldName.empty() || relation.TimeFieldIndex < 0) RaiseNoTimeField(relation, true);
  TTextBuffer text;
  database_.MakeUpdate(relation, text);
  update_.Prepare(text.Detach(), "TODBCDML::ET-PU");
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  const int n = 2 * k + static_cast<int>(relation.DataTargetNames.size());
  BindParams(update_, n);
  BindTimeField(update_, n + 1, relation, "TODBCDML::ET-BindTS");
}

void TODBCDMLStatement::BindTimeField(TODBCStmt& stmt, int number, const TRelation& relation, const char* tag) {
  ODBCSqlVar& t = GetVar(relation.TimeFieldIndex);
  SQLULEN size;
  SQLSMALLINT digits;
  const SQLSMALLINT sql_type = BindSizes(t, size, digits);
  stmt.BindParameter(static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, t.CType, sql_type, size, digits, t.Data,
                     t.DataSize, &t.Indicator, tag);
}

void TODBCDMLStatement::PrepareForceUpdate(TRelation& relation) {
  if (force_update_.IsAllocated()) return;
  TTextBuffer text;
  database_.MakeForceUpdate(relation, text);
  LogMessage(5, "%s", text.Data());
  force_update_.Prepare(text.Detach(), "TODBCDML::ET-PFU");
  BindParams(force_update_, static_cast<int>(2 * relation.KeyTargetNames.size() + relation.DataTargetNames.size()));
}

void TODBCDMLStatement::PrepareDelete(TRelation& relation) {
  if (delete_.IsAllocated()) return;
  TTextBuffer text;
  database_.MakeDelete(relation, text);
  delete_.Prepare(text.Detach(), "TODBCDML::ET-PD");
  BindParams(delete_, static_cast<int>(relation.KeyTargetNames.size()));
}

void TODBCDMLStatement::PrepareGuardedDelete(TRelation& relation) {
  if (guarded_delete_.IsAllocated()) return;
  if (relation.TimeFieldName.empty() || relation.TimeFieldIndex < 0) RaiseNoTimeField(relation, true);
  TTextBuffer text;
  database_.MakeDelete(relation, text, true);
  guarded_delete_.Prepare(text.Detach(), "TODBCDML::ET-PGD");
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  BindParams(guarded_delete_, k, k + static_cast<int>(relation.DataTargetNames.size()));
  BindTimeField(guarded_delete_, k + 1, relation, "TODBCDML::ET-BindGDTS");
}

SQLLEN TODBCDMLStatement::CountRows(TODBCParameterizedStmt& probe, int first, bool guarded) {
  TRelation& relation = *relation_;
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  if (!probe.IsAllocated()) {
    TTextBuffer text;
    database_.MakeCount(relation, guarded, text);
    probe.Prepare(text.Detach(), "TODBCDML::CR-P");
    BindParams(probe, k, first);
    if (guarded) BindTimeField(probe, k + 1, relation, "TODBCDML::CR-BindTS");
    probe.BindCol(1, SQL_C_SLONG, &counted_, 0, &counted_indicator_, "TODBCDML::CR-BindC");
  }
  counted_ = 0;
  probe.ExecuteAndFeed(*row_, "TODBCDML::CR-Execute");
  const bool got = probe.Fetch("TODBCDML::CR-F") != SQL_NO_DATA;
  probe.Close("TODBCDML::CR-Close");
  const SQLLEN rows = got && counted_indicator_ != SQL_NULL_DATA ? counted_ : 0;
  LogMessage(7, "Rows counted %d", static_cast<int>(rows));
  return rows;
}

bool TODBCDMLStatement::RowAlreadyHolds(TLogRow& row) {
  TRelation& relation = *row.Relation;
  const int n = static_cast<int>(relation.KeyTargetNames.size() + relation.DataTargetNames.size());
  std::vector<bool> null(static_cast<size_t>(n)), text_field(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(i));
    if (v.DataSize == 0) return false;
    null[static_cast<size_t>(i)] = v.Indicator == SQL_NULL_DATA;
    // A value that differs only in case is no replay: such a text is compared by its bytes where "=" would not.
    text_field[static_cast<size_t>(i)] = v.SqlType == SQL_VARCHAR || v.SqlType == SQL_WVARCHAR;
  }
  // The text follows the row's nulls, so the probe is made for this row alone.
  TODBCParameterizedStmt probe(database_);
  TTextBuffer text;
  database_.MakeSameValuesCount(relation, null, text_field, text);
  probe.Prepare(text.Detach(), "TODBCDML::RH-P");
  SQLUSMALLINT number = 0;
  for (int i = 0; i < n; ++i) {
    if (null[static_cast<size_t>(i)]) continue;
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(i));
    SQLULEN size;
    SQLSMALLINT digits;
    BindSizes(v, size, digits);
    probe.BindParameter(++number, SQL_PARAM_INPUT, v.CType, v.SqlType, size, digits, v.Data, v.DataSize,
                        &v.Indicator, "TODBCDML::RH-B");
  }
  SQLINTEGER counted = 0;
  SQLLEN indicator = 0;
  probe.BindCol(1, SQL_C_SLONG, &counted, 0, &indicator, "TODBCDML::RH-BindC");
  probe.ExecuteAndFeed(row, "TODBCDML::RH-Execute");
  const bool got = probe.Fetch("TODBCDML::RH-F") != SQL_NO_DATA;
  probe.Close("TODBCDML::RH-Close");
  return got && indicator != SQL_NULL_DATA && counted == 1;
}

void TODBCDMLStatement::PrepareKeyMove(TRelation& relation) {
  if (move_key_.IsAllocated()) return;
  TTextBuffer text;
  database_.MakeKeyMove(relation, text);
  move_key_.Prepare(text.Detach(), "TODBCDML::ET-PKM");
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  const int d = static_cast<int>(relation.DataTargetNames.size());
  for (int i = 0; i < 3 * k; ++i) {
    ODBCSqlVar& v = GetVar(static_cast<int16_t>(i / k == 1 ? k + d + i % k : i % k));
    if (v.DataSize == 0)
      RaiseError("TODBCDML::ET-PKM", "Key field %s is a long value: its key cannot be moved", v.Name.c_str());
    SQLULEN size;
    SQLSMALLINT digits;
    const SQLSMALLINT sql_type = BindSizes(v, size, digits);
    move_key_.BindParameter(static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, v.CType, sql_type, size, digits,
                            v.Data, v.DataSize, &v.Indicator, "TODBCDML::ET-BindKM");
  }
}

SQLLEN TODBCDMLStatement::Affected(TODBCParameterizedStmt& stmt) {
  SQLLEN rows = stmt.RowCount();
  LogMessage(7, "Rows affected %d", static_cast<int>(rows));
  stmt.Close("TODBCDML::ET-Close");
  if (rows != 0 || !relation_) return rows;
  const int k = static_cast<int>(relation_->KeyTargetNames.size());
  const int where = k + static_cast<int>(relation_->DataTargetNames.size());
  if (&stmt == &force_update_) return CountRows(count_old_key_, where, false);
  if (&stmt == &update_) return CountRows(count_guarded_, where, true);
  return rows;
}

SQLLEN TODBCDMLStatement::ExecuteOntoKey(TODBCParameterizedStmt& stmt, TLogRow& row, const char* tag) {
  try {
    stmt.ExecuteAndFeed(row, tag);
  } catch (const TODBCDuplicateKey& e) {
    // Every driver here rolls back only the failed statement, so the transaction goes on and can be asked.
    ShowODBCStatus(stmt, ODBC().SQLFreeStmt(stmt.Handle(), SQL_CLOSE), "TODBCDML::ET-Close");
    if (CountRows(count_new_key_, 0, false) == 0) {
      LogMessage(2, "Warning: %s violates a unique constraint other than its key", row.Describe().c_str());
      throw FKViolation(e.Message(), e.Constraint());
    }
    LogMessage(2, "Warning: %s met an existing key", row.Describe().c_str());
    LogText(5, e.Message());
    return 0;
  }
  return Affected(stmt);
}

int TODBCDMLStatement::Insert(TLogRow& row) {
  PrepareInsert(*row.Relation);
  SetRowValues(row);
  return static_cast<int>(ExecuteOntoKey(insert_, row, "TODBCDML::ET-Execute"));
}

int TODBCDMLStatement::Update(TLogRow& row, bool forced) {
  TODBCParameterizedStmt& stmt = PrepareUpdateBy(forced, *row.Relation);
  SetRowValues(row);
  // A key-changing update whose new key the target holds already updates no row, so that the automatic resolution
  // lands the change on its new key.
  if (KeyChanged(row)) return static_cast<int>(ExecuteOntoKey(stmt, row, "TODBCDML::ET-Execute"));
  stmt.ExecuteAndFeed(row, "TODBCDML::ET-Execute");
  return static_cast<int>(Affected(stmt));
}

int TODBCDMLStatement::Delete(TLogRow& row) {
  PrepareDelete(*row.Relation);
  SetRowValues(row);
  delete_.ExecuteAndFeed(row, "TODBCDML::ET-Execute");
  return static_cast<int>(Affected(delete_));
}

int TODBCDMLStatement::InsertFix(TLogRow& row) {
  PrepareInsert(*row.Relation);
  return static_cast<int>(ExecuteOntoKey(insert_, row, "TODBCDML::ET-ExecuteInsFix"));
}

int TODBCDMLStatement::UpdateByNewKey(TLogRow& row, bool forced) {
  TRelation& relation = *row.Relation;
  TODBCParameterizedStmt& fix = PrepareUpdateBy(forced, relation);
  CopyKeyIntoWhere(relation);
  fix.ExecuteAndFeed(row, row.Type == ROW_INSERT ? "TODBCDML::ET-ExecuteUpdFix" : "TODBCDML::ET-ExecuteUpdNewKey");
  return static_cast<int>(Affected(fix));
}

int TODBCDMLStatement::MoveKey(TLogRow& row) {
  PrepareKeyMove(*row.Relation);
  SetKeyValues(row, *this, 0, row.ValueCount());
  move_key_.ExecuteAndFeed(row, "TODBCDML::ET-ExecuteKeyMove");
  return static_cast<int>(Affected(move_key_));
}

int TODBCDMLStatement::DeleteOldKey(TLogRow& row) {
  PrepareDelete(*row.Relation);
  SetKeyValues(row, *this, -1, 0);
  delete_.ExecuteAndFeed(row, "TODBCDML::ET-ExecuteDelOldKey");
  return static_cast<int>(Affected(delete_));
}

int TODBCDMLStatement::DeleteOldKeyUnlessNewer(TLogRow& row) {
  TRelation& relation = *row.Relation;
  PrepareGuardedDelete(relation);
  // The old key into the WHERE part, which the update by the new key took; the time field's description keeps
  // the row's new time, set again all the same.
  SetLayoutValues(row, *this, false, OldKeysAt(relation));
  SetTimeGuardValue(row, *this, relation.TimeFieldIndex);
  guarded_delete_.ExecuteAndFeed(row, "TODBCDML::ET-ExecuteGuardedDelOldKey");
  return static_cast<int>(Affected(guarded_delete_));
}

bool TODBCDMLStatement::HoldsOldKey(TLogRow& row) {
  SetKeyValues(row, *this, -1, row.ValueCount());
  return CountRows(count_old_key_, row.ValueCount(), false) > 0;
}

void TODBCDMLStatement::EatThis(REPLINFO& pair, TODBCDatabase& database, TLogRow& row) {
  LogMessage(7, "ODBC DML statement eat this");
  TRelation& relation = *row.Relation;
  SetUpSQLDA(database, relation);
  relation_ = &relation;
  row_ = &row;
  ApplyRow(pair, row, *this);
}

TODBCParameterizedStmt& TODBCDMLStatement::PrepareUpdateBy(bool forced, TRelation& relation) {
  if (forced) {
    PrepareForceUpdate(relation);
    return force_update_;
  }
  PrepareUpdate(relation);
  return update_;
}

void TODBCDMLStatement::CopyKeyIntoWhere(TRelation& relation) {
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  const int d = static_cast<int>(relation.DataTargetNames.size());
  for (int i = 0; i < k; ++i) {
    ODBCSqlVar& from = GetVar(static_cast<int16_t>(i));
    ODBCSqlVar& to = GetVar(static_cast<int16_t>(k + d + i));
    if (from.Data && to.Data) std::memcpy(to.Data, from.Data, static_cast<size_t>(from.DataSize));
    to.Indicator = from.Indicator;
  }
}

// ---- procedure ----

TODBCProcedureStatement::TODBCProcedureStatement(TODBCDatabase& database)
    : TODBCStatement(database), call_(database) {}

TODBCProcedureStatement::~TODBCProcedureStatement() = default;

int TODBCProcedureStatement::Execute() {
  throw ReplException("ODBC-BUGCHECK", "ProcStatement::Execute() is called");
}

void TODBCProcedureStatement::clear() {
  call_.FreeHandle();
  TODBCStatement::clear();
}

void TODBCProcedureStatement::EatThis(REPLINFO&, TODBCDatabase& database, TLogRow& row) {
  LogMessage(7, "TODBCPS::EatThis");
  TRelation& relation = *row.Relation;
  TakeKeyMove(row);  // a procedure has no call for a key moved alone: it gets the delete of the old key
  if (!call_.IsAllocated()) {
    LogMessage(7, "Procedure really must be prepared");
    SetUpSQLDA(database, relation);
    TTextBuffer text;
    database.MakeProcedure(relation, text);
    call_.Prepare(text.Detach(), "TODBCPS::P-P");
    const int n = Count();
    BindParams(call_, n);
    call_.BindParameter(static_cast<SQLUSMALLINT>(n + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 1, 0, operation_,
                        sizeof operation_, &operation_indicator_, "TOBCPS::P-BOp");
    call_.BindParameter(static_cast<SQLUSMALLINT>(n + 2), SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0,
                        &result_, sizeof result_, &result_indicator_, "TODBCPS::P-BRes");
  }
  // Every group of the layout gets a value: the new values of all fields, then the old key. A delete has no new
  // values, so its key groups both carry the old key and its data fields are NULL; an insert has no old key, so
  // the last group repeats the new one.
  const int n = row.ValueCount();
  const int k = static_cast<int>(relation.KeyTargetNames.size());
  auto set = [this](const TValuePtr& value, int16_t index) {
    if (value)
      value->SetValueTo(*this, index);
    else
      SetToNull(index);
  };
  for (int j = 0; j < n; ++j) {
    const auto& p = row.Values[static_cast<size_t>(j)];
    set(row.Type == ROW_DELETE && j < k ? p.Old : p.New, static_cast<int16_t>(j));
  }
  for (int i = 0; i < k; ++i) {
    const auto& p = row.Values[static_cast<size_t>(i)];
    set(row.Type == ROW_INSERT ? p.New : p.Old, static_cast<int16_t>(n + i));
  }
  operation_[0] = GetRepType(row.Type);
  operation_[1] = '\0';
  operation_indicator_ = 1;
  result_ = 0;
  call_.ExecuteAndFeed(row, "TODBCPS::ET");
  call_.Close("TODBCPS::ET-Close");
  if (result_ == 0) return;
  if (result_ == 1) throw ReplConflict(CONFLICT_PROCEDURE, "SP reported conflict");
  RaiseError("CustomSP", "Custom replication SP returned error code %d.", static_cast<int>(result_));
}

}  // namespace repl
