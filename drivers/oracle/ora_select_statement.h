// The select that re-reads a source row by its key and turns its columns into values.
#pragma once

#include <string>

#include "core/model.h"
#include "core/oci_binding.h"
#include "core/statement.h"
#include "drivers/oracle/ora_statement.h"

namespace repl {

class TOraSelectStatement : public TSelectStatement, public TOraStatement {
 public:
  explicit TOraSelectStatement(TOraDatabase& database);
  ~TOraSelectStatement() override;

  void clear() override;
  void EatThis(REPLINFO& pair, TLogRow& row) override { ExecuteSelect(&pair, row); }

  // Result 0 and the data values in the row when the source row exists, result 2 when it does not.
  void ExecuteSelect(REPLINFO* pair, TLogRow& row);
  TValuePtr MakeValue(int index);
  static std::string MakeSelect(const TRelation& relation);

 private:
  OCIStmt* select_ = nullptr;
};

}  // namespace repl
