// Firebird to Oracle: the real replication run into the Oracle target beside plain prepared inserts of the same
// rows through the same Oracle client (the stand-in client over its own server folder), in one process.
//
// Set-up (untimed): an embedded Firebird source with the capture objects and ROWS captured inserts
// (YORV_BENCH_ROWS, default 10,000), an Oracle server folder with tables B and P, and a scripted configuration with
// one pair, commit count 100. Each of ROUNDS rounds (YORV_BENCH_ROUNDS, default 3) starts from a fresh copy of the
// source and empty tables:
//   - server: repl::Replicate() applies the backlog into B (the log read in order, every row re-read from the
//             source by its key, inserted through the Oracle target, commits every 100 rows, log rows deleted);
//   - plain:  one prepared INSERT with two bound parameters into P in the server folder's session, committed every
//             100 rows.
// It prints min and median seconds of each and the ratio of the server's rows per second to the plain inserts'
// (medians). It asserts nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/replicate.h"
#include "core/scramble.h"
#include "core/services.h"
#include "drivers/fib/fb_register.h"
#include "drivers/oracle/ora_database.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_session.h"
#include "tests/support/ora_server.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using Clock = std::chrono::steady_clock;

int FromEnvironment(const char* name, int otherwise) {
  const char* v = getenv(name);
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Plain prepared inserts through the client: n rows (ID, NAME) into P, a commit every 100.
double PlainInserts(testsupport::OraServer& server, int n) {
  const OraEnvironment& e = InitOraEnvironment("");
  const auto& oci = Oci();
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(e.Env, &h, OCI_HTYPE_STMT, 0, nullptr), e.Env, "bench-stmt");
  OCIStmt* stmt = static_cast<OCIStmt*>(h);
  const char sql[] = "INSERT INTO P (ID, NAME) VALUES (:1, :2)";
  CheckOraStatus(oci.OCIStmtPrepare(stmt, e.Error, reinterpret_cast<const OraText*>(sql), sizeof sql - 1,
                                    OCI_NTV_SYNTAX, OCI_DEFAULT),
                 e.Error, "bench-prepare");
  int32_t id = 0;
  char name[41] = {};
  OCIBind* b1 = nullptr;
  OCIBind* b2 = nullptr;
  CheckOraStatus(oci.OCIBindByPos(stmt, &b1, e.Error, 1, &id, sizeof id, SQLT_INT, nullptr, nullptr, nullptr, 0,
                                  nullptr, OCI_DEFAULT),
                 e.Error, "bench-bind1");
  CheckOraStatus(oci.OCIBindByPos(stmt, &b2, e.Error, 2, name, sizeof name, SQLT_STR, nullptr, nullptr, nullptr, 0,
                                  nullptr, OCI_DEFAULT),
                 e.Error, "bench-bind2");
  OCISvcCtx* svc = server.Service();
  auto start = Clock::now();
  for (int i = 1; i <= n; ++i) {
    id = i;
    snprintf(name, sizeof name, "name %d", i);
    CheckOraStatus(oci.OCIStmtExecute(svc, stmt, e.Error, 1, 0, nullptr, nullptr, OCI_DEFAULT), e.Error,
                   "bench-execute");
    if (i % 100 == 0) CheckOraStatus(oci.OCITransCommit(svc, e.Error, 0), e.Error, "bench-commit");
  }
  CheckOraStatus(oci.OCITransCommit(svc, e.Error, 0), e.Error, "bench-commit");
  double s = Seconds(start, Clock::now());
  oci.OCIHandleFree(stmt, OCI_HTYPE_STMT);
  return s;
}

void BM_FirebirdToOracle(benchmark::State& state) {
  if (!testsupport::OraServer::BindClient()) {
    state.SkipWithError("the stand-in Oracle client could not be loaded");
    for (auto _ : state) {
    }
    return;
  }
  RegisterFirebirdDrivers();
  RegisterOracleDrivers();
  const int n = FromEnvironment("YORV_BENCH_ROWS", 10000);
  const int rounds = FromEnvironment("YORV_BENCH_ROUNDS", 3);
  testsupport::TempDir dir;
  testsupport::OraServer ora(dir.File("ora"));
  ora.Execute("CREATE TABLE B (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(40))");
  ora.Execute("CREATE TABLE P (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(40))");
  const std::string source_path = dir.File("source.fdb"), source_template = dir.File("source0.fdb");
  {
    testsupport::FbSession source(source_template, 3, true);
    source.Execute("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    testsupport::CreateCaptureObjects(source);
    testsupport::CreateCaptureTrigger(source, {1, 2, 1, "B", {"ID"}, ';', "IUD", ""});
    source.Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(n) +
                   ") DO BEGIN INSERT INTO B VALUES (:I, 'name ' || :I); I = I + 1; END END");
  }
  const std::string folder = ora.Folder();
  testsupport::ConfigScript script;
  script.fields[1] = {{"NAME", "NAME"}};
  script.load = [&](testsupport::ScriptedConfiguration&) {
    RegisterDatabase(DB_FIREBIRD, 1, source_path, "SRC", 1, false, 0, "UTF8", "", "", "", "SYSDBA", "", "");
    RegisterDatabase(DB_ORACLE, 2, folder, "ORA", 1, false, 0, "AL32UTF8", "", "", "", "SCOTT", "",
                     ScramblePassword("tiger"));
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "bench",
                  .SourceUser = "SYSDBA",
                  .TargetUser = "SCOTT",
                  .TargetPassword = ScramblePassword("tiger"),
                  .CommitCount = 100,
                  .UseDefaultMethod = false,
                  .ConflictMethod = CRS_MASTER_SLAVE});
    REPLINFO* pair = FindPair(1, 2);
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = 1,
                      .Name = "B",
                      .TargetSchema = "SCOTT",
                      .TargetName = "B",
                      .Separator = ';'});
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

  std::vector<double> servers, plains;
  std::string arrived;
  bool failed = false;
  for (auto _ : state) {
    for (int round = 0; round < rounds && !failed; ++round) {
      std::filesystem::copy_file(source_template, source_path, std::filesystem::copy_options::overwrite_existing);
      ora.Execute("DELETE FROM B");
      ora.Execute("DELETE FROM P");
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
      arrived = ora.QueryText("SELECT COUNT(*) FROM B");
      plains.push_back(PlainInserts(ora, n));
    }
  }
  Services() = saved;
  testsupport::UseScript(nullptr);
  if (!failed && !servers.empty()) {
    const double server = Median(servers), plain = Median(plains);
    state.counters["ratio"] = plain / server;
    std::printf(
        "rows %d (arrived %s), %d rounds, seconds min/median: server %.3f/%.3f, plain prepared inserts %.3f/%.3f\n"
        "  server rows/s against plain inserts %.3f (medians)\n",
        n, arrived.c_str(), static_cast<int>(servers.size()), Min(servers), server, Min(plains), plain,
        plain / server);
  }
}
BENCHMARK(BM_FirebirdToOracle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
