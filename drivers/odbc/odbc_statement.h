// The statements that write change rows into an ODBC target: the shared base.
//
// TODBCStatement describes the target table's (or procedure's) columns through the catalog (SQLColumns, or
// SQLProcedureColumns for target type 'P') into one parameter description (ODBCSqlVar) per replicated field, laid
// out in one buffer of the parameter pool: for k key fields and d data fields, descriptions 0..k-1 are the keys,
// k..k+d-1 the data fields, and k+d..2k+d-1 the keys again (the old key of an UPDATE's WHERE clause). Its setters
// (odbc_statement_setters.cpp, over the text parsers of odbc_statement_parsers.cpp) convert every value kind into
// the C representation the column's description prescribes, with range checks; long columns (SQL_LONGVARCHAR,
// SQL_LONGVARBINARY, SQL_WLONGVARCHAR) get no buffer and are sent at execution.
//
// TODBCParameterizedStmt (odbc_parameterized_stmt.cpp) is a statement handle that also takes the values sent at
// execution: after SQLExecute answered SQL_NEED_DATA, FeedLobs asks the driver which parameter it wants and lets
// the row's value apply itself once more, this time streaming its bytes with SQLPutData.
//
// TODBCDMLStatement (odbc_dml_statement.h) applies inserts, updates and deletes through the automatic conflict
// resolution shared with the other targets (core/apply.h); TODBCProcedureStatement (odbc_procedure_statement.h)
// calls a custom replication procedure with the operation letter and judges its result.
//
// Ownership: the statements belong to their database's statement chain; each keeps its handles and its pool
// buffer until clear() or its destruction. Threads: the replication thread only. Failures: every refusal and
// every driver error throws (RaiseError / the call layer) and fails the row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/apply.h"
#include "core/model.h"
#include "core/statement.h"
#include "drivers/odbc/odbc_call.h"

namespace repl {

class TODBCDatabase;

struct ODBCSqlVar {
  std::string Name;         // the field's target name, then the catalog's spelling (at most 100 characters)
  SQLSMALLINT SqlType = 0;  // 0 while the column has not been found
  SQLSMALLINT CType = 0;
  SQLULEN ColumnSize = 0;
  SQLSMALLINT DecimalDigits = 0;
  bool Nullable = false;
  bool TimeAsVarchar = false;  // a time's text bound as plain text, for the engine to convert
  bool TimestampAsText = false;  // a timestamp bound as its text (SQL_C_CHAR), every fraction digit kept
  uint64_t Offset = 0;
  char* Data = nullptr;  // none for a column sent at execution
  int32_t DataSize = 0;  // 0 for a column sent at execution
  SQLLEN Indicator = 0;

  // A long column: no buffer, the value's bytes go with SQLPutData when the statement executes.
  bool AtExecution() const { return DataSize == 0 && (CType == SQL_C_BINARY || CType == SQL_C_CHAR); }
};

// The text parsers of the setters (odbc_statement_parsers.cpp), shared with the tests: each refuses a text that
// is not wholly its kind of value (tag "TODBCS::SetAsString").
int64_t ParseIntegerText(const char* text, uint32_t n, const char* field_name);
void ParseDateText(const char* text, uint32_t n, int& year, int& month, int& day);
void ParseTimeText(const char* text, uint32_t n, int& hour, int& minute, int& second, uint32_t& fraction);
void ParseNumericText(const char* text, uint32_t n, int scale, TSqlNumeric& numeric);
// A double's text, blanks after it allowed; refused when it is no number or longer than 39 characters.
double ParseDoubleText(const char* text, uint32_t n, const char* field_name);
// A date, then optionally a blank and a time of day (midnight when there is none).
void ParseTimestampText(const char* text, uint32_t n, int& year, int& month, int& day, int& hour, int& minute,
                        int& second, uint32_t& fraction);
// A GUID of 32 hexadecimal digits, or 36 characters in the hyphenated 8-4-4-4-12 form.
SQLGUID ParseGuidText(const char* text, uint32_t n, const char* field_name);

class TODBCStatement : public TStatement {
 public:
  explicit TODBCStatement(TODBCDatabase& database);
  ~TODBCStatement() override;

  void SetToNull(int16_t field) override;
  void SetAsString(int16_t field, uint32_t length, const char* bytes) override;
  void SetAsDouble(int16_t field, double value) override;
  void SetAsDecimal(int16_t field, int64_t value, int16_t scale) override;
  void SetAsTimestamp(int16_t field, uint64_t timestamp) override;
  void SetAsBlob(int16_t field, const TBlobValue& blob) override;
  void SaveArray(int16_t field, const TArrayBounds& bounds, const void* data, uint32_t length) override;
  void SetAsBoolean(int16_t field, uint8_t value) override;
  void SetAsNumber(int16_t field, const OCINumber* number) override;
  void SetAsRaw(int16_t field, uint32_t length, const void* bytes) override;
  void SetAsDateTime(int16_t field, OCIDateTime* datetime) override;
  void SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) override;
  void SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& timestamp, const std::string& zone) override;
  void SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) override;

  void clear() override;

  // The statements ApplyRow applies a change row through (core/apply.h), made ready for the row; nullptr for a
  // statement that applies the row itself (EatThis).
  virtual TApplyTarget* ApplyTargetFor(TODBCDatabase&, TLogRow&) { return nullptr; }
  // Applies one change row of a statement without an apply target (a procedure call); raises "BUGCHECK" for
  // the others.
  virtual void EatThis(REPLINFO& pair, TODBCDatabase& database, TLogRow& row);

  void SetUpSQLDA(TODBCDatabase& database, TRelation& relation);
  uint64_t SetUpSQLVAR();
  // Binds descriptions first..first+n-1 as parameters 1..n.
  void BindParams(TODBCStmt& statement, int n, int first = 0);
  ODBCSqlVar& GetVar(int16_t index);
  int Count() const { return count_; }
  bool Described() const { return sqlda_ != nullptr; }

 protected:
  // Sets every parameter from the row: new values of all fields at 0.., for an update the old key values after
  // them; a delete sets its old key at 0..k-1.
  void SetRowValues(TLogRow& row);
  void FreeSQLDA();

  TODBCDatabase& database_;

 private:
  std::unique_ptr<ODBCSqlVar[]> sqlda_;
  char* buffer_ = nullptr;
  int count_ = 0;
};

class TODBCParameterizedStmt : public TODBCStmt, public TParametrizedStatement {
 public:
  explicit TODBCParameterizedStmt(TODBCConnection& connection) : TODBCStmt(connection) {}

  void SetToNull(int16_t field) override;
  void SetAsString(int16_t field, uint32_t length, const char* bytes) override;
  void SetAsDouble(int16_t field, double value) override;
  void SetAsDecimal(int16_t field, int64_t value, int16_t scale) override;
  void SetAsTimestamp(int16_t field, uint64_t timestamp) override;
  void SetAsBlob(int16_t field, const TBlobValue& blob) override;
  void SaveArray(int16_t field, const TArrayBounds& bounds, const void* data, uint32_t length) override;
  void SetAsBoolean(int16_t field, uint8_t value) override;
  void SetAsNumber(int16_t field, const OCINumber* number) override;
  void SetAsRaw(int16_t field, uint32_t length, const void* bytes) override;
  void SetAsDateTime(int16_t field, OCIDateTime* datetime) override;
  void SetAsInterval(int16_t field, uint16_t type, OCIInterval* interval) override;
  void SetAsSQLTimestamp(int16_t field, const TSqlTimestamp& timestamp, const std::string& zone) override;
  void SetAsSQLNumeric(int16_t field, const TSqlNumeric& numeric) override;
  int Execute() override { return 0; }

  // Answers the driver's SQLParamData requests from the row's new values until the statement has executed.
  void FeedLobs(TLogRow& row);
  // Executes (tag) and feeds long values when the driver asks for them.
  void ExecuteAndFeed(TLogRow& row, const char* tag);
};

}  // namespace repl
