#include "drivers/odbc/odbc_procedure_statement.h"

#include "core/exceptions.h"
#include "core/key_move.h"
#include "core/log.h"
#include "core/text_buffer.h"
#include "core/values.h"
#include "drivers/odbc/odbc_database.h"

namespace repl {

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
