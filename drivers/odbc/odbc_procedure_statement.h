// The call of a custom replication procedure for a relation of target type 'P': the row's values, the operation
// letter and an output result (0 done, 1 conflict, any other code an error).
#pragma once

#include "core/model.h"
#include "drivers/odbc/odbc_call.h"
#include "drivers/odbc/odbc_statement.h"

namespace repl {

class TODBCProcedureStatement : public TODBCStatement {
 public:
  explicit TODBCProcedureStatement(TODBCDatabase& database);
  ~TODBCProcedureStatement() override;

  int Execute() override;
  void clear() override;
  void EatThis(REPLINFO& pair, TODBCDatabase& database, TLogRow& row) override;

 private:
  SQLLEN result_indicator_ = 0;
  SQLINTEGER result_ = 0;
  // The operation letter and its terminator, with the letter's length: the PostgreSQL driver reads a 1-byte
  // buffer without a length indicator up to the next NUL, past the letter.
  char operation_[2] = {'I', '\0'};
  SQLLEN operation_indicator_ = 1;
  TODBCParameterizedStmt call_;
};

}  // namespace repl
