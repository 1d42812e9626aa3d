// The configuration store of the Firebird family: the editor's store interface over the client's dynamic-SQL
// calls, written once for Firebird and InterBase; the entities themselves are written once for every store
// (editor/entity_store.h) over the calls this store answers. What an engine does differently is a value
// of its TFIBStorePolicy (client table and status routines, tags, the dialect a new database gets, whether the
// create block names a dialect and character set, whether a new database is asked for its dialect, how a
// singleton select is fetched, whether the client can run a select immediately, how long the connection block
// may grow); TFBConfiguration is this store with Firebird's policy, TIBConfiguration (ib_store.h) with
// InterBase's.
//
// Transactions: the store's one transaction is started, committed and rolled back by the command; scripts, the
// version read and the signal use private or own transactions that never outlive the call. Every client result
// other than 0 and 100 raises the client's status text (ReplAutoException, or FKViolation) with the policy's tag.
//
// Statements: look-ups and listings keep one prepared statement per SQL text for the life of the attachment;
// inserts, updates and deletes run immediately, each SQL text with a parameter descriptor of its own built once
// and re-pointed at the values of each call. Texts are passed by pointer and exact length, pointing into the
// values the entity layer owns for the length of the call.
//
// Ownership: the store owns its connection (TFIBConfiguration::Connection, in fib_store.cpp): the
// attachment, the store's transaction, the drop script's transaction, the open MOREPARAMS value and the kept
// statements, each in an owner of drivers/fib/fib_handles.h. Finalize detaches (a failure printed with the
// policy's finalize tag); whatever is still held when the store goes is released in the reverse order (statements
// dropped, the value cancelled, the transactions rolled back, the attachment detached), silently.
//
// Only fib_store.cpp calls the client: this header names no client type, so the files that include it do
// not see <ibase.h>. Threads: one, the editor's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/configuration.h"
#include "editor/creators.h"
#include "editor/entity_store.h"

namespace repl {
struct FBClientEntries;
struct TFIBPolicy;
class TTransactionHandle;
}  // namespace repl

namespace editor {

struct TFIBStorePolicy {
  const repl::TFIBPolicy* engine;  // client table and status routines
  const char* tag;                 // "FBC": every failing client call
  const char* info_tag;            // "FBC-GDI": the database information after attaching
  // The database information after creating ("IBC:CGDI"); none: a new database is not asked, its dialect is
  // create_dialect.
  const char* create_info_tag;
  const char* finalize_tag;        // "TFBC::Finalize"
  const char* rollback_tag;        // "FBC::Rollback"
  const char* statement_tag;       // "FBC::ES": the rollback of a failed script statement
  const char* version_tag;         // "FBC::GV": the rollback of a failed version read
  // The dialect of a new configuration database, and the dialect statements use until the database has said
  // its own.
  uint16_t create_dialect;
  bool create_names_dialect;  // the create block carries the dialect and the character set NONE
  // On a database whose on-disk structure major version is at most this, a singleton select fetches its row and
  // then one more to see that there is no second, instead of the client's own singleton execution; -1: never.
  int32_t fetch_single_row_up_to_ods;
  // The client has no immediate select (isc_dsql_exec_immed2): the store's one-value selects (generators, the
  // next numbers, the version read) prepare a statement of their own and drop it after the call.
  bool prepared_selects;
  // The most bytes the connection block may have; 0: only each text's one length byte bounds it. A longer block
  // is refused before anything is sent.
  size_t max_parameter_block;
  // The transactions wait for another connection's lock at most the store's lock time-out (a Firebird addition
  // to the transaction block, which InterBase refuses). Without it the transactions do not wait, and a statement
  // that meets a lock is made again for as long as the time-out.
  bool lock_timeout = false;
};

// Firebird: the binding of drivers/fib, tags "FBC...", dialect 3 named in the create block, the client's own
// singleton execution.
const TFIBStorePolicy& FirebirdStorePolicy();

class TFIBConfiguration : public TEntityStore {
 public:
  explicit TFIBConfiguration(const TFIBStorePolicy& policy);
  ~TFIBConfiguration() override;

  void OpenBlob() override;
  void CreateBlob() override;
  void FlushBlobBuffer() override;
  size_t ReadBlob() override;
  void CloseBlob() override;
  void ExecuteStatement(const char* sql) override;
  void CreateDatabase(const char* user, const char* role, const char* password, const char* connection) override;
  void Attach(const char* user, const char* role, const char* password, const char* connection) override;
  void Finalize() override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Test() override {}
  void LoadKeywords(std::unique_ptr<char[]>& words, std::unique_ptr<const char*[]>& entries, int32_t& count) override;
  int32_t GetVersion() override;
  void RunCreateScript() override;
  void RunDropScript(bool silently) override;
  void DropDatabase() override;
  void Upgrade() override;

  void Signal(int32_t code) override;

  // For tests and the session commands: whether an attachment or the store's transaction is open, the
  // attachment's dialect, and how many statements are kept.
  bool Attached() const;
  bool InTransaction() const;
  uint16_t Dialect() const { return dialect_; }
  size_t KeptStatements() const;
  size_t ParameterDescriptors() const;
  // The database parameter block the last CreateDatabase or Attach sent.
  const std::string& LastParameterBlock() const { return dpb_; }

  // One parameter of a statement as the client takes it: an integer, a text of exact length (nullable: NULL when
  // empty), one character, or the identifier of a blob; it points at a value that lives while the call runs.
  struct Param {
    short type;
    short length;
    void* data;
    bool null;
  };

 protected:
  const TFIBStorePolicy& policy_;

  Store Kind() const override { return Store::Firebird; }
  void Execute(const std::string& sql, const TStoreValues& params, const char* code, bool commit) override;
  int SelectOne(const std::string& sql, const std::string& kinds, const TStoreValues& params, const char* code,
                bool second_row_fails, const TStoreRow*& row) override;
  void SelectEach(const std::string& sql, const std::string& kinds, const TStoreValues& params, const char* code,
                  const std::function<void(const TStoreRow&)>& each) override;
  // The next value of a generator, drawn in the store's transaction.
  int32_t NextNumber(const char* generator) override;
  // Moves the generator up to `number` when it is below, so that the numbers it gives later never meet a
  // number given explicitly (an extracted script replayed, ADD ... NUMBER).
  void MoveNumberPast(const char* generator, int32_t number) override;
  int32_t NextSortKey(const char* table) override;
  bool ParentMissing() override;
  const char* FailureTag() const override { return policy_.tag; }
  void TakeMoreParams(const TStoreRow& row, int column) override;
  bool ClosesMoreParamsFirst() const override { return true; }
  void DropMoreParams() override;

 private:
  // A kept statement with its column descriptor and row buffer.
  struct Kept;
  // The status vector, the client handles and the descriptors of the store's connection.
  struct Connection;
  // A client call's result: the client's ISC_STATUS, a pointer-sized integer.
  using Result = std::intptr_t;

  const repl::FBClientEntries& Client() const;
  [[noreturn]] void Throw(const char* tag) const;
  // The transaction block of every transaction of the store (with the lock time-out where the client has it).
  const char* TransactionBlock() const;
  short TransactionBlockSize() const;
  // Makes one client call of a statement that may meet another connection's lock: where the transactions do not
  // wait (a client without a lock time-out), the call is made again until the lock goes or the time-out is over.
  template <class Call>
  Result LockWaited(Call call) const;
  // 0 and 100 pass; anything else raises the status with the policy's tag.
  Result Check(Result result) const;
  void Connect(bool create, const char* user, const char* role, const char* password, const char* connection);
  // After a failure: every handle goes, errors ignored.
  void DetachAfterFailure();
  void ExecuteImmediate(const char* sql, const std::vector<Param>& params);
  // A select of one integer, executed immediately; false when it found no row. NULL leaves `value`.
  bool SelectInteger(const char* sql, const std::vector<Param>& params, int32_t& value);
  Kept& Statement(const char* sql);
  // Executes a kept singleton select: 0 row taken, 1 no row, 2 more than one row.
  int Singleton(Kept& kept, const std::vector<Param>& params);
  void OpenCursor(Kept& kept, const std::vector<Param>& params);
  bool Fetch(Kept& kept);
  void CloseCursor(Kept& kept);
  // Executes, calls `each` for every fetched row, closes the cursor (also when `each` raises).
  void Enumerate(Kept& kept, const std::vector<Param>& params, const std::function<void()>& each);
  // The client's parameters of `values`, pointing into them: valid while `values` is.
  std::vector<Param> Bind(const TStoreValues& values);
  void StartPrivate(repl::TTransactionHandle& tr);
  // Rolls a private transaction back if it is open; a failure is printed with `tag`.
  void RollbackPrivate(repl::TTransactionHandle& tr, const char* tag) noexcept;

  std::unique_ptr<Connection> connection_;
  uint16_t dialect_ = 3;
  int32_t ods_ = 0;
  std::string dpb_;
};

class TFBConfiguration : public TFIBConfiguration {
 public:
  TFBConfiguration() : TFIBConfiguration(FirebirdStorePolicy()) {}
};

}  // namespace editor
