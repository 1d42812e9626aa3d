/*
 * Builds a private ODBC configuration out of two files and points the environment at it. The
 * driver file is written once in the constructor, while the data sources gather as text in
 * sources_, and each Add method appends a section and writes the whole text out again. The same
 * two variables can be handed to a child process, and a lazily made shared folder serves the whole
 * program.
 */
#include "tests/support/odbc_dsn.h"

#include <unistd.h>

#include <cstdlib>

#include "tests/support/maria_server.h"
#include "tests/support/pg_cluster.h"

namespace testsupport {

namespace {

// The order of the list decides: the first readable path wins, and "" means none was found.
std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths)
    if (access(p, R_OK) == 0) return p;
  return "";
}

}  // namespace

std::string SqliteOdbcDriverPath() {
  return FirstExisting({"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
                        "/usr/lib/odbc/libsqlite3odbc.so"});
}

std::string PostgresOdbcDriverPath() {
  return FirstExisting({"/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so", "/usr/lib/aarch64-linux-gnu/odbc/psqlodbca.so",
                        "/usr/lib/odbc/psqlodbca.so"});
}

std::string PostgresUnicodeOdbcDriverPath() {
  return FirstExisting({"/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so",
                        "/usr/lib/odbc/psqlodbcw.so"});
}

std::string MariaOdbcDriverPath() {
  return FirstExisting({"/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libmaodbc.so",
                        "/usr/lib/odbc/libmaodbc.so"});
}

OdbcDsnFolder::OdbcDsnFolder() {
  // The two Serialized entries name the same driver files as the plain ones and differ only in
  // Threading=3. A driver that isn't installed still gets its section, with an empty Driver value.
  WriteFile(dir_.File("odbcinst.ini"),
            "[SQLite3]\nDriver=" + SqliteOdbcDriverPath() + "\n\n[PostgreSQL]\nDriver=" + PostgresOdbcDriverPath() +
                "\n\n[PostgreSQL Unicode]\nDriver=" + PostgresUnicodeOdbcDriverPath() + "\n\n[MariaDB]\nDriver=" +
                MariaOdbcDriverPath() + "\n\n[PostgreSQL Serialized]\nDriver=" + PostgresOdbcDriverPath() +
                "\nThreading=3\n\n[MariaDB Serialized]\nDriver=" + MariaOdbcDriverPath() + "\nThreading=3\n");
  // Puts an empty odbc.ini in place before the environment names it.
  Write();
  sysini_ = std::make_unique<ScopedEnv>("ODBCSYSINI", dir_.Path());
  ini_ = std::make_unique<ScopedEnv>("ODBCINI", dir_.File("odbc.ini"));
}

OdbcDsnFolder::~OdbcDsnFolder() = default;

void OdbcDsnFolder::Write() { WriteFile(dir_.File("odbc.ini"), sources_); }

void OdbcDsnFolder::AddSqlite(const std::string& dsn, const std::string& database_file) {
  // Timeout: the busy time-out in ms, so that a second connection waits for a writer instead of failing;
  // FKSupport: foreign keys are enforced, as a PostgreSQL target enforces them.
  sources_ += "[" + dsn + "]\nDriver=SQLite3\nDatabase=" + database_file + "\nTimeout=10000\nFKSupport=1\n\n";
  Write();
}

void OdbcDsnFolder::AddPostgres(const std::string& dsn, const PostgresCluster& cluster, const std::string& database,
                                bool unicode, bool serialized) {
  // serialized is tested first, so it takes the ANSI driver even when unicode is also set.
  const char* driver = serialized ? "PostgreSQL Serialized" : unicode ? "PostgreSQL Unicode" : "PostgreSQL";
  // Servername is a directory, not a host: a value with a leading slash makes the PostgreSQL
  // client look for its Unix socket there, and Port is still needed because it is part of the
  // socket's file name.
  sources_ += "[" + dsn + "]\nDriver=" + driver + "\nServername=" + cluster.SocketDir() +
              "\nPort=" + std::to_string(cluster.Port()) + "\nDatabase=" + database + "\nUsername=" + cluster.User() +
              "\n\n";
  Write();
}

void OdbcDsnFolder::AddMaria(const std::string& dsn, const MariaServer& server, const std::string& database,
                             bool serialized) {
  sources_ += "[" + dsn + "]\nDriver=" + (serialized ? "MariaDB Serialized" : "MariaDB") +
              "\nSocket=" + server.Socket() + "\nDatabase=" + database + "\nUser=" + server.User() + "\n\n";
  Write();
}

std::map<std::string, std::optional<std::string>> OdbcDsnFolder::Environment() const {
  return {{"ODBCSYSINI", dir_.Path()}, {"ODBCINI", dir_.File("odbc.ini")}};
}

OdbcDsnFolder& SharedOdbcDsnFolder() {
  // Made on first use and kept to the end of the process: the driver manager may read its files at any time
  // before then. It goes at the program's exit, after every static object made after it.
  static OdbcDsnFolder* folder = [] {
    auto* made = new OdbcDsnFolder();
    // The handler captures nothing and reads the static pointer, which has been set by the time
    // the process exits.
    std::atexit([] { delete folder; });
    return made;
  }();
  return *folder;
}

}  // namespace testsupport
