// The configuration store for a configuration database kept in Oracle: the editor's store interface over the
// Oracle Call Interface, through the shared client binding (core/oci_binding.h); the entities themselves are
// written once for every store (editor/entity_store.h) over the calls this store answers. The REPL$
// tables are those of sql/OraConfig.sql: rows numbered by Oracle sequences, scrambled passwords as bytes in RAW
// columns, key and data fields in the one table REPL$FIELDS told apart by IS_DATA, MOREPARAMS a CLOB.
//
// Transactions: every insert, update and delete commits as it succeeds, so the command's own transaction
// brackets (StartTransaction, Commit, Rollback) have nothing left to do but end the session's transaction;
// a command that fails part-way keeps what it changed before the failure. Scripts run one statement at a time,
// each committed on its own.
//
// Statements: each fixed SQL text is prepared once per connection and kept with its row buffer; placeholders
// are bound by position on every call. Texts are bound with their exact length, so an empty text is stored as
// NULL; every column is read with a null indicator and NULL reads as an empty text or 0 (or the record's
// default), so that what was written empty loads back empty. Look-ups by a target name whose schema part is
// empty match a NULL target schema.
//
// Failures: every failing OCI call throws from the binding's checks (CheckOraStatus and friends) with the step
// tag "TOC::<operation>-<step>"; missing and ambiguous rows raise the store's own messages without a tag.
// Finalize and Rollback report and carry on.
//
// Ownership: the store owns its server, session and service-context handles, its statements and its one LOB
// locator; they are released by Finalize and by the destructor, so a store never leaves a session behind. The
// environment and error handle belong to the binding. Threads: one, the editor's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/oci_binding.h"
#include "editor/configuration.h"
#include "editor/entity_store.h"

namespace editor {

class TOraConfiguration : public TEntityStore {
 public:
  TOraConfiguration();
  ~TOraConfiguration() override;

  void OpenBlob() override;
  void CreateBlob() override;
  void FlushBlobBuffer() override;
  size_t ReadBlob() override;
  void CloseBlob() override;
  void ExecuteStatement(const char* sql) override;
  void CreateDatabase(const char* user, const char* role, const char* password, const char* connection) override;
  void Attach(const char* user, const char* role, const char* password, const char* connection) override;
  void Finalize() override;
  void StartTransaction() override {}
  void Commit() override;
  void Rollback() override;
  void Test() override {}
  void LoadKeywords(std::unique_ptr<char[]>& words, std::unique_ptr<const char*[]>& entries, int32_t& count) override;
  int32_t GetVersion() override;
  void RunCreateScript() override;
  void RunDropScript(bool silently) override;
  void DropDatabase() override;
  void Upgrade() override;

  // Posts REPL$RELOAD (1), REPL$REPLICATE (2) or REPL$EXIT (4) in the anonymous namespace; "Invalid signal %d"
  // for any other code.
  void Signal(int32_t code) override;

  // Connects: server attach, session with database credentials, then SET ROLE when a role is given. A store
  // that is connected already is released first; a failed connection releases what it made.
  void Init(const char* user, const char* role, const char* password, const char* connection);

  // For tests: whether a session is open, and how many statements are kept.
  bool Connected() const { return session_begun_; }
  size_t KeptStatements() const { return kept_.size(); }

  // One placeholder value as the client binds it: a 32-bit integer, a text or bytes of exact length (NULL when
  // empty), or the MOREPARAMS locator; it points at a value that lives while the call runs.
  struct Param {
    uint16_t type;
    const void* data;
    int32_t size;
    bool null;
  };

 protected:
  Store Kind() const override { return Store::Oracle; }
  // Committed when it succeeds unless `commit` is false: then it joins the session's transaction, which the next
  // committed change or Commit ends.
  void Execute(const std::string& sql, const TStoreValues& params, const char* code, bool commit) override;
  int SelectOne(const std::string& sql, const std::string& kinds, const TStoreValues& params, const char* code,
                bool second_row_fails, const TStoreRow*& row) override;
  void SelectEach(const std::string& sql, const std::string& kinds, const TStoreValues& params, const char* code,
                  const std::function<void(const TStoreRow&)>& each) override;
  // The next value of an Oracle sequence.
  int32_t NextNumber(const char* sequence) override;
  // Draws from the sequence until it has passed `number`, so that its later values never meet a number given
  // explicitly (an extracted script replayed, ADD ... NUMBER).
  void MoveNumberPast(const char* sequence, int32_t number) override;
  int32_t NextSortKey(const char* table) override;
  bool ParentMissing() override;
  const char* FailureTag() const override { return nullptr; }
  // The fetch itself points the store's locator at the value.
  void TakeMoreParams(const TStoreRow&, int) override {}
  bool ClosesMoreParamsFirst() const override { return false; }
  void DropMoreParams() override { CloseBlob(); }

 private:
  struct Kept;

  void Release() noexcept;
  // The kept statement of a text, prepared and its columns defined on first use.
  Kept& Statement(const char* sql, const char* columns);
  void Describe(Kept& kept, const char* sql, const char* columns);
  void Bind(Kept& kept, const std::vector<Param>& params, const char* code);
  // The client's parameters of `values`, pointing into them: valid while `values` is.
  std::vector<Param> Bind(const TStoreValues& values);
  // Executes an insert, update or delete once, committed when it succeeds.
  // Runs one change, committed with it unless `commit` is false (then it joins the session's transaction, which
  // the next committed change or Commit ends).
  void Change(const char* sql, const std::vector<Param>& params, const char* code, bool commit = true);
  // A select of one row: 0 one row, 1 no row, 2 more than one (the values are the second row's).
  int Singleton(Kept& kept, const std::vector<Param>& params, const char* code);
  // Executes, calls `each` for every fetched row and ends the cursor (also when `each` raises).
  template <typename Each>
  void Enumerate(Kept& kept, const std::vector<Param>& params, const char* code, Each each);
  void EndCursor(Kept& kept, const char* tag);
  // The code of the error handle's first record, 0 when there is none.
  int32_t LastErrorCode();
  void AllocMoreParams();
  void MovePasswords();

  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISession* ses_ = nullptr;
  bool session_begun_ = false;
  OCILobLocator* locator_ = nullptr;
  uint32_t lob_offset_ = 1;
  bool more_params_null_ = true;
  // While the upgrade script runs: additions that an earlier, stopped upgrade made already are passed over.
  bool upgrading_ = false;
  std::map<std::string, std::unique_ptr<Kept>> kept_;
};

// The creator of the editor's ConfigurationCreators[1]: a new store owned by the caller.
TConfiguration* CreateOraConfiguration();
// What the editor does once the Oracle client library loaded: puts CreateOraConfiguration and CreateOraDatabase
// (editor/ora_capture.h) at index 1 of the creator tables. Set as the binding's loaded hook before the client is
// bound.
void RegisterOraCreators();

}  // namespace editor
