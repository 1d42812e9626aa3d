// A private ODBC configuration for tests: a folder with its own odbcinst.ini (the SQLite, PostgreSQL and MariaDB
// drivers by their installed paths) and odbc.ini (the test's data sources), named by ODBCSYSINI and ODBCINI for the life
// of the object, so no test reads or writes the machine's ODBC configuration. Environment() gives the same
// variables for a child process (brenvald).
//
// The driver manager takes the folder from the environment when its first handle is made and keeps it: a
// folder named later is not read. Make the shared folder before the first ODBC call of the process. A test program therefore uses one folder (SharedOdbcDsnFolder) and adds a data source of a new name for
// every test. Data sources are written at once. Not thread-safe.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/support.h"

namespace testsupport {

class PostgresCluster;
class MariaServer;

// The installed driver files (empty when the driver is not installed).
std::string SqliteOdbcDriverPath();
std::string PostgresOdbcDriverPath();  // psqlODBC's ANSI driver, the one the suite's rows use
std::string PostgresUnicodeOdbcDriverPath();
std::string MariaOdbcDriverPath();

class OdbcDsnFolder {
 public:
  OdbcDsnFolder();
  ~OdbcDsnFolder();
  OdbcDsnFolder(const OdbcDsnFolder&) = delete;
  OdbcDsnFolder& operator=(const OdbcDsnFolder&) = delete;

  // Every data source is a plain one: where to connect and nothing else, as a DBA writes it; no option that
  // changes how the driver counts rows or describes types.
  // A data source on an SQLite database file.
  void AddSqlite(const std::string& dsn, const std::string& database_file);
  // A data source on a database of the cluster, over its Unix socket; through psqlODBC's Unicode driver when
  // `unicode` is set. `serialized` (here and for MariaDB): through the driver's entry that sets "Threading=3",
  // where the driver manager lets one call of the driver run at a time (an SQLCancel waits for the call too).
  void AddPostgres(const std::string& dsn, const PostgresCluster& cluster, const std::string& database,
                   bool unicode = false, bool serialized = false);
  // A data source on a database of the MariaDB server, over its Unix socket.
  void AddMaria(const std::string& dsn, const MariaServer& server, const std::string& database,
                bool serialized = false);

  const std::string& Path() const { return dir_.Path(); }
  std::map<std::string, std::optional<std::string>> Environment() const;

 private:
  void Write();

  TempDir dir_;
  std::string sources_;
  std::unique_ptr<ScopedEnv> sysini_, ini_;
};

// The folder of the running test program, made (and named in ODBCSYSINI/ODBCINI) on first use; kept to the end.
OdbcDsnFolder& SharedOdbcDsnFolder();

}  // namespace testsupport
