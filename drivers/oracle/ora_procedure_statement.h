// The call of a custom replication procedure for a relation of target type 'P': the row's values, the operation
// letter and an output result (0 done, 1 conflict, any other code or NULL an error).
#pragma once

#include <string>

#include "core/model.h"
#include "core/oci_binding.h"
#include "drivers/oracle/ora_statement.h"

namespace repl {

class TProcedureStatement : public TOraStatement {
 public:
  explicit TProcedureStatement(TOraDatabase& database);
  ~TProcedureStatement() override;

  void clear() override;
  void EatThis(REPLINFO& pair, TLogRow& row) override;

  void SetUpSQLVARs(TRelation& relation);
  static std::string MakeCall(const TRelation& relation);

 private:
  void SetUpSQLVAR(void* arguments, ub4 position, OraSqlVar& v);
  void Prepare(TRelation& relation);

  OCIStmt* call_ = nullptr;
  char operation_ = 'I';
  int32_t result_ = 0;
  sb2 result_indicator_ = 0;  // -1 when the procedure left the result NULL
};

}  // namespace repl
