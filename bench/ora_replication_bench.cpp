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

#include <cstdio>
#include <string>

#include "bench/replication_rounds.h"
#include "core/database.h"
#include "core/scramble.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_register.h"
#include "tests/support/ora_server.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using benchsupport::Clock;
using benchsupport::Seconds;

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
  RegisterOracleDrivers();
  const int n = benchsupport::FromEnvironment("YORV_BENCH_ROWS", 10000);
  testsupport::TempDir dir;
  testsupport::OraServer ora(dir.File("ora"));
  ora.Execute("CREATE TABLE B (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(40))");
  ora.Execute("CREATE TABLE P (ID NUMBER(10) PRIMARY KEY, NAME VARCHAR2(40))");
  benchsupport::BenchTarget target;
  target.kind = DB_ORACLE;
  target.connection = ora.Folder();
  target.name = "Oracle";
  target.charset = "AL32UTF8";
  target.user = "SCOTT";
  target.password = ScramblePassword("tiger");
  target.schema = "SCOTT";
  target.empty = [&] {
    ora.Execute("DELETE FROM B");
    ora.Execute("DELETE FROM P");
  };
  target.arrived = [&] { return ora.QueryText("SELECT COUNT(*) FROM B WHERE NAME = 'name ' || ID"); };
  target.baselines.push_back({"plain prepared inserts", [&] { return PlainInserts(ora, n); }, {}});
  benchsupport::RunReplicationRounds(state, target);
}
BENCHMARK(BM_FirebirdToOracle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
