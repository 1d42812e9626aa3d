// Embedded Firebird databases for tests: a fresh database file in a temporary folder, created and attached
// through the Firebird binding (user SYSDBA, no server), with helpers to run DDL/DML and read rows back.
//
// FirebirdDatabase is also a TFBConnection, so Firebird statements can run on it: it owns a statement chain,
// a transaction that StartTransaction/Commit/Rollback manage, the status vector and the SQL dialect (3). Its
// SetSequence assigns the generator named by SetGeneratorName (tests have no sequence records).
//
// Creating a database costs the embedded engine some time: make one per test fixture and tables per case.
// Failures are thrown (ReplException from the binding); ASSERT_NO_THROW around the constructor shows them.
// Not thread-safe; one test thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/statement.h"
#include "drivers/fib/fb_statement.h"
#include "tests/support/support.h"

namespace testsupport {

class FirebirdDatabase : public repl::TFBConnection {
 public:
  // Loads the client (the integer 3 passes through when it is missing), creates "<temp>/<name>" and attaches.
  explicit FirebirdDatabase(const std::string& name = "test.fdb", const std::string& charset = "UTF8");
  ~FirebirdDatabase() override;

  const std::string& Path() const { return path_; }
  const TempDir& Folder() const { return dir_; }

  // Runs one statement in its own transaction and commits it.
  void Execute(const std::string& sql);
  // Rows of a query (in its own transaction), every column as the engine's text form; NULL is nullopt.
  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> Query(const std::string& sql);
  // The first column of the first row as text ("" when there is none or it is NULL).
  std::string QueryText(const std::string& sql);

  // The connection's own transaction, used by statements (StartTransaction does nothing when one is open).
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
  uint16_t SQLDialect() const override { return 3; }
  repl::TStatementChain* StatementChain() override { return &chain_; }
  ISC_STATUS SetSequence(repl::TSequence* sequence, const char* value) override;

 private:
  void Allocate(repl::TFBStatement& statement, const std::string& sql, XSQLDA* out);

  TempDir dir_;
  std::string path_;
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  ISC_STATUS_ARRAY status_ = {};
  std::string generator_;
  repl::TStatementChain chain_;  // deleted before the detach (declared last, destroyed first)
};

}  // namespace testsupport
