// The ODBC targets of the behaviour suite, behind one small adapter so that the cases are written once: the
// SQLite ODBC driver on a database file of the test's own, the PostgreSQL ODBC driver on a fresh database of the
// test program's private cluster, and MariaDB's driver on a fresh utf8mb4 database of the program's private
// server. Every DSN is a plain default one. Each target has its own DSN folder (ODBCSYSINI/ODBCINI). The adapter runs
// DDL and reads rows back through the engine's own client (the sqlite3 library, psql, mariadb; the MariaDB
// session quotes identifiers with double quotes as the others do), not through ODBC, so a
// value the driver mangled is seen as the engine stored it.
//
// Rows() gives "a|b|c\n" per row, NULL as "<null>". Not thread-safe.
#pragma once

#include <memory>
#include <string>

#include "core/model.h"
#include "drivers/odbc/odbc_database.h"
#include "tests/support/maria_server.h"
#include "tests/support/odbc_dsn.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/support.h"

namespace odbctest {

enum class Driver { kSqlite, kPostgres, kMaria };

inline const char* DriverName(Driver d) {
  return d == Driver::kSqlite ? "SQLite" : d == Driver::kPostgres ? "PostgreSQL" : "MariaDB";
}
// The database user a connection of the driver's DSN is made as.
inline std::string DriverUser(Driver d) {
  return d == Driver::kPostgres ? "postgres" : d == Driver::kMaria ? "root" : "";
}

class OdbcTarget {
 public:
  // Skips (returns nullptr) when the driver or the cluster is not there. `unicode`: PostgreSQL through psqlODBC's
  // Unicode driver rather than its ANSI one.
  static std::unique_ptr<OdbcTarget> Make(Driver driver, bool unicode = false);
  ~OdbcTarget();

  Driver Kind() const { return driver_; }
  const std::string& Dsn() const { return dsn_; }
  // A second data source on the same database, through the driver's serialized entry (OdbcDsnFolder); made on the
  // first call. PostgreSQL and MariaDB only.
  std::string SerializedDsn();
  testsupport::OdbcDsnFolder& Folder() { return *folder_; }

  void Execute(const std::string& sql);
  std::string Rows(const std::string& query);

  // A connected ODBC database object on the target's DSN, as the server makes it.
  std::unique_ptr<repl::TODBCDatabase> Connect();

  // The engine's spelling of a type in the cases' DDL.
  std::string TextType() const { return driver_ == Driver::kMaria ? "LONGTEXT" : "TEXT"; }
  std::string BlobType() const {
    return driver_ == Driver::kSqlite ? "BLOB" : driver_ == Driver::kPostgres ? "BYTEA" : "LONGBLOB";
  }

 private:
  OdbcTarget(Driver driver, bool unicode);

  Driver driver_;
  testsupport::TempDir dir_;
  testsupport::OdbcDsnFolder* folder_;  // the program's one folder
  std::string dsn_ = "target";
  std::string file_;      // SQLite
  std::string database_;  // PostgreSQL, MariaDB
  bool serialized_ = false;
};

// A pair and a relation built in memory, as the configuration reader makes them: key fields, then data fields,
// with target names equal to the source names.
struct RelationSpec {
  RelationSpec(std::string t, std::vector<std::string> k, std::vector<std::string> d)
      : table(std::move(t)), keys(std::move(k)), data(std::move(d)) {}
  std::string table;
  std::vector<std::string> keys;
  std::vector<std::string> data;
  int32_t method = repl::CRS_MASTER_SLAVE;
  std::string time_field;  // "" for none
  char target_type = 'T';
  std::string schema;
};

class TestPair {
 public:
  TestPair(repl::TDatabase& target, const RelationSpec& spec);
  ~TestPair();
  repl::REPLINFO& Pair() { return pair_; }
  repl::TRelation& Relation() { return *relation_; }

  // A change row of the relation; values are set by the caller.
  repl::TLogRowPtr Row(uint32_t type);

 private:
  repl::REPLINFO pair_;
  repl::TRelation* relation_ = nullptr;
};

}  // namespace odbctest
