// Prepared inserts into an embedded Firebird database: through TFBInsertStatement (values applied by their own
// setters, the shared converters, CheckExecute) against a plain loop of isc_dsql_execute over the same descriptor
// and buffer filled by hand. The ratio of the two is the statement layer's overhead; it should stay near 1. The
// plain loop runs first; the statement's run prints the ratio of its rows per CPU second to the plain loop's as
// the counter "against_plain", beside both times.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/values.h"
#include "drivers/fib/fib_engine_statement.h"

namespace {

using namespace repl;

class BenchConnection : public TFBConnection {
 public:
  BenchConnection() {
    LoadFBClient();
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/yorvbench.XXXXXX";
    dir_ = mkdtemp(pattern.data());
    std::string sql = "CREATE DATABASE '" + dir_ + "/bench.fdb' USER 'SYSDBA'";
    isc_tr_handle tr = 0;
    Check(FBClient().isc_dsql_execute_immediate(status_, &db_, &tr, 0, sql.c_str(), 3, nullptr));
    Immediate("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT NUMERIC(18,4))");
    Immediate("CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40), AMOUNT NUMERIC(18,4))");
  }
  ~BenchConnection() override {
    chain_.DeleteStatements();
    if (tr_) FBClient().isc_commit_transaction(status_, &tr_);
    FBClient().isc_detach_database(status_, &db_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Check(ISC_STATUS r) {
    if (r) ThrowFBStatus(status_, "bench");
  }
  void Immediate(const char* sql) {
    isc_tr_handle tr = 0;
    Check(FBClient().isc_start_transaction(status_, &tr, 1, &db_, 0, nullptr));
    Check(FBClient().isc_dsql_execute_immediate(status_, &db_, &tr, 0, sql, 3, nullptr));
    Check(FBClient().isc_commit_transaction(status_, &tr));
  }
  void Begin() {
    if (!tr_) Check(FBClient().isc_start_transaction(status_, &tr_, 1, &db_, 0, nullptr));
  }
  void Commit() {
    if (tr_) Check(FBClient().isc_commit_transaction(status_, &tr_));
  }
  // Allocates, prepares and describes; lays the parameters out in a buffer of the parameter pool.
  void Prepare(TFBStatement& s, const char* sql) {
    Begin();
    Check(FBClient().isc_dsql_allocate_statement(status_, &db_, &s.Handle()));
    Check(FBClient().isc_dsql_prepare(status_, &tr_, &s.Handle(), 0, sql, 3, nullptr));
    XSQLDA* in = AllocXSQLDA1(3);
    Check(FBClient().isc_dsql_describe_bind(status_, &s.Handle(), 1, in));
    s.SetInSQLDA(in, true);
    char* buffer = ParameterPool().Get(static_cast<TFIBStatement*>(&s), CalcBufferSize(in, in->sqld));
    s.SetParameterBuffer(buffer, &ParameterPool());
    TNameList names{"ID", "NAME", "AMOUNT"};
    SetUpSQLVARs(in, buffer, in->sqld, "B", {&names, nullptr});
  }

  isc_db_handle* DBHandle() override { return &db_; }
  isc_tr_handle* TRHandle() override { return &tr_; }
  ISC_STATUS* StatusVector() override { return status_; }
  uint16_t SQLDialect() const override { return 3; }
  TStatementChain* StatementChain() override { return &chain_; }
  ISC_STATUS SetSequence(TSequence*, const char*) override { return 0; }

 private:
  std::string dir_;
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  ISC_STATUS_ARRAY status_ = {};
  TStatementChain chain_;
};

BenchConnection& Connection() {
  // Lives to the end of the program; its database folder goes at the exit.
  static BenchConnection* c = [] {
    auto* made = new BenchConnection();
    std::atexit([] { delete c; });
    return made;
  }();
  return *c;
}

// CPU seconds a row of the plain loop (0 until it ran), for the statement's ratio.
double g_plain_seconds_a_row = 0;

// The process's CPU seconds (the engine runs in it): commits wait for the disk, which wall time would count.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr int kBatch = 1000;

void BM_TFBInsertStatement(benchmark::State& state) {
  BenchConnection& c = Connection();
  auto* insert = new TFBInsertStatement(c);
  c.Prepare(*insert, "INSERT INTO B (ID, NAME, AMOUNT) VALUES (?, ?, ?)");
  static int id = 0;
  TStringValue name("a customer name");
  const double start = CpuSeconds();
  for (auto _ : state) {
    c.Begin();
    for (int i = 0; i < kBatch; ++i) {
      TDecimalValue key(++id, 0);
      TDecimalValue amount(123456 + i, -2);
      key.SetValueTo(*insert, 0);
      name.SetValueTo(*insert, 1);
      amount.SetValueTo(*insert, 2);
      if (insert->Execute() != 1) state.SkipWithError("insert failed");
    }
    c.Commit();
  }
  const double a_row = (CpuSeconds() - start) / static_cast<double>(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
  if (g_plain_seconds_a_row > 0) state.counters["against_plain"] = g_plain_seconds_a_row / a_row;
}

void BM_PlainExecute(benchmark::State& state) {
  BenchConnection& c = Connection();
  auto* holder = new TFBStatement(c);  // only for its handle, descriptor and buffer
  c.Prepare(*holder, "INSERT INTO P (ID, NAME, AMOUNT) VALUES (?, ?, ?)");
  XSQLDA* in = holder->InSQLDA();
  static int id = 0;
  const char* name = "a customer name";
  const double start = CpuSeconds();
  for (auto _ : state) {
    c.Begin();
    for (int i = 0; i < kBatch; ++i) {
      int32_t key = ++id;
      memcpy(in->sqlvar[0].sqldata, &key, 4);
      *in->sqlvar[0].sqlind = 0;
      int16_t len = static_cast<int16_t>(strlen(name));
      memcpy(in->sqlvar[1].sqldata, &len, 2);
      memcpy(in->sqlvar[1].sqldata + 2, name, static_cast<size_t>(len));
      *in->sqlvar[1].sqlind = 0;
      int64_t amount = (123456 + i) * 100LL;
      memcpy(in->sqlvar[2].sqldata, &amount, 8);
      *in->sqlvar[2].sqlind = 0;
      if (FBClient().isc_dsql_execute(c.StatusVector(), c.TRHandle(), &holder->Handle(), 3, in))
        state.SkipWithError("insert failed");
    }
    c.Commit();
  }
  g_plain_seconds_a_row = (CpuSeconds() - start) / static_cast<double>(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_PlainExecute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TFBInsertStatement)->Unit(benchmark::kMillisecond);

}  // namespace
