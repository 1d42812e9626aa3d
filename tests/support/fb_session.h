// The one session of the tests over an embedded Firebird database file: it creates or attaches the file through
// the Firebird binding (no server), runs DDL and DML, reads rows back as texts, and is a TFBConnection, so the
// driver's statements can be prepared and run on it.
//
// Execute runs one statement in a transaction of its own and commits it; Query reads rows in a transaction of its
// own, every column as the engine's text form (blobs as their bytes, NULL as nullopt). The connection's own
// transaction (StartTransaction/Commit/Rollback) is the one that prepared statements run in. SetSequence assigns
// the generator named by SetGeneratorName (tests have no sequence records).
//
// Several sessions (and the driver's own attachments) of one process may use one file at the same time. Creating
// a database costs the embedded engine some time: make one per fixture and tables per case. Failures throw the
// binding's ReplException. Not thread-safe; one test thread.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/statement.h"
#include "drivers/fib/fib_engine_statement.h"
#include "tests/support/support.h"

namespace testsupport {

class FbSession : public repl::TFBConnection {
 public:
  // Attaches to an existing file as `user` (create = false; the engine checks only rights, no password), or
  // creates it in that dialect with that default character set ("" for the engine's default).
  FbSession(const std::string& path, int dialect, bool create, const std::string& charset = "UTF8",
            const std::string& user = "SYSDBA");
  // A fresh dialect-3 database "<name>" in a temporary folder of its own, removed with the session.
  static std::unique_ptr<FbSession> Fresh(const std::string& name = "test.fdb", const std::string& charset = "UTF8");
  ~FbSession() override;
  FbSession(const FbSession&) = delete;
  FbSession& operator=(const FbSession&) = delete;

  void Execute(const std::string& sql);
  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> Query(const std::string& sql);
  // The first column of the first row ("" when there is none or it is NULL).
  std::string QueryText(const std::string& sql);
  int Dialect() const { return dialect_; }
  const std::string& Path() const { return path_; }
  isc_db_handle& Handle() { return db_; }

  // The connection's own transaction, used by prepared statements (StartTransaction does nothing when one is open).
  void StartTransaction();
  void Commit();
  void Rollback();

  // Allocates the statement's handle, prepares the text in the connection's transaction (started when needed)
  // and describes its parameters into a descriptor owned by the statement, laid out in a buffer of its own
  // (KeyPool for a select, ParameterPool otherwise) and named after `names` of `relation`. For a select the
  // result columns get an owned output descriptor and the row buffer.
  void Prepare(repl::TFBStatement& statement, const std::string& sql, const std::string& relation = "",
               const repl::TNameList& names = {});
  // The same for a statement whose descriptor and buffer the relation's template provides: allocate, prepare
  // and describe into the shared descriptor (SetUpInSQLDA / SetUpBuffer must have run first for the layout).
  void PrepareShared(repl::TFBStatement& statement, const std::string& sql);

  void SetGeneratorName(const std::string& name) { generator_ = name; }

  // TFBConnection
  isc_db_handle* DBHandle() override { return &db_; }
  isc_tr_handle* TRHandle() override { return &tr_; }
  ISC_STATUS* StatusVector() override { return status_; }
  uint16_t SQLDialect() const override { return static_cast<uint16_t>(dialect_); }
  repl::TStatementChain* StatementChain() override { return &chain_; }
  ISC_STATUS SetSequence(repl::TSequence* sequence, const char* value) override;

 private:
  void Allocate(repl::TFBStatement& statement, const std::string& sql, XSQLDA* out);

  std::unique_ptr<TempDir> dir_;  // only for Fresh; declared first, removed last
  std::string path_;
  int dialect_;
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  ISC_STATUS_ARRAY status_ = {};
  std::string generator_;
  repl::TStatementChain chain_;  // deleted before the detach (declared last, destroyed first)
};

}  // namespace testsupport
