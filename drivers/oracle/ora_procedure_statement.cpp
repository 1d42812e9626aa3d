/*
 * Applies each row by calling a stored procedure of the target instead of writing a table. At the
 * first row EatThis has the procedure's arguments described into sqlda_ and one CALL statement
 * prepared and bound to those entries. Later rows only replace the values and execute the same
 * handle again. Besides the row, the procedure receives an operation code and hands back a result,
 * which EatThis turns into success, a conflict or an error.
 */
#include "drivers/oracle/ora_procedure_statement.h"

#include <algorithm>
#include <cstdio>

#include "core/apply_sql.h"
#include "core/exceptions.h"
#include "core/key_move.h"
#include "core/log.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_statement_common.h"

namespace repl {

using namespace oracle_statement;

TProcedureStatement::TProcedureStatement(TOraDatabase& database) : TOraStatement(database) {}

TProcedureStatement::~TProcedureStatement() {
  LogMessage(7, "TOraProcedureStatement is about destruction");
  if (call_) Oci().OCIHandleFree(call_, OCI_HTYPE_STMT);
  call_ = nullptr;
}

// The call is freed before the base class drops the description, as it is bound to its buffers;
// the null handle makes EatThis prepare anew.
void TProcedureStatement::clear() {
  if (call_) Oci().OCIHandleFree(call_, OCI_HTYPE_STMT);
  call_ = nullptr;
  TOraStatement::clear();
}

void TProcedureStatement::SetUpSQLVAR(void* arguments, ub4 position, OraSqlVar& v) {
  const auto& oci = Oci();
  void* arg = nullptr;
  Check(oci.OCIParamGet(arguments, OCI_DTYPE_PARAM, err_, &arg, position), err_, "TOPS::SetUpSQLVARs-GCD");
  char* text = nullptr;
  ub4 length = 0;
  Check(oci.OCIAttrGet(arg, OCI_DTYPE_PARAM, &text, &length, OCI_ATTR_NAME, err_), err_, "TOPS::SetUpSQLVARs-GCN");
  // OCI returns the name with a length and no terminating zero, so the length bounds the copy,
  // which is cut at 31 characters.
  snprintf(v.Name, sizeof v.Name, "%.*s", (int)std::min<ub4>(length, 31), text ? text : "");
  Check(oci.OCIAttrGet(arg, OCI_DTYPE_PARAM, &v.Type, nullptr, OCI_ATTR_DATA_TYPE, err_), err_,
        "TOPS::SetUpSQLVARs-GCT");
  DescribeSize(arg, v, "TOPS::SetUpSQLVARs-GCS/U", "TOPS::SetUpSQLVARs-GCS/C", "TOPS::SetUpSQLVARs-GCS/B");
  // A text argument of a procedure has no length of its own (PL/SQL takes what it is given): it gets the room
  // of the longest text column instead of what the dictionary shows, so that no value is refused as too long.
  if (v.Type == SQLT_AFC || v.Type == SQLT_CHR) v.Size = 0;
  Check(oci.OCIAttrGet(arg, OCI_DTYPE_PARAM, &v.Scale, nullptr, OCI_ATTR_SCALE, err_), err_,
        "TOPS::SetUpSQLVARs-GCSc");
  Check(oci.OCIAttrGet(arg, OCI_DTYPE_PARAM, &v.Nullable, nullptr, OCI_ATTR_IS_NULL, err_), err_,
        "TOPS::SetUpSQLVARs-GCN");
  LogMessage(7, "Set up sqlvar %d FN = %s, DT = %d, DS = %d", (int)position - 1, v.Name, v.Type, v.Size);
}

void TProcedureStatement::SetUpSQLVARs(TRelation& relation) {
  LogMessage(7, "TOraStatement::SetUpSQLVARs");
  const auto& oci = Oci();
  const int k = relation.KeyCount, d = std::max<int>(relation.DataCount, 0);
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_DESCRIBE, 0, nullptr), env_, "TOPS::SetUpSQLVARs-ADH");
  auto* describe = static_cast<OCIDescribe*>(h);
  try {
    const std::string object = QualifiedOraName(relation.TargetSchema, relation.TargetName);
    LogMessage(7, "Describe %s", object.c_str());
    Check(oci.OCIDescribeAny(Service(), err_, const_cast<char*>(object.c_str()), static_cast<ub4>(object.size()),
                             OCI_OTYPE_NAME, OCI_DEFAULT, OCI_PTYPE_PROC, describe),
          err_, "TOPS::SetUpSQLVARs-DescribeAny");
    void* param = nullptr;
    Check(oci.OCIAttrGet(describe, OCI_HTYPE_DESCRIBE, &param, nullptr, OCI_ATTR_PARAM, err_), err_,
          "TOPS::SetUpSQLVARs-GP");
    AllocateSQLDA(TSqlSlots(k, d).Count());
    void* list = nullptr;
    sword rc = oci.OCIAttrGet(param, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_ARGUMENTS, err_);
    if (rc != OCI_NO_DATA) {
      Check(rc, err_, "TOPS::SetUpSQLVARs-GLC");
      // Arguments count from 1 and entries from 0, so entry i takes argument i+1. The procedure
      // has to declare the new key, the data and the old key in that order.
      for (int i = 0; i < TSqlSlots(k, d).Count(); ++i) SetUpSQLVAR(list, static_cast<ub4>(i + 1), sqlda_[i]);
    }
  } catch (...) {
    oci.OCIHandleFree(describe, OCI_HTYPE_DESCRIBE);
    FreeSQLDA();
    throw;
  }
  CheckOraEnvStatus(oci.OCIHandleFree(describe, OCI_HTYPE_DESCRIBE), env_, "TOPS::SetUpSQLVARs-FDH");
  try {
    // The descriptions just read for the old key arguments are replaced by those of the new key,
    // so both keys have the same type and size. This try block stands apart from the first because
    // the describe handle is already freed by now.
    for (int j = 0; j < k; ++j) {
      sqlda_[TSqlSlots(k, d).OldKeyAt(j)] = sqlda_[j];
      sqlda_[TSqlSlots(k, d).OldKeyAt(j)].Descriptor = nullptr;
    }
    SetUpDataBuffer(ParameterPool());
  } catch (...) {
    FreeSQLDA();
    throw;
  }
}

// With 1 key and 2 data columns n is 4, and the argument list becomes
// (:P1,:P2,:P3,:P4,:OP,:RESULT); the comma after each parameter joins it to the next.
std::string TProcedureStatement::MakeCall(const TRelation& relation) {
  const int n = 2 * relation.KeyCount + std::max<int>(relation.DataCount, 0);
  std::string text = "CALL " + Target(relation) + "(";
  for (int i = 1; i <= n; ++i) text += ":P" + std::to_string(i) + ",";
  return text + ":OP,:RESULT)";
}

void TProcedureStatement::Prepare(TRelation& relation) {
  const std::string text = MakeCall(relation);
  LogMessage(5, "%s", text.c_str());
  const auto& oci = Oci();
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_STMT, 0, nullptr), env_, "TOProc::Allocate");
  auto* s = static_cast<OCIStmt*>(h);
  try {
    Check(oci.OCIStmtPrepare(s, err_, reinterpret_cast<const OraText*>(text.c_str()), static_cast<ub4>(text.size()),
                             OCI_NTV_SYNTAX, OCI_DEFAULT),
          err_, "TOProc::Prepare");
    BindParams(s, count_, 0);
    OCIBind* b = nullptr;
    // operation_ and result_ are bound by address once, so a value set in EatThis reaches the next
    // execution without another bind. They take the two positions after the row: 5 and 6 when
    // count_ is 4.
    Check(oci.OCIBindByPos(s, &b, err_, static_cast<ub4>(count_ + 1), &operation_, 1, SQLT_CHR, nullptr, nullptr,
                           nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOProc-BOp");
    b = nullptr;
    // With an indicator, a procedure that leaves its result NULL is told apart from one that sets a code.
    Check(oci.OCIBindByPos(s, &b, err_, static_cast<ub4>(count_ + 2), &result_, sizeof result_, SQLT_INT,
                           &result_indicator_, nullptr, nullptr, 0, nullptr, OCI_DEFAULT),
          err_, "TOProc-BRes");
  } catch (...) {
    oci.OCIHandleFree(s, OCI_HTYPE_STMT);
    throw;
  }
  call_ = s;
}

void TProcedureStatement::EatThis(REPLINFO&, TLogRow& row) {
  LogMessage(7, "TOraProcedure::EatThis");
  TRelation& relation = *row.Relation;
  TakeKeyMove(row);  // a procedure has no call for a key moved alone: it gets the delete of the old key
  if (!Described()) SetUpSQLVARs(relation);
  if (!call_) Prepare(relation);
  const int k = relation.KeyCount, d = std::max<int>(relation.DataCount, 0);
  try {
    LogMessage(7, "TOraProc - Set values");
    // New values are requested for every row type here, deletes included, as the call binds the
    // whole array.
    SetRowValues(row, true, TSqlSlots(k, d).OldKeyAt(0));
    operation_ = GetRepType(row.Type);
    // Reset for each row so that the result of the previous call cannot pass for this one's; a -1
    // left in place would end in the error at the bottom.
    result_ = -1;
    result_indicator_ = 0;
    LogMessage(7, "TOraProcedure::Execute");
    BindLongs(call_, count_);
    Check(Oci().OCIStmtExecute(Service(), call_, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_,
          "TOProc::Execute");
    FreeTempLobs();
  } catch (...) {
    FreeTempLobs();
    throw;
  }
  // Checked first, since a null result leaves result_ without a meaning. After that 0 ends the row
  // normally, 1 becomes a conflict, and another code, such as 2, raises an error.
  if (result_indicator_ == -1) RaiseError("CustomSP", "Custom replication SP returned no result code (NULL).");
  if (result_ == 0) return;
  if (result_ == 1) throw ReplConflict(CONFLICT_PROCEDURE, "SP reported conflict");
  RaiseError("CustomSP", "Custom replication SP returned error code %d.", result_);
}

}  // namespace repl
