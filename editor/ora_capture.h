// An Oracle source database as the editor sees it: its registration settings (those of the SQL kinds, with the
// character set of its client environment) and its capture objects, made and dropped over the Oracle Call
// Interface as the administrator user of the registration: the log table REPL$LOG with its index, the sequence
// REPL$SEQUENCE with the numbering trigger REPL$GEN_SEQNO, the manual log REPL$MANUAL_LOG and the capture
// trigger REPL$<schema>_<target>_<table> of every replicated table (ora_capture.cpp). The server's Oracle source
// reads REPL$LOG and writes REPL$MANUAL_LOG under that owner.
//
// The session is opened on the first capture operation, kept while it answers, and ended with the object.
// Failures throw through the binding's checks with the tags "TOD::<step>"; a trigger that compiles only with
// errors (ORA-24344) is a failure with its compile errors.
#pragma once

#include <cstdint>
#include <string>

#include "core/oci_binding.h"
#include "editor/databases.h"

namespace editor {

class TOraDatabase : public TSQLDatabase {
 public:
  TOraDatabase() : TSQLDatabase(DBMS_ORACLE) {}
  ~TOraDatabase() override;
  TOraDatabase(const TOraDatabase&) = delete;
  TOraDatabase& operator=(const TOraDatabase&) = delete;

  void RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) override;
  bool HasCaptureObjects(int32_t schema, int32_t target, int32_t table) override;
  void CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) override;
  void ExtractParameters() override;
  // As the Firebird kinds: outside quotes each ':' becomes ":OLD." or ":NEW.".
  void MakeTriggerCondition(const char* condition, std::string& old_form, std::string& new_form,
                            std::string& combined) override;
  void CreateTableTriggers(RelationInfo& table) override;
  // Appends the column's key text, converted by the column's type in the described table.
  void AppendKeyExpression(int32_t number, const char* column, const char* target) override;

  // An Oracle name as SQL text: upper-case letters, digits (not first), '_', '#' and '$' as they are unless a
  // reserved word; any other name in double quotes, an embedded double quote doubled.
  std::string QuoteName(const char* name) const;

  void Connect();
  void Disconnect() noexcept;
  bool Connected() const { return session_begun_; }

 private:
  // The log tables, the sequence and the numbering trigger.
  void CreateLogObjects(const SchemaInfo& schema);
  // Runs one statement; a compile that succeeds only with errors fails with the compile errors.
  void Run(const std::string& sql, bool commit, const char* tag);
  // The Oracle error code of a failed call (0 when none), its text in *text.
  int32_t ErrorCode(std::string* text = nullptr);

  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISession* ses_ = nullptr;
  OCITrans* txn_ = nullptr;
  bool session_begun_ = false;
  bool attached_ = false;
  OCIParam* columns_ = nullptr;  // the column list of the table whose trigger is being built
  std::string table_name_;
  int32_t key_width_ = 0;
  int32_t keys_ = 0;
  std::string bad_key_;
  std::string missing_key_;   // a key field that is no column of the table
  std::string nullable_key_;  // a key column that can be NULL
  std::string float_key_;     // a binary floating-point key column
  bool compile_failed_ = false;  // the last Run made an object that does not compile
  int32_t schema_separator_ = 9;  // the schema's separator code, for tables that use the schema's  // a key column the table has not, or whose type has no bounded text
};

// The creator of the editor's DatabaseCreators[1].
TDatabase* CreateOraDatabase();

}  // namespace editor
