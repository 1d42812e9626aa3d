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
//   - COPY:   the same rows loaded into table C by the engine's bulk load (COPY ... FROM a CSV file, through
//             psql, whose start is in the figure), the fastest way into PostgreSQL there is.
// Each of ROUNDS rounds (YORV_BENCH_ROUNDS, default 3) starts from a fresh copy of the source and empty tables.
// It prints min and median seconds of each and, from the medians, the ratios of the server's rows per second to
// the plain inserts' and to COPY's. It asserts nothing; without PostgreSQL or its ODBC driver it says so and does
// nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

int Rounds() {
  const char* v = getenv("YORV_BENCH_ROUNDS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 3;
}

double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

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
      "CREATE TABLE \"P\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"NAME\" VARCHAR(40));"
      "CREATE TABLE \"C\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"NAME\" VARCHAR(40));",
      database);

  const int n = Rows();
  testsupport::TempDir dir;
  std::string source_path = dir.File("source.fdb");
  const std::string source_template = dir.File("source0.fdb");
  const std::string csv = dir.File("rows.csv");
  {
    std::ofstream out(csv);
    for (int i = 1; i <= n; ++i) out << i << ",name " << i << "\n";
  }
  // The server reads the file as the cluster's owner.
  namespace fs = std::filesystem;
  fs::permissions(dir.Path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  fs::permissions(csv, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
  {
    testsupport::FbSession source(source_template, 3, true);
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
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "bench",
                  .SourceUser = "SYSDBA",
                  .TargetUser = "postgres",
                  .CommitCount = 100,
                  .UseDefaultMethod = false,
                  .ConflictMethod = CRS_MASTER_SLAVE});
    REPLINFO* pair = FindPair(1, 2);
    RegisterRelation({.SchemaNo = 1, .TargetDbNo = 2, .Number = 1, .Name = "B", .TargetName = "B", .Separator = ';'});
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

  std::vector<double> servers, plains, copies;
  std::string arrived;
  bool failed = false;
  for (auto _ : state) {
    for (int round = 0; round < Rounds() && !failed; ++round) {
      std::filesystem::copy_file(source_template, source_path, std::filesystem::copy_options::overwrite_existing);
      cluster.Psql("TRUNCATE \"B\", \"P\", \"C\";", database);
      if (ConfigInit(DB_FIREBIRD, "SYSDBA", "", "", "cfg") != 0) {
        state.SkipWithError("the configuration did not load");
        failed = true;
        break;
      }
      auto start = Clock::now();
      int result = Replicate();
      servers.push_back(Seconds(start, Clock::now()));
      ConfigFinal();
      if (result != 0) {
        state.SkipWithError("the replication run failed (see bench.log)");
        failed = true;
        break;
      }
      arrived = cluster.Psql("SELECT COUNT(*) FROM \"B\";", database);
      plains.push_back(PlainInserts("bench", n));
      start = Clock::now();
      cluster.Psql("COPY \"C\" (\"ID\", \"NAME\") FROM '" + csv + "' WITH (FORMAT csv);", database);
      copies.push_back(Seconds(start, Clock::now()));
    }
  }
  Services() = saved;
  testsupport::UseScript(nullptr);
  if (!failed && !servers.empty()) {
    const double server = Median(servers), plain = Median(plains), copy = Median(copies);
    state.counters["server_rows_per_s"] = n / server;
    state.counters["plain_rows_per_s"] = n / plain;
    state.counters["ratio"] = plain / server;
    state.counters["ratio_copy"] = copy / server;
    std::printf(
        "rows %d (arrived %s), %d rounds, seconds min/median: server %.3f/%.3f, plain prepared inserts %.3f/%.3f, "
        "COPY %.3f/%.3f\n  server rows/s against plain inserts %.3f, against COPY %.3f (medians)\n",
        n, arrived.substr(0, arrived.find('\n')).c_str(), static_cast<int>(servers.size()), Min(servers), server,
        Min(plains), plain, Min(copies), copy, plain / server, copy / server);
  }
}
BENCHMARK(BM_FirebirdToPostgresThroughOdbc)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
