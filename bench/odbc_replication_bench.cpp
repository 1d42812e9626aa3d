// Firebird to PostgreSQL through ODBC: the real replication run beside plain prepared inserts of the same rows
// through the same driver, in one process and one run.
//
// Set-up (untimed): a private PostgreSQL cluster on a Unix socket (the test support's), a DSN of the PostgreSQL
// ODBC driver, an embedded Firebird source with the capture objects and ROWS captured inserts (YORV_BENCH_ROWS,
// default 10,000), and a scripted configuration with one pair, commit count 100.
//   - server: repl::Replicate() applies the backlog into table B of the target (the log read in order, every
//             row re-read from the source by its key, inserted through the ODBC DML statement, commits every 100
//             rows, log rows deleted);
//   - plain:  the same rows as one prepared INSERT with two bound parameters into table P of the same database
//             through the same driver manager and driver, committed every 100 rows.
// It prints rows per second of each and the ratio server / plain. It asserts nothing; without PostgreSQL or its
// ODBC driver it says so and does nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/replicate.h"
#include "core/services.h"
#include "drivers/fib/fb_register.h"
#include "drivers/odbc/odbc_call.h"
#include "drivers/odbc/odbc_register.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/odbc_dsn.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"

namespace {

using namespace repl;
using Clock = std::chrono::steady_clock;

int Rows() {
  const char* v = getenv("YORV_BENCH_ROWS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 10000;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Plain prepared inserts through the driver manager: n rows (ID, NAME), a commit every 100.
double PlainInserts(const std::string& dsn, int n) {
  TODBCConnection c;
  c.Connect(dsn, "postgres", "");
  c.SetAttr(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(SQL_AUTOCOMMIT_OFF)), 0);
  TODBCStmt stmt(c);
  stmt.Prepare("INSERT INTO \"P\" (\"ID\", \"NAME\") VALUES (?, ?)", "bench-prepare");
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

void BM_FirebirdToPostgresThroughOdbc(benchmark::State& state) {
  testsupport::OdbcDsnFolder& folder = testsupport::SharedOdbcDsnFolder();
  if (!testsupport::PostgresAvailable() || testsupport::PostgresOdbcDriverPath().empty()) {
    state.SkipWithError("PostgreSQL or its ODBC driver is not installed");
    for (auto _ : state) {
    }
    return;
  }
  RegisterFirebirdDrivers();
  RegisterOdbcDrivers();
  testsupport::PostgresCluster cluster;
  cluster.Start();
  std::string database = cluster.CreateDatabase();
  folder.AddPostgres("bench", cluster, database);
  cluster.Psql(
      "CREATE TABLE \"B\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"NAME\" VARCHAR(40));"
      "CREATE TABLE \"P\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"NAME\" VARCHAR(40));",
      database);

  const int n = Rows();
  testsupport::TempDir dir;
  std::string source_path = dir.File("source.fdb");
  {
    testsupport::FbSession source(source_path, 3, true);
    source.Execute("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    testsupport::CreateCaptureObjects(source);
    testsupport::CreateCaptureTrigger(source, {1, 2, 1, "B", {"ID"}, ';', "IUD", ""});
    source.Execute(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(n) +
        ") DO BEGIN INSERT INTO B VALUES (:I, 'name ' || :I); I = I + 1; END END");
  }

  testsupport::ConfigScript script;
  script.fields[1] = {{"NAME", "NAME"}};
  script.load = [&](testsupport::ScriptedConfiguration&) {
    RegisterDatabase(DB_FIREBIRD, 1, source_path, "SRC", 1, false, 0, "UTF8", "", "", "", "SYSDBA", "", "");
    RegisterDatabase(DB_ODBC, 2, "bench", "TGT", 1, false, 0, "", "", "", "", "postgres", "", "");
    RegisterPair(1, 1, 2, "SYSDBA", "", "", "postgres", "", "", 100, false, CRS_MASTER_SLAVE, 1, 1, 2, 2, "", 2, 2,
                 "", "bench", false);
    REPLINFO* pair = FindPair(1, 2);
    RegisterRelation(1, 2, 1, "", "B", "", "", "B", 'T', 0, -1, -1, ';');
    pair->AddKeyPair(pair->InitKeyRegister(1), "ID", "ID");
  };
  testsupport::UseScript(&script);
  testsupport::ScopedCreator creator(DB_FIREBIRD, &testsupport::CreateScriptedConfiguration);
  RunServices saved = Services();
  Services().MailError = nullptr;
  Services().StatusText = nullptr;
  LogSettings quiet;
  quiet.FileName = dir.File("bench.log");
  quiet.FileLevel = 1;
  quiet.WindowLevel = 0;
  SetValues(quiet);

  double server = 0, plain = 0;
  for (auto _ : state) {
    if (ConfigInit(DB_FIREBIRD, "SYSDBA", "", "", "cfg") != 0) {
      state.SkipWithError("the configuration did not load");
      break;
    }
    auto start = Clock::now();
    int result = Replicate();
    server = Seconds(start, Clock::now());
    ConfigFinal();
    if (result != 0) {
      state.SkipWithError("the replication run failed (see bench.log)");
      break;
    }
    plain = PlainInserts("bench", n);
  }
  std::string arrived = cluster.Psql("SELECT COUNT(*) FROM \"B\";", database);
  Services() = saved;
  testsupport::UseScript(nullptr);
  if (server > 0 && plain > 0) {
    state.counters["server_rows_per_s"] = n / server;
    state.counters["plain_rows_per_s"] = n / plain;
    state.counters["ratio"] = (n / server) / (n / plain);
    std::printf("rows %d (arrived %s): server %.0f rows/s, plain prepared inserts %.0f rows/s, ratio %.3f\n", n,
                arrived.substr(0, arrived.find('\n')).c_str(), n / server, n / plain, plain / server);
  }
}
BENCHMARK(BM_FirebirdToPostgresThroughOdbc)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
