// Firebird to Firebird replication over embedded files, measured beside its plain counterparts in one run:
//   - Replicate: captured changes (inserts) replicated by the real run, rows per second;
//   - PlainInsert: the same rows inserted by one prepared statement into the same kind of target;
//     its counter "replication_ratio" is replicated rows/s divided by plain inserts/s;
//   - SourceInsert/0 and /1: source inserts per second without and with the capture trigger;
//     /1 reports "capture_ratio", the with-trigger rate divided by the without-trigger rate.
// YORV_BENCH_ROWS sets the row count (default 100,000).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/configuration.h"
#include "core/creators.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "drivers/fib/fb_database.h"
#include "drivers/fib/fb_register.h"

namespace {

using namespace repl;

int Rows() {
  const char* v = getenv("YORV_BENCH_ROWS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 100000;
}

class File {
 public:
  File(const std::string& path, bool create) {
    LoadFBClient();
    if (create) {
      std::string sql = "CREATE DATABASE '" + path + "' USER 'SYSDBA' DEFAULT CHARACTER SET UTF8";
      isc_tr_handle tr = 0;
      Check(FBClient().isc_dsql_execute_immediate(st_, &db_, &tr, 0, sql.c_str(), 3, nullptr));
    }
  }
  ~File() {
    if (db_) FBClient().isc_detach_database(st_, &db_);
  }
  void Check(ISC_STATUS r) {
    if (r) ThrowFBStatus(st_, "bench");
  }
  void Exec(const std::string& sql) {
    isc_tr_handle tr = 0;
    Check(FBClient().isc_start_transaction(st_, &tr, 1, &db_, 0, nullptr));
    Check(FBClient().isc_dsql_execute_immediate(st_, &db_, &tr, 0, sql.c_str(), 3, nullptr));
    Check(FBClient().isc_commit_transaction(st_, &tr));
  }
  // n rows (ID, NAME) through one prepared insert in one transaction.
  void InsertRows(const char* table, int first, int n) {
    isc_tr_handle tr = 0;
    isc_stmt_handle h = 0;
    Check(FBClient().isc_start_transaction(st_, &tr, 1, &db_, 0, nullptr));
    Check(FBClient().isc_dsql_allocate_statement(st_, &db_, &h));
    std::string sql = std::string("INSERT INTO ") + table + " (ID, NAME) VALUES (?, ?)";
    Check(FBClient().isc_dsql_prepare(st_, &tr, &h, 0, sql.c_str(), 3, nullptr));
    XSQLDA* in = AllocXSQLDA1(2);
    in->sqld = 2;
    int32_t id = 0;
    char name[40];
    int16_t ind = 0;
    in->sqlvar[0].sqltype = SQL_LONG;
    in->sqlvar[0].sqllen = 4;
    in->sqlvar[0].sqldata = reinterpret_cast<char*>(&id);
    in->sqlvar[0].sqlind = &ind;
    in->sqlvar[1].sqltype = SQL_TEXT;
    in->sqlvar[1].sqldata = name;
    in->sqlvar[1].sqlind = &ind;
    for (int i = 0; i < n; ++i) {
      id = first + i;
      in->sqlvar[1].sqllen = static_cast<short>(snprintf(name, sizeof name, "name %d", id));
      Check(FBClient().isc_dsql_execute(st_, &tr, &h, 3, in));
    }
    FreeIfSet(in);
    FBClient().isc_dsql_free_statement(st_, &h, DSQL_drop);
    Check(FBClient().isc_commit_transaction(st_, &tr));
  }

 private:
  isc_db_handle db_ = 0;
  ISC_STATUS_ARRAY st_ = {};
};

const char kTable[] = "CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))";

void CaptureObjects(File& f) {
  f.Exec(
      "CREATE TABLE REPL$LOG (REPLNO INTEGER NOT NULL,SUBDBNO INTEGER NOT NULL,RELATIONNO INTEGER NOT NULL,"
      "SEQNO BIGINT NOT NULL,REPTYPE CHAR(1) CHARACTER SET NONE,OLDKEY VARCHAR(128) CHARACTER SET OCTETS,"
      "NEWKEY VARCHAR(128) CHARACTER SET OCTETS,SEP CHAR(1) CHARACTER SET NONE,FORCECOUNT INTEGER DEFAULT 0,"
      "CONSTRAINT REPL$LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  f.Exec("CREATE GENERATOR REPL$GENERATOR");
  f.Exec("CREATE TRIGGER REPL$GEN_SEQNO FOR REPL$LOG BEFORE INSERT AS BEGIN NEW.SEQNO = GEN_ID(REPL$GENERATOR,1); END");
  f.Exec("GRANT USAGE ON GENERATOR REPL$GENERATOR TO TRIGGER REPL$GEN_SEQNO");
  f.Exec(
      "CREATE TABLE REPL$MANUAL_LOG (REPLNO INTEGER NOT NULL,SUBDBNO INTEGER NOT NULL,RELATIONNO INTEGER NOT NULL,"
      "SEQNO BIGINT NOT NULL,REPTYPE CHAR(1) CHARACTER SET NONE,OLDKEY VARCHAR(128) CHARACTER SET OCTETS,"
      "NEWKEY VARCHAR(128) CHARACTER SET OCTETS,SEP CHAR(1) CHARACTER SET NONE,FORCECOUNT INTEGER DEFAULT 0,"
      "ERROR_CODE INTEGER,ERROR_MSG VARCHAR(256) CHARACTER SET NONE,"
      "CONSTRAINT REPL$MANUAL_LOG_PK PRIMARY KEY (REPLNO,SUBDBNO,SEQNO))");
  f.Exec(
      "CREATE OR ALTER TRIGGER REPL$1_2_1 FOR \"B\" ACTIVE\nAFTER INSERT OR UPDATE OR DELETE POSITION 32760 AS\n"
      "DECLARE VARIABLE C_OP CHAR(1)='?';\nBEGIN\nIF (USER<>'REPL') THEN BEGIN\n"
      "C_OP=CASE WHEN (INSERTING) THEN 'I' WHEN (UPDATING) THEN 'U' WHEN (DELETING) THEN 'D' END;\n"
      " INSERT INTO REPL$LOG(REPLNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,OLDKEY,SEP)\n"
      " VALUES(1,2,1,:C_OP,NEW.\"ID\",OLD.\"ID\",';');\nEND\nEND");
  f.Exec("GRANT INSERT ON REPL$LOG TO TRIGGER REPL$1_2_1");
}

// The bench's configuration: one pair, table B with key ID and data NAME.
std::string g_source, g_target;
class BenchConfiguration : public TConfiguration {
 public:
  BenchConfiguration() : TConfiguration(DB_FIREBIRD) {}
  int Init(const std::string&, const std::string&, const std::string&, const std::string&) override {
    RegisterDatabase(DB_FIREBIRD, 1, g_source, "SRC", 1, false, 0, "UTF8", "", "", "", "SYSDBA", "", "");
    RegisterDatabase(DB_FIREBIRD, 2, g_target, "TGT", 1, false, 0, "UTF8", "", "", "", "SYSDBA", "", "");
    RegisterPair(1, 1, 2, "SYSDBA", "", "", "SYSDBA", "", "", 1000, false, CRS_MASTER_SLAVE, 1, 1, 2, 2, "", 2, 2, "",
                 "P", false);
    RegisterRelation(1, 2, 1, "", "B", "", "", "B", 'T', 0, -1, -1, ';');
    REPLINFO* pair = FindPair(1, 2);
    pair->AddKeyPair(pair->InitKeyRegister(1), "ID", "ID");
    return 0;
  }
  void Final() override {}
  void QueueEvents() override {}
  void UpdateRelationStats(REPLINFO&) override {}
  void ErrorNotify() override {}
  void ReadFields(REPLINFO& pair, TRelation& relation) override { pair.AddDataPair(&relation, "NAME", "NAME"); }
  bool IsAlive() override { return true; }
  int GetKeywords(int32_t, char*, size_t, int32_t*) override { return 0; }
  size_t GetSomeMoreParams(char*, size_t) override { return 0; }
};
TConfiguration* CreateBenchConfiguration() { return new BenchConfiguration(); }

std::string TempFolder() {
  char pattern[] = "/tmp/yorvfbrepl.XXXXXX";
  return mkdtemp(pattern);
}

double g_replicated_rate = 0, g_plain_rate = 0, g_plain_source_rate = 0;

void Replicate(benchmark::State& state) {
  const int n = Rows();
  RegisterFirebirdDrivers();  // as the server's main does
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = TempFolder();
    g_source = dir + "/src.fdb";
    g_target = dir + "/tgt.fdb";
    {
      File src(g_source, true), tgt(g_target, true);
      src.Exec(kTable);
      tgt.Exec(kTable);
      CaptureObjects(src);
      src.InsertRows("B", 1, n);
    }
    ConfigurationCreator saved = ConfigurationCreators[DB_FIREBIRD];
    ConfigurationCreators[DB_FIREBIRD] = &CreateBenchConfiguration;
    try {
      if (ConfigInit(DB_FIREBIRD, "u", "", "", "bench") != 0) state.SkipWithError("configuration failed");
    } catch (const ReplException& e) {
      state.SkipWithError(e.Message());
    }
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    int result = repl::Replicate();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (result != 0) state.SkipWithError("replication failed");
    g_replicated_rate = n / seconds;
    ConfigFinal();
    ConfigurationCreators[DB_FIREBIRD] = saved;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(Replicate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainInsert(benchmark::State& state) {
  const int n = Rows();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = TempFolder();
    {
      File tgt(dir + "/tgt.fdb", true);
      tgt.Exec(kTable);
      state.ResumeTiming();
      auto start = std::chrono::steady_clock::now();
      tgt.InsertRows("B", 1, n);
      g_plain_rate = n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.PauseTiming();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  if (g_plain_rate > 0) state.counters["replication_ratio"] = g_replicated_rate / g_plain_rate;
}
BENCHMARK(PlainInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void SourceInsert(benchmark::State& state) {
  const int n = Rows();
  const bool capture = state.range(0) != 0;
  double rate = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = TempFolder();
    {
      File src(dir + "/src.fdb", true);
      src.Exec(kTable);
      if (capture) CaptureObjects(src);
      state.ResumeTiming();
      auto start = std::chrono::steady_clock::now();
      src.InsertRows("B", 1, n);
      rate = n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.PauseTiming();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  if (!capture) g_plain_source_rate = rate;
  if (capture && g_plain_source_rate > 0) state.counters["capture_ratio"] = rate / g_plain_source_rate;
}
BENCHMARK(SourceInsert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
