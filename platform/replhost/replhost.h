// A stand-in for the Firebird server as host of a replication plug-in. Firebird 3 has no replication plug-ins,
// so this host does what a server would: it loads the plug-in library with dlopen, calls getReplPlugin with an
// interface version and a real IConfig read from a configuration file by the Firebird client, and for every
// replicated transaction runs real SQL on a real (embedded) Firebird database and hands the plug-in what the
// server would: row images read back with SELECT in the same transaction (types, scales, character sets, blob
// ids), the attachment and transaction objects, savepoint calls and commit or rollback.
//
// The attachment handed to the plug-in is a wrapper around the real one whose blobs are wrappers too: they
// behave as Firebird 3 does (a successful IBlob::close releases the blob), count what the plug-in does with them
// (a release after a successful close would be a use of a freed object in the server: it is counted, not
// crashed on), and inject faults: an openBlob error, getSegment failing after n segments, a close error.
//
// The Firebird client (libfbclient.so.2, YORVMIRROR_FBCLIENT) is loaded once per process and never unloaded: its
// threads and exit handlers need their code.
//
// Failures: HostError (a std::runtime_error) with "context: detail" text, from SQL, the client or loading.
// Plug-in failures are results (status code and text), not exceptions.
// Threads: one ReplHost may be used by several threads; a HostSession and its transactions by one thread at a
// time. Ownership: ReplHost owns the plug-in (released in its destructor) and must outlive its sessions; a
// session owns its attachment and must outlive its transactions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/replhost/repl_interfaces.h"

namespace platform {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& text) : std::runtime_error(text) {}
};

// The Firebird client's master interface (the process-wide client, loaded at the first call).
Firebird::IMaster* FbMaster();

// Faults the wrapped blobs inject. Counts are per session.
struct BlobFaults {
  int open_error_at = 0;        // the n-th openBlob (1-based) fails; 0: none
  int segment_fail_after = -1;  // getSegment fails after this many segments of a blob; -1: never
  bool close_error = false;     // every close fails (the blob stays open)
};

// What the host did with the plug-in's transactions: each one started is released exactly once.
struct TransactionTally {
  std::atomic<int> started{0};
  std::atomic<int> released{0};
};

// What the plug-in did with the wrapped blobs.
struct BlobTally {
  std::atomic<int> opened{0};
  std::atomic<int> outstanding{0};           // opened and not yet closed or released
  std::atomic<int> released_after_close{0};  // releases of a blob that a successful close had released
};

// A plug-in result: the code it returned (or of the status) and the status text.
struct PluginResult {
  int code = 0;
  std::string text;
  std::vector<intptr_t> vector;  // the status vector's numbers (text arguments as 0)
};

class ReplHost {
 public:
  // Loads the plug-in and calls getReplPlugin(version, IConfig of config_file). Throws HostError when the library
  // or its entry cannot be loaded; a refusal by the plug-in is StartResult() with Plugin() null.
  ReplHost(const std::string& plugin_path, const std::string& config_file,
           int version = Firebird::kReplInterfaceVersion);
  ~ReplHost();
  ReplHost(const ReplHost&) = delete;
  ReplHost& operator=(const ReplHost&) = delete;

  Firebird::IReplPlugin* Plugin() const { return plugin_; }
  const PluginResult& StartResult() const { return start_; }

  TransactionTally tally;

  // Creates an empty database file with the embedded engine (page size 8192, dialect 3, SYSDBA).
  static void CreateDatabase(const std::string& path);

 private:
  void* library_ = nullptr;
  Firebird::IReplPlugin* plugin_ = nullptr;
  PluginResult start_;
};

class HostSession {
 public:
  // Attaches to the database (as SYSDBA, character set NONE so values arrive in their columns' own sets).
  HostSession(ReplHost& host, const std::string& database);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Runs one statement in a transaction of its own, committed; not replicated (schema set-up, checks).
  void Execute(const std::string& sql);
  // Rows of a query in a transaction of its own, every value as text ("<null>" for NULL; blobs as their text).
  std::vector<std::vector<std::string>> Query(const std::string& sql);

  BlobFaults faults;
  BlobTally tally;

  ReplHost& Host() { return host_; }
  Firebird::IAttachment* Attachment() { return attachment_; }
  Firebird::IAttachment* Wrapped();  // what the plug-in is handed

 private:
  friend class HostTransaction;
  ReplHost& host_;
  Firebird::IAttachment* attachment_ = nullptr;
  class AttachmentWrapper;
  std::unique_ptr<AttachmentWrapper> wrapper_;
};

// One replicated transaction: a database transaction and the plug-in transaction beside it. Each DML call runs
// the statement and hands the plug-in the images of the rows it changed: `where` (an SQL condition on the table)
// selects those rows, before the statement for UPDATE and DELETE, after it for INSERT. The plug-in's result is
// returned; a non-zero result leaves the statement done (the caller decides, as a server would, to roll back to
// a savepoint or end the transaction).
//
// The host keeps its side of the contract and checks it: every call gets a clean status; the plug-in
// transaction is released exactly once, whatever ends it; savepoints are those of SQL (numbers grow with
// nesting, a rollback to a savepoint keeps it open and ends the newer ones, a release ends it and the newer
// ones), and a savepoint call the database would refuse throws HostError before anything is done.
class HostTransaction {
 public:
  explicit HostTransaction(HostSession& session);
  ~HostTransaction();  // rolls back and releases what is still open
  HostTransaction(const HostTransaction&) = delete;
  HostTransaction& operator=(const HostTransaction&) = delete;

  // Null when the plug-in refused to start a transaction (see StartResult()).
  Firebird::IReplTransaction* Plugin() const { return repl_; }
  const PluginResult& StartResult() const { return start_; }
  int64_t Number() const { return number_; }

  PluginResult Insert(const std::string& table, const std::string& where, const std::string& sql);
  PluginResult Update(const std::string& table, const std::string& where, const std::string& sql);
  PluginResult Delete(const std::string& table, const std::string& where, const std::string& sql);
  // Advances the generator by step and hands its new value to the plug-in.
  PluginResult Sequence(const std::string& name, int64_t step, int64_t* value = nullptr);
  void Savepoint(int number);
  void ReleaseSavepoint(int number);
  void RollbackToSavepoint(int number);
  // Ends the transaction with a commit in two phases, then releases the plug-in transaction: the database
  // transaction is prepared first, so that whatever can still refuse it (a commit trigger, a deferred check) has
  // refused before the plug-in completes its file; then the plug-in's commit, the decision; then the database
  // commit. A refused prepare rolls back and releases the uncommitted plug-in transaction, so no file is
  // published, and throws HostError with the database's text; a plug-in failure rolls back and is returned. A
  // failure of the last step leaves the prepared transaction in limbo, decided for commit: the file is
  // published, and HostError says so.
  PluginResult Commit();
  // Commit without the release: the plug-in transaction stays committed and unreleased until Release().
  PluginResult CommitHeld();
  void Release();
  void Rollback();
  // Releases the plug-in transaction without commit or rollback of the database (what a dying server does not
  // even get to do: used to stop between calls).
  void Abandon();

  // Runs a statement in this transaction without replicating it.
  void Execute(const std::string& sql);

 private:
  struct RowImage;
  std::vector<std::string> SelectKeys(const std::string& table, const std::string& where);
  std::unique_ptr<RowImage> ReadRow(const std::string& table, const std::string& key);
  PluginResult Finish(Firebird::IStatus* status, int code);
  // A new status for a call into the plug-in, checked to be clean.
  Firebird::IStatus* CleanStatus();
  // Ends the database transaction (commit or rollback), keeping the first failure's text in *error.
  void EndDatabase(bool commit, std::string* error);
  void ReleasePlugin();
  void CheckSavepoint(int number, const char* operation);

  HostSession& session_;
  Firebird::ITransaction* transaction_ = nullptr;
  Firebird::IReplTransaction* repl_ = nullptr;
  PluginResult start_;
  int64_t number_ = 0;
  std::vector<int> savepoints_;  // open savepoints, oldest first
};

}  // namespace platform
