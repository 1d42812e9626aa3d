// Firebird to PostgreSQL and to MariaDB through ODBC: the real replication run beside a minimal loop and plain
// prepared inserts of the same rows through the same driver, in one process and one run.
//
// Set-up (untimed): a private PostgreSQL cluster on a Unix socket and a private MariaDB server on a Unix socket
// (the test support's), a DSN of each one's ODBC driver, and the shared rounds of replication_rounds.h (an
// embedded Firebird source with ROWS captured inserts, YORV_BENCH_ROWS, default 10,000; one pair, commit count
// 100, in a configuration database read by the server as a deployment reads it; every round's rows checked). Each of ROUNDS rounds (YORV_BENCH_ROUNDS, default 3) starts from a fresh copy of the source and empty tables:
//   - server:  repl::Replicate() applies the backlog into table B of the target;
//   - minimal: the same source side as the server's (the log read in sequence order, each row re-read by its
//              key, every 100 rows the log rows deleted and the source committed, its forced writes on) with
//              plain prepared inserts into table M through the same driver, committed at the same points: what
//              replication needs at the least, so that the server against it is what the system itself costs;
//   - plain:   the same rows as one prepared INSERT with two bound parameters into table P of the same database
//              through the same driver manager and driver, committed every 100 rows;
//   - COPY (PostgreSQL only): the same rows loaded into table C by the engine's bulk load (COPY ... FROM a CSV
//              file), timed by psql inside its one session (\timing), so that starting psql is not in the figure.
// It prints min and median seconds of each and, from the medians, the ratios of the server's rows per second to
// each baseline's. It asserts nothing; without a server or its ODBC driver that target says so and does nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/fb_direct.h"
#include "bench/replication_rounds.h"
#include "core/database.h"
#include "drivers/odbc/odbc_call.h"
#include "drivers/odbc/odbc_register.h"
#include "tests/support/maria_server.h"
#include "tests/support/odbc_dsn.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using benchsupport::Clock;
using benchsupport::Seconds;

// Plain prepared inserts through the driver manager: n rows (ID, NAME) into `table`, a commit every 100.
double PlainInserts(const std::string& dsn, const std::string& user, int n, const std::string& table = "P") {
  TODBCConnection c;
  c.Connect(dsn, user, "");
  c.SetAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
  TODBCStmt stmt(c);
  // Unquoted names are P, ID and NAME in MariaDB; PostgreSQL folds them, so its tables are made in lower case.
  stmt.Prepare("INSERT INTO " + table + " (ID, NAME) VALUES (?, ?)", "bench-prepare");
  SQLINTEGER id = 0;
  char name[41] = {};
  SQLLEN id_ind = 0, name_ind = SQL_NTS;
  stmt.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &id_ind, "bench-bind1");
  stmt.BindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &name_ind, "bench-bind2");
  auto start = Clock::now();
  for (int i = 1; i <= n; ++i) {
    id = i;
    snprintf(name, sizeof name, "name %d", i);
    stmt.Execute("bench-execute");
    if (i % 100 == 0) c.EndTrans(SQL_COMMIT);
  }
  c.EndTrans(SQL_COMMIT);
  double s = Seconds(start, Clock::now());
  stmt.FreeHandle();
  c.Disconnect();
  return s;
}

// The minimal loop's target: the rows re-read from the source as one prepared INSERT into M, committed when the
// source side commits.
class MinimalOdbcTarget {
 public:
  MinimalOdbcTarget(const std::string& dsn, const std::string& user) : stmt_(c_) {
    c_.Connect(dsn, user, "");
    c_.SetAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
    stmt_.Prepare("INSERT INTO M (ID, NAME) VALUES (?, ?)", "minimal-prepare");
    stmt_.BindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id_, 0, &id_ind_, "minimal-bind1");
    stmt_.BindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name_, sizeof name_, &name_ind_,
                        "minimal-bind2");
  }
  ~MinimalOdbcTarget() {
    stmt_.FreeHandle();
    c_.Disconnect();
  }
  void Insert(int32_t id, const char* name, size_t length) {
    id_ = id;
    length = std::min(length, sizeof name_);
    std::memcpy(name_, name, length);
    name_ind_ = static_cast<SQLLEN>(length);
    stmt_.Execute("minimal-execute");
  }
  void Commit(bool /*more*/) { c_.EndTrans(SQL_COMMIT); }

 private:
  TODBCConnection c_;
  TODBCStmt stmt_;
  SQLINTEGER id_ = 0;
  char name_[160] = {};
  SQLLEN id_ind_ = 0, name_ind_ = 0;
};

// The minimal loop from the source file into M; connecting is in the figure, as the server's run connects too.
double MinimalLoop(const std::string& source, const std::string& dsn, const std::string& user) {
  auto start = Clock::now();
  {
    MinimalOdbcTarget target(dsn, user);
    benchsupport::MinimalSourceLoop(source, target, 100);
  }
  return Seconds(start, Clock::now());
}

// Seconds of one statement as psql's \timing reports it ("Time: 12.345 ms"), inside one session.
double PsqlTiming(const testsupport::PostgresCluster& cluster, const std::string& sql, const std::string& database) {
  const std::string out = cluster.Psql("\\timing on\n" + sql + "\n", database);
  const size_t at = out.rfind("Time: ");
  if (at == std::string::npos) throw std::runtime_error("psql printed no timing: " + out);
  return std::strtod(out.c_str() + at + 6, nullptr) / 1000.0;
}

void Skip(benchmark::State& state, const char* why) {
  state.SkipWithError(why);
  for (auto _ : state) {
  }
}

void BM_FirebirdToPostgresThroughOdbc(benchmark::State& state) {
  if (!testsupport::PostgresAvailable() || testsupport::PostgresOdbcDriverPath().empty())
    return Skip(state, "PostgreSQL or its ODBC driver is not installed");
  RegisterOdbcDrivers();
  testsupport::PostgresCluster cluster;
  cluster.Start();
  std::string database = cluster.CreateDatabase();
  testsupport::SharedOdbcDsnFolder().AddPostgres("bench_pg", cluster, database);
  // The same data source with psqlODBC's rollback on errors at the transaction (Protocol=7.4-1): no savepoint
  // around each statement, for the plain inserts' second baseline, which shows what those savepoints cost.
  {
    const std::string ini = testsupport::SharedOdbcDsnFolder().Path() + "/odbc.ini";
    std::ifstream in(ini);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("[bench_pg]\n");
    const size_t end = at == std::string::npos ? at : text.find("\n[", at + 1);
    std::string section = at == std::string::npos ? "" : text.substr(at, end == std::string::npos ? end : end + 1 - at);
    if (!section.empty()) {
      section.replace(0, 10, "[bench_pg_tr]");
      if (section.back() != '\n') section += '\n';
      std::ofstream(ini, std::ios::app) << section << "Protocol=7.4-1\n";
    }
  }
  cluster.Psql(
      "CREATE TABLE \"B\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"NAME\" VARCHAR(40));"
      "CREATE TABLE p (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40));"
      "CREATE TABLE q (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40));"
      "CREATE TABLE c (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40));"
      "CREATE TABLE m (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40));",
      database);
  const int n = benchsupport::FromEnvironment("YORV_BENCH_ROWS", 10000);
  testsupport::TempDir dir;
  const std::string csv = dir.File("rows.csv");
  {
    std::ofstream out(csv);
    for (int i = 1; i <= n; ++i) out << i << ",name " << i << "\n";
  }
  // The server reads the file as the cluster's owner.
  namespace fs = std::filesystem;
  fs::permissions(dir.Path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::permissions(csv, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);

  benchsupport::BenchTarget target;
  target.kind = DB_ODBC;
  target.connection = "bench_pg";
  target.name = "PostgreSQL";
  target.user = "postgres";
  target.empty = [&] { cluster.Psql("TRUNCATE \"B\", p, q, c, m;", database); };
  target.arrived = [&] {
    return cluster.Psql("SELECT COUNT(*) FROM \"B\" WHERE \"NAME\" = 'name ' || \"ID\";", database);
  };
  target.minimal = [&](const std::string& source) { return MinimalLoop(source, "bench_pg", "postgres"); };
  target.baselines.push_back({"plain prepared inserts", [&] { return PlainInserts("bench_pg", "postgres", n); }, {}});
  target.baselines.push_back({"plain prepared inserts without statement savepoints",
                              [&] { return PlainInserts("bench_pg_tr", "postgres", n, "Q"); },
                              {}});
  target.baselines.push_back(
      {"COPY", [&] { return PsqlTiming(cluster, "COPY c (id, name) FROM '" + csv + "' WITH (FORMAT csv);", database); },
       {}});
  benchsupport::RunReplicationRounds(state, target);
}
BENCHMARK(BM_FirebirdToPostgresThroughOdbc)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FirebirdToMariaThroughOdbc(benchmark::State& state) {
  if (!testsupport::MariaAvailable() || testsupport::MariaOdbcDriverPath().empty())
    return Skip(state, "MariaDB or its ODBC driver is not installed");
  RegisterOdbcDrivers();
  testsupport::MariaServer server;
  server.Start();
  std::string database = server.CreateDatabase();
  testsupport::SharedOdbcDsnFolder().AddMaria("bench_maria", server, database);
  server.Sql(
      "CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));"
      "CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));"
      "CREATE TABLE M (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40));",
      database);
  const int n = benchsupport::FromEnvironment("YORV_BENCH_ROWS", 10000);

  benchsupport::BenchTarget target;
  target.kind = DB_ODBC;
  target.connection = "bench_maria";
  target.name = "MariaDB";
  target.user = server.User();
  target.empty = [&] { server.Sql("TRUNCATE TABLE B; TRUNCATE TABLE P; TRUNCATE TABLE M;", database); };
  target.arrived = [&] { return server.Sql("SELECT COUNT(*) FROM B WHERE NAME = CONCAT('name ', ID);", database); };
  target.minimal = [&](const std::string& source) { return MinimalLoop(source, "bench_maria", server.User()); };
  target.baselines.push_back(
      {"plain prepared inserts", [&] { return PlainInserts("bench_maria", server.User(), n); }, {}});
  benchsupport::RunReplicationRounds(state, target);
}
BENCHMARK(BM_FirebirdToMariaThroughOdbc)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
