// The Oracle database (kind 1) over the Oracle Call Interface: a SQL source through its log table REPL$LOG and a
// target for change rows, sequences included.
//
// Connection: one environment per character set (kept for the life of the object), one session per connection,
// reused by user and role with a use count; the password, unscrambled from the configuration, is taken as
// AL32UTF8 text and converted into the environment's character set; a configured role is set on the session.
// A connection that stopped answering is replaced at the next Connect. Disconnect drops one use, the last use (or
// a forced one) ends the session. Every statement the database prepared is released with its connection and
// prepared again on the next one.
//
// Source: the pair's log rows by log number, key texts split at the relation's separator, acknowledged rows
// deleted in arrays of up to 10,000 log numbers, conflicting rows copied into REPL$MANUAL_LOG, source rows re-read
// by key (TOraSelectStatement), sequence values read from ALL_SEQUENCES.
//
// Target: insert, update and delete rows go to one statement per relation (DML, or a procedure call for target
// type 'P'); a sequence row moves the target sequence up to the value; commit and rollback rows end the
// transaction.
//
// Names: every name that reaches SQL text is quoted with its embedded double quotes doubled; dictionary values
// (schema and sequence names) are bound, never pasted.
//
// Threads: the replication thread only. Failures: see TDatabase (core/database.h); a failed connect is logged,
// mailed and answered 1; the password is never logged.
#pragma once

#include <cstdint>
#include <memory>
#include <map>
#include <string>

#include "core/apply.h"
#include "core/database.h"
#include "core/oci_binding.h"
// The statements the database makes for its relations and its sequences.
#include "drivers/oracle/ora_dml_statement.h"
#include "drivers/oracle/ora_procedure_statement.h"
#include "drivers/oracle/ora_select_statement.h"
#include "drivers/oracle/ora_sequence_statement.h"
#include "drivers/oracle/ora_statement.h"

namespace repl {

// The reserved-word aware quoting of an Oracle name of dot-separated parts: a part that holds anything but
// upper-case letters, digits, '#', '_' and '$', that starts with a digit, or that is a reserved word is put
// between double quotes (its double quotes doubled); other parts stay as they are.
std::string QuoteOraName(const std::string& name);
// "schema.name" quoted as QuoteOraName does; a name without a schema stays unqualified, so that Oracle resolves it
// as it resolves every unqualified name: in the session user's schema (then public synonyms).
std::string QualifiedOraName(const std::string& schema, const std::string& name);

class TOraStatement;

class TOraDatabase : public TSQLDatabase, private TSqlTargetRows {
 public:
  static constexpr int kDeleteBatch = 10000;
  static constexpr size_t kKeyText = 4000;

  TOraDatabase();
  ~TOraDatabase() override;

  int Connect(const std::string& user, const std::string& role, const std::string& password) override;
  void Disconnect(bool force) override;
  bool Connected() override;
  TNameList GetCols(const std::string& schema, const std::string& name, char kind) override;
  TNameList GetKey(const std::string& schema, const std::string& name) override;
  void DeleteLogRows() override;
  void EatThis(REPLINFO& pair, TLogRow& row) override;
  // Through the relation's DML statement (ReferringKeysOfTarget, core/apply.h).
  const std::vector<TReferringKey>* TargetReferringKeys(TLogRow& row) override;

  void StartTransaction() override {}
  bool CommitTransaction(bool retaining) override;
  void RollbackTransaction() override;
  void PrepareAndExecuteLogSelect(REPLINFO& pair) override;
  bool FetchLogRow(REPLINFO& pair, TLogRowPtr& row) override;
  void DeleteLogRow(const TLogRow& row) override;
  void MoveLogRow(const TLogRow& row) override;
  int ExecuteSelect(TLogRow& row) override;
  // One statement on the source's log in the open transaction, by the old key's text as the capture trigger
  // wrote it: the pair's rows after this one. A row of the batch acknowledged already may have left the log (the
  // deletes go in groups of kDeleteBatch), so a row tried again after later rows were acknowledged may be told 0
  // where a later row named its key: it is then judged as before.
  int LaterLogRowNamesOldKey(const TLogRow& row) override;
  TValuePtr GetNewSequenceValue(TSequence& sequence) override;

  void InternalDisconnect();
  // Splits one key text at the separator into the row's old (`old_values`) or new key values.
  static void SetKeys(TLogRow& row, const char* text, size_t length, char separator, bool old_values);
  // Whether a key text the capture trigger logged stands for a key with a NULL value (see FetchLogRow).
  static bool HoldsNullKeyValue(const TLogRow& row, const char* text, size_t length, char separator);
  // The conflict code of a log row whose key holds a NULL: parked, never applied by another key.
  static constexpr uint32_t kNullKeyCode = 10;
  // Whether a key value of the row (old or new, as the row has them) ends in a blank in a VARCHAR2 or NVARCHAR2
  // key column while the pair's target compares text with PAD SPACE (Firebird, InterBase): there 'k' and 'k '
  // are one key, and applying the row would overwrite or delete another source row's target row.
  bool KeyEndsInBlankForPaddedTarget(REPLINFO& pair, const TLogRow& row);
  // The conflict code of a log row whose key the target cannot hold or tell from another (CONFLICT_KEY_NOT_HELD).
  static constexpr uint32_t kKeyNotHeldCode = 11;
  // Moves the row to the manual log with the code and message and deletes it from the log at once, mailed and
  // counted as a conflict of the pair.
  void ParkLogRow(REPLINFO& pair, TLogRow& row, uint32_t code, const std::string& message);
  // Moves the target sequence up to the value.
  void SetSequence(TSequence& sequence, const OCINumber& value);

  OCIEnv* Env() const { return env_; }
  OCIError* Error() const { return err_; }
  // A savepoint in the open transaction (core/database.h); Oracle releases none before the transaction's end.
  bool SetUndoPoint() override;
  void UndoToPoint() override;
  void ReleaseUndoPoint() override {}
  void ExecuteText(const std::string& sql, const char* tag);
  OCISvcCtx* Service() const { return svc_; }
  uint16_t CharsetId() const { return charset_id_; }
  // The owner of the capture objects in SQL text.
  std::string Owner() const;

  // How many statements (NEXTVAL draws and sequence changes) the last SetSequence ran.
  int LastSequenceSteps = 0;

 private:
  // The target's answers to EatTargetRow (core/apply.h): change rows through the relation's DML statement or
  // its procedure call, sequence rows moving the target sequence up, the session's commit and rollback.
  TApplyTarget* ApplyTargetFor(TLogRow& row) override;
  void ApplyChangeRow(REPLINFO& pair, TLogRow& row) override;
  // The relation's DML or procedure statement, made at its first row.
  TOraStatement& RowStatement(TLogRow& row);
  void ApplySequenceRow(TLogRow& row) override;
  bool CommitTargetRows() override;
  void RollBackTargetRows() override;
  OCIStmt* Allocate(const char* tag);
  void Prepare(OCIStmt* statement, const std::string& text, const char* tag);
  void FreeStatement(OCIStmt*& statement);
  void FreeSourceStatements();
  void SetRole(const std::string& role);
  // Draws NEXTVAL once; the quoted sequence name.
  OCINumber DrawNextValue(const std::string& quoted);  // the number drawn

  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  uint16_t charset_id_ = 0;
  OCISvcCtx* svc_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISession* ses_ = nullptr;

  // Source buffers.
  uint32_t schema_no_ = 0, target_db_no_ = 0;
  int32_t relation_no_ = 0;
  char op_letter_ = 0;
  sb2 op_ind_ = 0;
  bool park_fetched_ = false;  // MoveLogRow keeps the fetched key texts (ParkLogRow)
  // Per source table (schema.name): whether each key column compares without blank padding (VARCHAR2).
  std::map<std::string, std::vector<bool>> nonpadded_keys_;
  char old_key_[kKeyText + 1] = {};
  sb2 old_key_ind_ = 0;
  ub2 old_key_len_ = 0;
  char new_key_[kKeyText + 1] = {};
  sb2 new_key_ind_ = 0;
  ub2 new_key_len_ = 0;
  OCINumber seq_no_ = {};
  char separator_ = '\t';
  sb2 separator_ind_ = 0;
  int32_t force_count_ = 0;
  sb2 force_ind_ = 0;
  std::unique_ptr<OCINumber[]> delete_buffer_;
  int delete_count_ = 0;
  int32_t error_code_ = 0;
  char error_text_[256] = {};
  OCINumber sequence_value_ = {};
  char seq_owner_[101] = {};
  char seq_name_[101] = {};
  char key_column_[103] = {};
  char later_key_[kKeyText + 1] = {};
  OCINumber later_seq_ = {};
  int32_t later_relation_ = 0;
  int32_t later_count_ = 0;

  OCIStmt* log_select_ = nullptr;
  OCIStmt* delete_stmt_ = nullptr;
  OCIStmt* move_stmt_ = nullptr;
  OCIStmt* sequence_stmt_ = nullptr;
  OCIStmt* key_stmt_ = nullptr;
  OCIStmt* later_stmt_ = nullptr;

  TOraSequenceStatement sequence_value_setter_;
};

// The creator of kind 1: throws the integer 1 when the Oracle client is not loaded.
TDatabase* CreateOraDatabase();

}  // namespace repl
