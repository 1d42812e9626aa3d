// Firebird to Firebird replication over embedded files, and what it costs against the size of the backlog.
//
// For each backlog size (10,000 and 100,000 pending log rows; 1,000,000 too when YORV_BENCH_1M=1) the bench builds
// one source file with that many captured inserts and one empty target, then runs ROUNDS rounds (YORV_BENCH_ROUNDS,
// default 3), each round on fresh copies of the two files and in this order:
//   - server:  the real replication run (repl::Replicate) under the real Firebird configuration reader over a
//              configuration database built by sql/Config.sql: commit count 100, statistics kept for the table and
//              written back as a deployment does (at the first commit point, then at most once per
//              repl::StatisticsInterval, and at the final commit), each write notifying;
//   - minimal: the same work written here directly over the client library, with nothing the job does not need:
//              fetch the log in sequence order, read the source row by its key, insert it into the target, and
//              every 100 rows delete the acknowledged log rows, commit the target and commit-retain the source;
//   - plain:   prepared inserts of the same rows into the target, committed every 100 rows.
// It prints min and median seconds of each, and from the medians:
//   ratio 1 = server rows/s / minimal rows/s,  ratio 2 = server rows/s / plain rows/s,
//   the server's cost per row in microseconds,
// once over wall time and once over the process's CPU time (the engine runs in this process, so its work is
// counted; CPU time hides waits for the disk, which commits of forced writes make noisy on a busy machine).
// YORV_BENCH_KEEPSTATS=0 leaves the statistics out, to show what their writes cost; YORV_BENCH_STATS_INTERVAL=<ms>
// sets the least time between two statistics writes of the pair (0: a write at every commit point);
// YORV_BENCH_EVERY_COMMIT=1 adds to each round a second server run that writes them at every commit point, and
// prints its ratios beside the others, so that the cost of those writes is seen in the same rounds.
// The set-up (building and copying the files, loading the configuration) is outside every timed part.
// The bench asserts nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/replicate.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_configuration.h"
#include "drivers/fib/fib_engine.h"
#include "drivers/fib/fb_register.h"
#include "drivers/fib/sqlda.h"
#include "exchange/file_register.h"
#include "core/scramble.h"
#include "tests/support/fb_server.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"
#include "tests/support/tcp_forwarder.h"
#include "bench/fb_direct.h"

namespace {

using namespace repl;
using namespace benchsupport;
namespace fs = std::filesystem;

// YORV_BENCH_COMMIT_COUNT=<n> (default 100): the rows between two commit points, for the server, the minimal
// loop and the plain inserts alike.
int CommitCountFromEnvironment() {
  const char* v = getenv("YORV_BENCH_COMMIT_COUNT");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 100;
}
const int kCommitCount = CommitCountFromEnvironment();

int Rounds() {
  const char* v = getenv("YORV_BENCH_ROUNDS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 3;
}

// YORV_BENCH_KEEPSTATS=0 configures the table without statistics: the difference to a default run is what the
// statistics writes cost (each a transaction of its own in the configuration database, whose commit is synced to
// disk like those of the source and the target). YORV_BENCH_STATS_INTERVAL=0 writes them at every commit point.
bool KeepStats() {
  const char* v = getenv("YORV_BENCH_KEEPSTATS");
  return !(v && strcmp(v, "0") == 0);
}

// YORV_BENCH_EVERY_COMMIT=1 runs the server a second time in each round, writing statistics at every commit point.
bool EveryCommitToo() {
  const char* v = getenv("YORV_BENCH_EVERY_COMMIT");
  return v && strcmp(v, "1") == 0;
}

// YORV_BENCH_STATS_INTERVAL=<ms> replaces the server's interval between statistics writes.
void SetStatisticsInterval() {
  const char* v = getenv("YORV_BENCH_STATS_INTERVAL");
  if (v && *v) StatisticsInterval = std::chrono::milliseconds(atoi(v));
}

const char kTable[] = "CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))";

// The capture trigger as the editor creates it for pair 1 -> 2 on table `table` (key ID), relation `relation`.
std::string CaptureTrigger(const std::string& table, int relation) {
  const std::string number = std::to_string(relation);
  return "CREATE OR ALTER TRIGGER REPL$1_2_" + number + " FOR \"" + table +
         "\" ACTIVE\nAFTER INSERT OR UPDATE OR DELETE POSITION 32760 AS\n"
         "DECLARE VARIABLE C_OP CHAR(1)='?';\nBEGIN\nIF (USER<>'REPL') THEN BEGIN\n"
         "C_OP=CASE WHEN (INSERTING) THEN 'I' WHEN (UPDATING) THEN 'U' WHEN (DELETING) THEN 'D' END;\n"
         " INSERT INTO REPL$LOG(REPLNO,SUBDBNO,RELATIONNO,REPTYPE,NEWKEY,OLDKEY,SEP)\n"
         " VALUES(1,2," +
         number + ",:C_OP,NEW.\"ID\",OLD.\"ID\",';');\nEND\nEND";
}

// The log tables of a source as the editor creates them.
void LogObjects(File& f) {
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
}

// The capture objects as the editor creates them for pair 1 -> 2, table 1 (B, key ID).
void CaptureObjects(File& f) {
  LogObjects(f);
  f.Exec(CaptureTrigger("B", 1));
  f.Exec("GRANT INSERT ON REPL$LOG TO TRIGGER REPL$1_2_1");
}

// n rows (ID, NAME) through one prepared insert, committed every `commit_every` rows (0: once at the end).
void InsertRows(File& f, int n, int commit_every) {
  isc_tr_handle tr = 0;
  Start(f, &tr);
  Stmt insert(f, &tr, "INSERT INTO B (ID, NAME) VALUES (?, ?)", 2, 0);
  int32_t id = 0;
  char name[40];
  int16_t ind = 0;
  Stmt::Bind(insert.In(0), SQL_LONG, 4, &id, &ind);
  Stmt::Bind(insert.In(1), SQL_TEXT, 0, name, &ind);
  for (int i = 1; i <= n; ++i) {
    id = i;
    insert.In(1).sqllen = static_cast<short>(snprintf(name, sizeof name, "name %d", id));
    insert.Execute(&tr);
    if (commit_every > 0 && i % commit_every == 0) {
      Check(f.Status(), FBClient().isc_commit_transaction(f.Status(), &tr), "commit");
      Start(f, &tr);
    }
  }
  Check(f.Status(), FBClient().isc_commit_transaction(f.Status(), &tr), "commit");
}

// The minimal loop's Firebird target: plain prepared inserts into B, committed where the source side commits;
// its transaction starts again after every commit but the last.
class FbInsertTarget {
 public:
  explicit FbInsertTarget(const std::string& path) : db_(path, false) {
    Start(db_, &tr_);
    insert_ = std::make_unique<Stmt>(db_, &tr_, "INSERT INTO B (ID, NAME) VALUES (?, ?)", 2, 0);
    Stmt::Bind(insert_->In(0), SQL_LONG, 4, &id_, &zero_);
    Stmt::Bind(insert_->In(1), SQL_VARYING | 1, 160, &name_, &zero_);
  }
  void Insert(int32_t id, const char* name, size_t length) {
    id_ = id;
    name_.length = static_cast<uint16_t>(std::min(length, sizeof name_.bytes));
    memcpy(name_.bytes, name, name_.length);
    insert_->Execute(&tr_);
  }
  void Commit(bool more) {
    Check(db_.Status(), FBClient().isc_commit_transaction(db_.Status(), &tr_), "commit target");
    if (more) Start(db_, &tr_);
  }

 private:
  File db_;
  isc_tr_handle tr_ = 0;
  std::unique_ptr<Stmt> insert_;
  int16_t zero_ = 0;
  int32_t id_ = 0;
  struct {
    uint16_t length;
    char bytes[160];  // VARCHAR(40) in UTF8: four bytes a character
  } name_{};
};

// The minimal replication loop over the client library (see the file comment).
// Not inlined, so that callgrind can count it alone (--toggle-collect).
[[gnu::noinline]] void MinimalLoop(const std::string& source, const std::string& target) {
  FbInsertTarget tgt(target);
  MinimalSourceLoop(source, tgt, kCommitCount);
}

// A fresh copy of a database file, on the disk before the copy is timed: otherwise the first synced commit of
// whichever run comes next pays for writing the whole copy out.
void CopySynced(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  int fd = open(to.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's CPU seconds in user space alone: what callgrind counts, without the kernel's work for its calls.
double ProcessUserSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The one BIGINT a query of a database answers, in a transaction of its own: the bench's check that every row
// arrived.
int64_t CountOf(const std::string& path, const char* sql) {
  File check(path, false);
  isc_tr_handle tr = 0;
  Start(check, &tr);
  Stmt query(check, &tr, sql, 0, 1);
  int64_t value = 0;
  int16_t ind = 0;
  Stmt::Bind(query.Out(0), SQL_INT64 | 1, 8, &value, &ind);
  query.Execute(&tr);
  query.Fetch();
  FBClient().isc_commit_transaction(check.Status(), &tr);
  return value;
}

// A configuration database made by Config.sql, with its log file and database 1, the Firebird source SRC.
std::unique_ptr<testsupport::FbSession> ConfigurationWithSource(const std::string& path, const std::string& source,
                                                                const std::string& log) {
  auto db = testsupport::CreateConfigurationFile(path, 3);
  testsupport::RunSqlScript(*db, testsupport::ConfigScriptPath("Config.sql"));
  testsupport::ExecuteSql(*db, "UPDATE REPL$CONFIG SET LOGFILENAME = '" + log + "'");
  testsupport::ExecuteSql(*db,
                          "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, ADMINUSER) "
                          "VALUES (1, '" + source + "', 'SRC', 1, 'UTF8', 3, 'SYSDBA')");
  return db;
}

// The configuration database of one round: one pair 1 (database 1 -> 2), table B (relation 1, key ID, data NAME,
// statistics kept), commit count 100; the log file in the round's folder at the default levels.
void MakeConfiguration(const std::string& path, const std::string& source, const std::string& target,
                       const std::string& log) {
  auto db = ConfigurationWithSource(path, source, log);
  auto exec = [&](const std::string& sql) { testsupport::ExecuteSql(*db, sql); };
  exec("INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, ADMINUSER) VALUES (2, '" + target +
       "', 'TGT', 1, 'UTF8', 3, 'SYSDBA')");
  exec("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (1, 'P', 1, 'SYSDBA', 0)");
  exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (1, 2, 'SYSDBA', " +
       std::to_string(kCommitCount) + ", 0)");
  exec(
      "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, TARGETTYPE, SEP, KEEPSTATS) "
      "VALUES (1, 2, 1, 'B', 'B', 'T', 59, " +
      std::string(KeepStats() ? "1" : "0") + ")");
  exec(
      "INSERT INTO REPL$KEYFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (1, 2, 1, 1, "
      "'ID', 'ID')");
  exec(
      "INSERT INTO REPL$DATAFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (1, 2, 1, 2, "
      "'NAME', 'NAME')");
}

struct Figures {
  std::vector<double> server, minimal, plain, every;                  // wall seconds
  std::vector<double> server_cpu, minimal_cpu, plain_cpu, every_cpu;  // process CPU seconds (the engine runs in-process)
  std::vector<double> load_cpu;  // CPU seconds of loading the configuration before the server's run (not in it)
  // YORV_BENCH_PROCESS=1: brenvald as a deployment runs it (a process, its worker and window threads), CPU split
  // into user and kernel time, and its context switches; and the in-process run's switches beside them.
  std::vector<double> process, process_user, process_sys, process_switches, server_switches, minimal_switches;
  std::vector<double> server_sys, minimal_sys;  // the kernel's part of the CPU seconds above
};

// YORV_BENCH_PROCESS=1 adds to every Backlog round a run of the program brenvald (-a --go) over the same files.
bool ProcessToo() {
  const char* v = getenv("YORV_BENCH_PROCESS");
  return v && strcmp(v, "1") == 0;
}

struct Usage {
  double user = 0, sys = 0, switches = 0;  // CPU seconds; voluntary and involuntary context switches
};

Usage UsageOf(int who) {
  rusage u{};
  getrusage(who, &u);
  return {static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6,
          static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6,
          static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

double Min(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Backlog(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int rounds = Rounds();
  RegisterFirebirdDrivers();
  SetStatisticsInterval();
  char pattern[] = "/tmp/yorvfbrepl.XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const std::string source_template = dir / "src0.fdb", target_template = dir / "tgt0.fdb";
  {
    File src(source_template, true), tgt(target_template, true);
    src.Exec(kTable);
    tgt.Exec(kTable);
    CaptureObjects(src);
    InsertRows(src, n, 0);
  }
  // What the server logs outside the configuration's own log settings goes beside it too.
  DefaultLogSettings = {dir / "default.log", 2, 0};
  SetValues(DefaultLogSettings);
  Figures f;
  std::string failure;
  for (auto _ : state) {
    for (int round = 0; round < rounds && failure.empty(); ++round) {
      const std::string source = dir / "src.fdb", target = dir / "tgt.fdb", config = dir / "config.fdb";
      auto fresh = [&] {
        CopySynced(source_template, source);
        CopySynced(target_template, target);
      };
      try {
        // Every row arrived and was counted in the configuration's statistics, or the figures mean nothing.
        // One server run at a statistics interval: wall and CPU seconds into the vectors.
        auto server_run = [&](std::chrono::milliseconds interval, std::vector<double>& wall, std::vector<double>& cpus) {
          fresh();
          fs::remove(config);
          MakeConfiguration(config, source, target, dir / "repl.log");
          RunErrorFlag = 0;
          ExitFlag = 0;
          const double before_load = ProcessCpuSeconds();
          if (ConfigInit(DB_FIREBIRD, "SYSDBA", "", "", config) != 0) {
            failure = "configuration failed";
            return;
          }
          if (&cpus == &f.server_cpu) f.load_cpu.push_back(ProcessCpuSeconds() - before_load);
          const std::chrono::milliseconds configured = StatisticsInterval;
          StatisticsInterval = interval;
          double cpu = ProcessCpuSeconds();
          const Usage before_run = UsageOf(RUSAGE_SELF);
          auto start = std::chrono::steady_clock::now();
          int result = repl::Replicate();
          wall.push_back(Since(start));
          cpus.push_back(ProcessCpuSeconds() - cpu);
          if (&cpus == &f.server_cpu) {
            const Usage after_run = UsageOf(RUSAGE_SELF);
            f.server_switches.push_back(after_run.switches - before_run.switches);
            f.server_sys.push_back(after_run.sys - before_run.sys);
          }
          StatisticsInterval = configured;
          ConfigFinal();
          if (result != 0) failure = "replication failed (see repl.log)";
          int64_t rows = CountOf(target, "SELECT COUNT(*) FROM B");
          if (rows != n) failure = "the server replicated " + std::to_string(rows) + " rows";
          int64_t counted = CountOf(config, "SELECT CAST(SUM(INSERTS) AS BIGINT) FROM REPL$RELATIONS");
          if (KeepStats() && counted != n) failure = "the statistics counted " + std::to_string(counted) + " inserts";
        };
        // The server, and with YORV_BENCH_EVERY_COMMIT=1 the server writing statistics at every commit point.
        server_run(StatisticsInterval, f.server, f.server_cpu);
        if (!failure.empty()) break;
        if (EveryCommitToo()) server_run(std::chrono::milliseconds(0), f.every, f.every_cpu);
        if (!failure.empty()) break;
        double cpu = 0;
        auto start = std::chrono::steady_clock::now();
        // The minimal loop.
        fresh();
        cpu = ProcessCpuSeconds();
        const Usage before_minimal = UsageOf(RUSAGE_SELF);
        start = std::chrono::steady_clock::now();
        MinimalLoop(source, target);
        f.minimal.push_back(Since(start));
        f.minimal_cpu.push_back(ProcessCpuSeconds() - cpu);
        const Usage after_minimal = UsageOf(RUSAGE_SELF);
        f.minimal_switches.push_back(after_minimal.switches - before_minimal.switches);
        f.minimal_sys.push_back(after_minimal.sys - before_minimal.sys);
        if (ProcessToo()) {
          // The same run by the program: a configuration made afresh, read by the program itself.
          fresh();
          fs::remove(config);
          MakeConfiguration(config, source, target, dir / "repl.log");
          const Usage before = UsageOf(RUSAGE_CHILDREN);
          start = std::chrono::steady_clock::now();
          testsupport::ProcessOptions options;
          options.env = {{"HOME", dir.string()},
                         {"PROGRAMDATA", dir.string()},
                         {"YORVMIRROR_HKLM", (dir / "hklm.reg").string()},
                         {"YORVMIRROR_HKCU", (dir / "hkcu.reg").string()}};
          options.timeout = std::chrono::milliseconds(3600000);
          const testsupport::ProcessResult r = testsupport::RunProcess(
              {testsupport::BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-u=SYSDBA", "-c=" + config},
              options);
          f.process.push_back(Since(start));
          const Usage after = UsageOf(RUSAGE_CHILDREN);
          f.process_user.push_back(after.user - before.user);
          f.process_sys.push_back(after.sys - before.sys);
          f.process_switches.push_back(after.switches - before.switches);
          if (r.exit_status != 0) failure = "brenvald ended with " + std::to_string(r.exit_status) + ": " + r.err;
          const int64_t rows = CountOf(target, "SELECT COUNT(*) FROM B");
          if (failure.empty() && rows != n) failure = "brenvald replicated " + std::to_string(rows) + " rows";
          if (!failure.empty()) break;
        }
        // Plain inserts.
        CopySynced(target_template, target);
        {
          File tgt(target, false);
          cpu = ProcessCpuSeconds();
          start = std::chrono::steady_clock::now();
          InsertRows(tgt, n, kCommitCount);
          f.plain.push_back(Since(start));
          f.plain_cpu.push_back(ProcessCpuSeconds() - cpu);
        }
      } catch (const ReplException& e) {
        failure = std::string(e.Kind()) + ": " + e.Message();
      }
    }
  }
  if (!failure.empty() || f.server.empty()) {
    failure = (failure.empty() ? std::string("no round") : failure) + "; the files are kept in " + dir.string();
    state.SkipWithError(failure.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  const double server = Median(f.server), minimal = Median(f.minimal), plain = Median(f.plain);
  const double server_cpu = Median(f.server_cpu), minimal_cpu = Median(f.minimal_cpu), plain_cpu = Median(f.plain_cpu);
  state.SetIterationTime(server);
  state.counters["ratio1"] = minimal / server;
  state.counters["ratio2"] = plain / server;
  state.counters["cpu_ratio1"] = minimal_cpu / server_cpu;
  state.counters["cpu_ratio2"] = plain_cpu / server_cpu;
  state.counters["us_per_row"] = server / n * 1e6;
  state.counters["cpu_us_per_row"] = server_cpu / n * 1e6;
  printf("%8d rows, statistics %s\n", n,
         KeepStats() ? ("kept, written at most every " + std::to_string(StatisticsInterval.count()) + " ms").c_str()
                     : "not kept");
  printf(
      "%8d rows, %d rounds, seconds min/median: server %.3f/%.3f (%.0f rows/s), minimal %.3f/%.3f, plain "
      "%.3f/%.3f\n"
      "          wall: ratio 1 (server rows/s / minimal) %.3f, ratio 2 (server rows/s / plain) %.3f, server %.1f us "
      "a row\n"
      "          cpu:  ratio 1 %.3f, ratio 2 %.3f, server %.1f us a row (medians of process CPU seconds)\n",
      n, static_cast<int>(f.server.size()), Min(f.server), server, n / server, Min(f.minimal), minimal, Min(f.plain),
      plain, minimal / server, plain / server, server / n * 1e6, minimal_cpu / server_cpu, plain_cpu / server_cpu,
      server_cpu / n * 1e6);
  printf("          cpu seconds min/median: server %.3f/%.3f, minimal %.3f/%.3f; loading the configuration before "
         "the run %.3f/%.3f\n",
         Min(f.server_cpu), server_cpu, Min(f.minimal_cpu), minimal_cpu, Min(f.load_cpu), Median(f.load_cpu));
  // The yardstick is the minimal loop of the same round: its ratio per round, so that one slow round shows.
  std::vector<double> wall_ratios, cpu_ratios;
  for (size_t i = 0; i < f.server.size() && i < f.minimal.size(); ++i) {
    wall_ratios.push_back(f.minimal[i] / f.server[i]);
    cpu_ratios.push_back(f.minimal_cpu[i] / f.server_cpu[i]);
  }
  printf("          ratio 1 a round (wall/cpu):");
  for (size_t i = 0; i < wall_ratios.size(); ++i) printf(" %.3f/%.3f", wall_ratios[i], cpu_ratios[i]);
  printf("; min %.3f/%.3f\n", Min(wall_ratios), Min(cpu_ratios));
  printf("          context switches a round, median: server %.0f, minimal %.0f; kernel cpu seconds, median: server "
         "%.3f, minimal %.3f\n",
         Median(f.server_switches), Median(f.minimal_switches), Median(f.server_sys), Median(f.minimal_sys));
  if (!f.process.empty()) {
    std::vector<double> process_cpu;
    for (size_t i = 0; i < f.process.size(); ++i) process_cpu.push_back(f.process_user[i] + f.process_sys[i]);
    printf("          brenvald -a --go (configuration load included), min/median: wall %.3f/%.3f s, cpu %.3f/%.3f s "
           "(user %.3f, kernel %.3f), context switches %.0f; minimal cpu / brenvald cpu %.3f\n",
           Min(f.process), Median(f.process), Min(process_cpu), Median(process_cpu), Median(f.process_user),
           Median(f.process_sys), Median(f.process_switches), minimal_cpu / Median(process_cpu));
  }
  if (!f.every.empty()) {
    const double every = Median(f.every), every_cpu = Median(f.every_cpu);
    printf(
        "          statistics at every commit point, same rounds: server %.3f/%.3f s; wall ratio 1 %.3f, ratio 2 "
        "%.3f; cpu ratio 1 %.3f, ratio 2 %.3f, %.1f us a row\n",
        Min(f.every), every, minimal / every, plain / every, minimal_cpu / every_cpu, plain_cpu / every_cpu,
        every_cpu / n * 1e6);
  }
  fflush(stdout);
}

// ---- a relay through change files ----
//
// Relay/<rows>: the Backlog's rows in one run of a pair Firebird -> Firebird, against one run of a relay
// Firebird -> File (an outbound folder) and File (that folder, inbound) -> Firebird, both pairs in one
// configuration. Prints min and median CPU and wall seconds of each and the relay's cost against the direct run;
// under callgrind, `--toggle-collect='repl::Replicate()' --dump-after='repl::Replicate()'` gives one count a run,
// the direct run first.

// The relay's configuration: databases 1 (the source), 2 (File, outbound folder), 3 (File, inbound from that
// folder, table B's columns answered by database 4) and 4 (the target); pairs 1 -> 2 and 3 -> 4, table B in each.
void MakeRelayConfiguration(const std::string& path, const std::string& source, const std::string& target,
                            const std::string& folder, const std::string& log) {
  auto db = ConfigurationWithSource(path, source, log);
  auto exec = [&](const std::string& sql) { testsupport::ExecuteSql(*db, sql); };
  exec("INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, MOREPARAMS) VALUES (2, '', "
       "'OUT', 1, 'UTF8', 4, 'Outbound folder=" + folder + "')");
  exec("INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, DIALECT, MOREPARAMS) VALUES "
       "(3, '', 'IN', 1, 'UTF8', 4, 4, 'Inbound folder=" + folder + "\nAfter apply=Delete')");
  exec("INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, ADMINUSER) VALUES (4, '" + target +
       "', 'TGT', 1, 'UTF8', 3, 'SYSDBA')");
  for (const auto& [schema, from, to] : {std::tuple{1, 1, 2}, std::tuple{2, 3, 4}}) {
    const std::string s = std::to_string(schema), t = std::to_string(to);
    exec("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (" + s + ", 'P" + s + "', " +
         std::to_string(from) + ", 'SYSDBA', " + s + ")");
    exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (" + s + ", " + t +
         ", 'SYSDBA', " + std::to_string(kCommitCount) + ", 0)");
    exec("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, TARGETTYPE, SEP, "
         "KEEPSTATS) VALUES (" + s + ", " + t + ", 1, 'B', 'B', 'T', 59, 1)");
    exec("INSERT INTO REPL$KEYFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (" + s +
         ", " + t + ", 1, 1, 'ID', 'ID')");
    exec("INSERT INTO REPL$DATAFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (" + s +
         ", " + t + ", 1, 2, 'NAME', 'NAME')");
  }
}

void Relay(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int rounds = Rounds();
  RegisterFirebirdDrivers();
  RegisterFileDrivers();
  SetStatisticsInterval();
  char pattern[] = "/tmp/yorvfbrelay.XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const std::string source_template = dir / "src0.fdb", target_template = dir / "tgt0.fdb";
  const std::string source = dir / "src.fdb", target = dir / "tgt.fdb", config = dir / "config.fdb",
                    folder = dir / "relay";
  std::vector<double> direct, direct_cpu, direct_user, relay, relay_cpu, relay_user;
  std::string failure;
  try {
    {
      File src(source_template, true), tgt(target_template, true);
      src.Exec(kTable);
      tgt.Exec(kTable);
      CaptureObjects(src);
      InsertRows(src, n, 0);
    }
    fs::create_directory(folder);
    DefaultLogSettings = {dir / "default.log", 2, 0};
    SetValues(DefaultLogSettings);
    // One run over a fresh source and target; every row arrived in the target, or the figures mean nothing.
    auto run = [&](bool through_files, std::vector<double>& wall, std::vector<double>& cpus,
                   std::vector<double>& users) {
      CopySynced(source_template, source);
      CopySynced(target_template, target);
      fs::remove(config);
      if (through_files)
        MakeRelayConfiguration(config, source, target, folder, dir / "repl.log");
      else
        MakeConfiguration(config, source, target, dir / "repl.log");
      RunErrorFlag = 0;
      ExitFlag = 0;
      if (ConfigInit(DB_FIREBIRD, "SYSDBA", "", "", config) != 0) {
        failure = "configuration failed";
        return;
      }
      double cpu = ProcessCpuSeconds(), user = ProcessUserSeconds();
      auto start = std::chrono::steady_clock::now();
      int result = repl::Replicate();
      wall.push_back(Since(start));
      cpus.push_back(ProcessCpuSeconds() - cpu);
      users.push_back(ProcessUserSeconds() - user);
      ConfigFinal();
      if (result != 0) failure = "replication failed (see repl.log)";
      const int64_t rows = CountOf(target, "SELECT COUNT(*) FROM B");
      if (failure.empty() && rows != n) failure = "the run replicated " + std::to_string(rows) + " rows";
      if (failure.empty() && !fs::is_empty(folder)) failure = "the relay left files in its folder";
    };
    for (auto _ : state) {
      for (int round = 0; round < rounds && failure.empty(); ++round) {
        run(false, direct, direct_cpu, direct_user);
        if (failure.empty()) run(true, relay, relay_cpu, relay_user);
      }
    }
  } catch (const ReplException& e) {
    failure = std::string(e.Kind()) + ": " + e.Message();
  }
  if (!failure.empty() || relay.empty()) {
    failure = (failure.empty() ? std::string("no round") : failure) + "; the files are kept in " + dir.string();
    state.SkipWithError(failure.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.SetIterationTime(Median(relay));
  state.counters["cpu_relay_over_direct"] = Median(relay_cpu) / Median(direct_cpu);
  printf(
      "%8d rows, %d rounds, seconds min/median: direct cpu %.3f/%.3f wall %.3f/%.3f; through files cpu %.3f/%.3f "
      "wall %.3f/%.3f\n"
      "          the relay's rows/s against the direct run's, medians: cpu %.3f, wall %.3f; user-space cpu alone "
      "%.3f (direct %.3f/%.3f s, through files %.3f/%.3f s)\n",
      n, static_cast<int>(relay.size()), Min(direct_cpu), Median(direct_cpu), Min(direct), Median(direct),
      Min(relay_cpu), Median(relay_cpu), Min(relay), Median(relay), Median(direct_cpu) / Median(relay_cpu),
      Median(direct) / Median(relay), Median(direct_user) / Median(relay_user), Min(direct_user), Median(direct_user),
      Min(relay_user), Median(relay_user));
  fflush(stdout);
}

// ---- many tables ----
//
// Tables/<n>: the same pair over n tables T1..Tn (ID key, NAME data, statistics kept unless
// YORV_BENCH_KEEPSTATS=0), YORV_BENCH_TABLE_ROWS rows in all (default 50,000) inserted round-robin over the
// tables, so that every table has rows in every cycle. A round loads the configuration once and runs two cycles
// as a service does: rows are inserted into the source (not timed), a run replicates them, then the same number
// again and a second run. The first cycle also
// reads each relation's fields from the configuration database; the second is the steady cost of a service's
// cycle. Prints min and median of CPU and wall seconds of each cycle and the CPU cost per row against that of
// one table (the first table count run). YORV_BENCH_TABLES=1,10,100,1000 chooses the table counts.
// Each round uses files of its own.
// A run detaches every database at its end, and the embedded engine closes a file, with what it keeps of its
// tables, at its last detach; a live database stays open for its applications. So each round runs two more
// cycles with the source and the target held open by an attachment of the bench's own, and prints the second of
// them too: the steady cost of a service's cycle against databases that others keep open.
// The source and the target have forced writes off (YORV_BENCH_SYNCED=1 keeps them on): with a thousand tables,
// every commit writes a page of each table it touched, and synced writes of a shared disk would drown the CPU
// cost this bench is about; the plain inserts run on the same settings.

int TableRows() {
  const char* v = getenv("YORV_BENCH_TABLE_ROWS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 50000;
}

std::string TableName(int i) { return "T" + std::to_string(i); }

// Inserts rows [first, first + rows) round-robin into tables T1..Tn: row r goes to table r % n + 1 with the ID
// r / n + 1, so that IDs stay unique in each table across calls.
// commit_every: a commit every that many rows (0: one at the end).
void InsertRoundRobin(const std::string& path, int tables, int first, int rows, int commit_every) {
  File f(path, false);
  isc_tr_handle tr = 0;
  Start(f, &tr);
  std::vector<std::unique_ptr<Stmt>> inserts;
  int32_t id = 0;
  char name[40];
  int16_t ind = 0;
  for (int t = 1; t <= tables; ++t) {
    inserts.push_back(
        std::make_unique<Stmt>(f, &tr, ("INSERT INTO " + TableName(t) + " (ID, NAME) VALUES (?, ?)").c_str(), 2, 0));
    Stmt::Bind(inserts.back()->In(0), SQL_LONG, 4, &id, &ind);
    Stmt::Bind(inserts.back()->In(1), SQL_TEXT, 0, name, &ind);
  }
  for (int r = first; r < first + rows; ++r) {
    id = r / tables + 1;
    Stmt& insert = *inserts[static_cast<size_t>(r % tables)];
    insert.In(1).sqllen = static_cast<short>(snprintf(name, sizeof name, "name %d", id));
    insert.Execute(&tr);
    if (commit_every > 0 && (r - first + 1) % commit_every == 0) {
      Check(f.Status(), FBClient().isc_commit_transaction(f.Status(), &tr), "commit");
      Start(f, &tr);
    }
  }
  Check(f.Status(), FBClient().isc_commit_transaction(f.Status(), &tr), "commit");
}

// The plain inserts of a Tables round (into a fresh target, a commit as the pair commits). Not inlined, so that
// callgrind can count them alone (--toggle-collect='*TablesPlainInserts*').
[[gnu::noinline]] void TablesPlainInserts(const std::string& path, int tables, int rows) {
  InsertRoundRobin(path, tables, 0, rows, kCommitCount);
}

// The minimal loop over tables T1..Tn (pair 1 -> 2): as MinimalSourceLoop, with each log row's table taken from
// its RELATIONNO, the select and the insert of a table prepared at its first row, as the server prepares them,
// a commit of both every `commit_count` rows. Not inlined, so that callgrind can count it alone
// (--toggle-collect='*TablesMinimalLoop*').
[[gnu::noinline]] void TablesMinimalLoop(const std::string& source, const std::string& target, int tables,
                                         int commit_count) {
  File src(source, false), tgt(target, false);
  isc_tr_handle str = 0, ttr = 0;
  Start(src, &str);
  Start(tgt, &ttr);
  const auto& fb = FBClient();
  int16_t zero = 0, ind[3] = {};
  int32_t replno = 1, subdbno = 2, id = 0, relation = 0;
  struct {
    uint16_t length;
    char bytes[130];
  } newkey{};
  struct {
    uint16_t length;
    char bytes[160];  // VARCHAR(40) in UTF8: four bytes a character
  } name{};
  int64_t seqno = 0, first = 0, last = 0;
  Stmt log(src, &str,
           "Select relationno,newkey,seqno from repl$log where replno=? and subdbno=? order by replno,subdbno,seqno", 2,
           3);
  Stmt::Bind(log.In(0), SQL_LONG, 4, &replno, &zero);
  Stmt::Bind(log.In(1), SQL_LONG, 4, &subdbno, &zero);
  Stmt::Bind(log.Out(0), SQL_LONG, 4, &relation, &ind[0]);
  Stmt::Bind(log.Out(1), SQL_VARYING | 1, 128, &newkey, &ind[1]);
  Stmt::Bind(log.Out(2), SQL_INT64, 8, &seqno, &ind[2]);
  Stmt del(src, &str, "DELETE FROM REPL$LOG WHERE replno=? and subdbno=? and SEQNO>=? and SEQNO<=?", 4, 0);
  Stmt::Bind(del.In(0), SQL_LONG, 4, &replno, &zero);
  Stmt::Bind(del.In(1), SQL_LONG, 4, &subdbno, &zero);
  Stmt::Bind(del.In(2), SQL_INT64, 8, &first, &zero);
  Stmt::Bind(del.In(3), SQL_INT64, 8, &last, &zero);
  std::vector<std::unique_ptr<Stmt>> reads(static_cast<size_t>(tables) + 1), inserts(static_cast<size_t>(tables) + 1);
  auto commit = [&](bool retain) {
    del.Execute(&str);
    Check(tgt.Status(), fb.isc_commit_transaction(tgt.Status(), &ttr), "commit target");
    if (retain) Start(tgt, &ttr);
    if (retain)
      Check(src.Status(), fb.isc_commit_retaining(src.Status(), &str), "commit source");
    else
      Check(src.Status(), fb.isc_commit_transaction(src.Status(), &str), "commit source");
  };
  log.Execute(&str);
  int batch = 0;
  while (log.Fetch()) {
    if (relation < 1 || relation > tables) throw std::runtime_error("a log row of no table");
    const size_t t = static_cast<size_t>(relation);
    if (!reads[t]) {
      reads[t] = std::make_unique<Stmt>(src, &str, ("SELECT NAME FROM " + TableName(relation) + " WHERE ID=?").c_str(),
                                        1, 1);
      Stmt::Bind(reads[t]->In(0), SQL_LONG, 4, &id, &zero);
      Stmt::Bind(reads[t]->Out(0), SQL_VARYING | 1, 160, &name, &ind[2]);
      inserts[t] = std::make_unique<Stmt>(
          tgt, &ttr, ("INSERT INTO " + TableName(relation) + " (ID, NAME) VALUES (?, ?)").c_str(), 2, 0);
      Stmt::Bind(inserts[t]->In(0), SQL_LONG, 4, &id, &zero);
      Stmt::Bind(inserts[t]->In(1), SQL_VARYING | 1, 160, &name, &zero);
    }
    newkey.bytes[newkey.length] = 0;
    id = atoi(newkey.bytes);
    reads[t]->Execute(&str);
    const bool found = reads[t]->Fetch();
    reads[t]->Close();
    if (!found) continue;
    inserts[t]->Execute(&ttr);
    if (batch == 0) first = seqno;
    last = seqno;
    if (++batch == commit_count) {
      commit(true);
      batch = 0;
    }
  }
  if (batch == 0) first = last + 1;  // nothing left to delete
  commit(false);
}

void MakeTablesConfiguration(const std::string& path, const std::string& source, const std::string& target,
                             const std::string& log, int tables) {
  {
    auto db = testsupport::CreateConfigurationFile(path, 3);
    testsupport::RunSqlScript(*db, testsupport::ConfigScriptPath("Config.sql"));
  }
  std::vector<std::string> sql = {
      "UPDATE REPL$CONFIG SET LOGFILENAME = '" + log + "'",
      "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, ADMINUSER) VALUES (1, '" + source +
          "', 'SRC', 1, 'UTF8', 3, 'SYSDBA')",
      "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, ADMINUSER) VALUES (2, '" + target +
          "', 'TGT', 1, 'UTF8', 3, 'SYSDBA')",
      "INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, SORT_KEY) VALUES (1, 'P', 1, 'SYSDBA', 0)",
      "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, COMMITCOUNT, SORT_KEY) VALUES (1, 2, 'SYSDBA', " +
          std::to_string(kCommitCount) + ", 0)"};
  for (int t = 1; t <= tables; ++t) {
    const std::string n = std::to_string(t), name = TableName(t);
    sql.push_back(
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, TARGETTYPE, SEP, "
        "KEEPSTATS) VALUES (1, 2, " +
        n + ", '" + name + "', '" + name + "', 'T', 59, " + (KeepStats() ? "1" : "0") + ")");
    sql.push_back(
        "INSERT INTO REPL$KEYFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (1, 2, " + n +
        ", 1, 'ID', 'ID')");
    sql.push_back(
        "INSERT INTO REPL$DATAFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (1, 2, " +
        n + ", 2, 'NAME', 'NAME')");
  }
  File(path, false).ExecAll(sql);
}

bool Synced() {
  const char* v = getenv("YORV_BENCH_SYNCED");
  return v && strcmp(v, "1") == 0;
}

// Turns the file's forced writes off (stored in its header by the attachment's parameter).
void AsyncWrites(const std::string& path) {
  isc_db_handle db = 0;
  ISC_STATUS_ARRAY st = {};
  char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A', isc_dpb_force_write, 1, 0};
  Check(st, FBClient().isc_attach_database(st, 0, path.c_str(), &db, sizeof dpb, dpb), "attach without forced writes");
  FBClient().isc_detach_database(st, &db);
}

double g_one_table_cpu_per_row = 0;        // the second cycle's median of the first table count run
double g_one_table_plain_cpu_per_row = 0;  // the plain inserts' median of the first table count run
double g_one_table_minimal_cpu_per_row = 0;  // the minimal loop's median of the first table count run

void Tables(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  const int rows = TableRows();
  const int rounds = Rounds();
  RegisterFirebirdDrivers();
  SetStatisticsInterval();
  char pattern[] = "/tmp/yorvfbtables.XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  const std::string source_template = dir / "src0.fdb", target_template = dir / "tgt0.fdb",
                    config_template = dir / "config0.fdb";
  // Cycles 0 and 1 as above; 2 and 3 with the source and the target held open by an attachment of their own
  // throughout, as the applications of a live database hold it (cycle 2 fills the engine's caches while they are
  // held, cycle 3 is measured).
  std::vector<double> cpu[4], wall[4], plain_cpu, plain_wall, minimal_cpu, minimal_wall;
  std::string failure;
  try {
    {
      File src(source_template, true), tgt(target_template, true);
      std::vector<std::string> create, triggers;
      for (int t = 1; t <= tables; ++t) {
        create.push_back("CREATE TABLE " + TableName(t) + " (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
        triggers.push_back(CaptureTrigger(TableName(t), t));
        triggers.push_back("GRANT INSERT ON REPL$LOG TO TRIGGER REPL$1_2_" + std::to_string(t));
      }
      src.ExecAll(create);
      tgt.ExecAll(create);
      LogObjects(src);
      src.ExecAll(triggers);
    }
    if (!Synced()) {
      AsyncWrites(source_template);
      AsyncWrites(target_template);
    }
    MakeTablesConfiguration(config_template, "", "", dir / "repl.log", tables);
    DefaultLogSettings = {dir / "default.log", 2, 0};
    SetValues(DefaultLogSettings);
    for (auto _ : state) {
      for (int round = 0; round < rounds && failure.empty(); ++round) {
        const std::string number = std::to_string(round + 1);
        const std::string source = dir / ("src" + number + ".fdb"), target = dir / ("tgt" + number + ".fdb"),
                          config = dir / ("config" + number + ".fdb");
        CopySynced(source_template, source);
        CopySynced(target_template, target);
        CopySynced(config_template, config);
        {
          File paths(config, false);
          paths.ExecAll({"UPDATE REPL$DATABASES SET DBPATH = '" + source + "' WHERE DBNO = 1",
                         "UPDATE REPL$DATABASES SET DBPATH = '" + target + "' WHERE DBNO = 2"});
        }
        RunErrorFlag = 0;
        ExitFlag = 0;
        if (ConfigInit(DB_FIREBIRD, "SYSDBA", "", "", config) != 0) {
          failure = "configuration failed";
          break;
        }
        std::unique_ptr<File> held_source, held_target;
        for (int cycle = 0; cycle < 4 && failure.empty(); ++cycle) {
          if (cycle == 2) {
            held_source = std::make_unique<File>(source, false);
            held_target = std::make_unique<File>(target, false);
          }
          InsertRoundRobin(source, tables, cycle * rows, rows, 0);
          double c = ProcessCpuSeconds();
          auto start = std::chrono::steady_clock::now();
          if (repl::Replicate() != 0) failure = "replication failed (see repl.log)";
          wall[cycle].push_back(Since(start));
          cpu[cycle].push_back(ProcessCpuSeconds() - c);
        }
        held_source.reset();
        held_target.reset();
        ConfigFinal();
        // The minimal loop over the same tables: a cycle of the same rows from the same source into a fresh
        // target, its own attachments and preparations as a run's.
        if (failure.empty()) {
          const std::string minimal_target = dir / ("minimal" + number + ".fdb");
          CopySynced(target_template, minimal_target);
          InsertRoundRobin(source, tables, 4 * rows, rows, 0);
          double c = ProcessCpuSeconds();
          auto start = std::chrono::steady_clock::now();
          TablesMinimalLoop(source, minimal_target, tables, kCommitCount);
          minimal_wall.push_back(Since(start));
          minimal_cpu.push_back(ProcessCpuSeconds() - c);
          if (CountOf(source, "SELECT CAST(COUNT(*) AS BIGINT) FROM REPL$LOG") != 0)
            failure = "the minimal loop left log rows";
        }
        // Plain inserts of the same rows into the same tables of a fresh target, committed as the pair commits:
        // the engine's own cost of writing to that many tables.
        {
          const std::string plain_target = dir / ("plain" + number + ".fdb");
          CopySynced(target_template, plain_target);
          double c = ProcessCpuSeconds();
          auto start = std::chrono::steady_clock::now();
          TablesPlainInserts(plain_target, tables, rows);
          plain_wall.push_back(Since(start));
          plain_cpu.push_back(ProcessCpuSeconds() - c);
        }
        // Every row arrived, or the figures mean nothing: the log is empty and the statistics counted them all
        // (without statistics, the target holds them all).
        if (failure.empty() && KeepStats()) {
          const int64_t counted = CountOf(config, "SELECT CAST(SUM(INSERTS) AS BIGINT) FROM REPL$RELATIONS");
          if (counted != 4 * int64_t{rows}) failure = "the statistics counted " + std::to_string(counted) + " inserts";
        } else if (failure.empty()) {
          int64_t arrived = 0;
          for (int t = 1; t <= tables; t += 100) {  // a statement holds a few hundred tables at most
            std::string sum = "SELECT CAST(0";
            for (int u = t; u < t + 100 && u <= tables; ++u) sum += " + (SELECT COUNT(*) FROM " + TableName(u) + ")";
            arrived += CountOf(target, (sum + " AS BIGINT) FROM RDB$DATABASE").c_str());
          }
          if (arrived != 4 * int64_t{rows}) failure = "the target holds " + std::to_string(arrived) + " rows";
        }
      }
    }
  } catch (const ReplException& e) {
    failure = std::string(e.Kind()) + ": " + e.Message();
  }
  if (!failure.empty() || cpu[1].empty()) {
    failure = (failure.empty() ? std::string("no round") : failure) + "; the files are kept in " + dir.string();
    state.SkipWithError(failure.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  const double per_row = Median(cpu[1]) / rows * 1e6;
  if (g_one_table_cpu_per_row == 0) g_one_table_cpu_per_row = per_row;
  const double plain_per_row = Median(plain_cpu) / rows * 1e6;
  if (g_one_table_plain_cpu_per_row == 0) g_one_table_plain_cpu_per_row = plain_per_row;
  const double minimal_per_row = Median(minimal_cpu) / rows * 1e6;
  if (g_one_table_minimal_cpu_per_row == 0) g_one_table_minimal_cpu_per_row = minimal_per_row;
  const double server_growth = per_row / g_one_table_cpu_per_row;
  const double minimal_growth = minimal_per_row / g_one_table_minimal_cpu_per_row;
  state.counters["growth_against_minimal"] = server_growth / minimal_growth;
  state.SetIterationTime(Median(wall[1]));
  state.counters["cpu_us_per_row"] = per_row;
  state.counters["against_first"] = per_row / g_one_table_cpu_per_row;
  printf(
      "%5d tables, %d rows a cycle, %d rounds, forced writes %s, seconds min/median:\n"
      "      first cycle: cpu %.3f/%.3f wall %.3f/%.3f (%.1f us cpu a row)\n"
      "      next cycle:  cpu %.3f/%.3f wall %.3f/%.3f (%.1f us cpu a row, %.2f x that of the first table count)\n"
      "      plain inserts into the same tables: cpu %.3f/%.3f wall %.3f/%.3f (%.2f x that of the first table "
      "count); next cycle / plain, medians: cpu %.2f, wall %.2f\n"
      "      next cycle, the databases held open by another attachment: cpu %.3f/%.3f wall %.3f/%.3f (%.1f us cpu a "
      "row)\n",
      tables, rows, static_cast<int>(cpu[1].size()), Synced() ? "on" : "off", Min(cpu[0]), Median(cpu[0]), Min(wall[0]), Median(wall[0]),
      Median(cpu[0]) / rows * 1e6, Min(cpu[1]), Median(cpu[1]), Min(wall[1]), Median(wall[1]), per_row,
      per_row / g_one_table_cpu_per_row, Min(plain_cpu), Median(plain_cpu), Min(plain_wall), Median(plain_wall),
      plain_per_row / g_one_table_plain_cpu_per_row, Median(cpu[1]) / Median(plain_cpu),
      Median(wall[1]) / Median(plain_wall), Min(cpu[3]), Median(cpu[3]),
      Min(wall[3]), Median(wall[3]), Median(cpu[3]) / rows * 1e6);
  std::vector<double> ratios;
  for (size_t i = 0; i < minimal_cpu.size() && i < cpu[1].size(); ++i) ratios.push_back(minimal_cpu[i] / cpu[1][i]);
  printf(
      "      minimal loop over the same tables: cpu %.3f/%.3f wall %.3f/%.3f (%.1f us cpu a row, %.2f x that of the "
      "first table count); next cycle grows %.2f x, the minimal loop %.2f x: %.2f\n"
      "      minimal cpu / next cycle cpu a round:",
      Min(minimal_cpu), Median(minimal_cpu), Min(minimal_wall), Median(minimal_wall), minimal_per_row, minimal_growth,
      server_growth, minimal_growth, server_growth / minimal_growth);
  for (double r : ratios) printf(" %.3f", r);
  printf(" (min %.3f)\n", Min(ratios));
  fflush(stdout);
}

// ---- the capture trigger ----
//
// Capture: what the capture trigger costs the source's inserts. 20,000 prepared inserts into table B (one commit)
// of a fresh database, ROUNDS rounds, in four forms: no trigger; the capture objects as the editor creates them
// (the trigger inserts one REPL$LOG row, whose own trigger takes its sequence number from the generator); a
// trigger doing nothing (the trigger's own cost: it fires, decides, inserts nothing); and a trigger making one
// insert into a table of one column, without index or generator (the cost of a second insert alone). Prints min
// and median CPU seconds of each and each one's insert rate against no trigger.

void Capture(benchmark::State& state) {
  constexpr int kCaptureRows = 20000;
  const int rounds = Rounds();
  char pattern[] = "/tmp/yorvfbcapture.XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  struct Form {
    const char* name;
    std::function<void(File&)> setup;
    std::vector<double> cpu, wall;
  };
  std::vector<Form> forms;
  forms.push_back({"no trigger", [](File&) {}, {}, {}});
  forms.push_back({"capture trigger (editor's objects)", [](File& f) { CaptureObjects(f); }, {}, {}});
  forms.push_back({"trigger doing nothing",
                   [](File& f) {
                     f.Exec(
                         "CREATE TRIGGER NOTHING FOR B ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32760 AS\n"
                         "DECLARE VARIABLE C_OP CHAR(1)='?';\nBEGIN\nIF (USER<>'REPL') THEN BEGIN\n"
                         "C_OP=CASE WHEN (INSERTING) THEN 'I' WHEN (UPDATING) THEN 'U' WHEN (DELETING) THEN 'D' END;\n"
                         "END\nEND");
                   },
                   {},
                   {}});
  forms.push_back({"trigger with one bare insert",
                   [](File& f) {
                     f.Exec("CREATE TABLE L (ID INTEGER)");
                     f.Exec(
                         "CREATE TRIGGER BARE_INSERT FOR B ACTIVE AFTER INSERT POSITION 32760 AS BEGIN INSERT INTO L (ID) "
                         "VALUES (NEW.ID); END");
                   },
                   {},
                   {}});
  std::string failure;
  try {
    for (auto _ : state) {
      for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < forms.size(); ++i) {
          const std::string path = dir / ("capture" + std::to_string(round) + "_" + std::to_string(i) + ".fdb");
          File f(path, true);
          f.Exec(kTable);
          forms[i].setup(f);
          double c = ProcessCpuSeconds();
          auto start = std::chrono::steady_clock::now();
          InsertRows(f, kCaptureRows, 0);
          forms[i].wall.push_back(Since(start));
          forms[i].cpu.push_back(ProcessCpuSeconds() - c);
        }
      }
    }
  } catch (const ReplException& e) {
    failure = std::string(e.Kind()) + ": " + e.Message();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  printf("%d inserts, %d rounds, seconds min/median and insert rate against no trigger (medians):\n", kCaptureRows,
         rounds);
  const double base_cpu = Median(forms[0].cpu), base_wall = Median(forms[0].wall);
  for (const Form& form : forms)
    printf("  %-36s cpu %.3f/%.3f wall %.3f/%.3f  rate: cpu %.2f wall %.2f\n", form.name, Min(form.cpu),
           Median(form.cpu), Min(form.wall), Median(form.wall), base_cpu / Median(form.cpu),
           base_wall / Median(form.wall));
  fflush(stdout);
  state.SetIterationTime(Median(forms[1].wall));
}
BENCHMARK(Capture)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Reading a source row by its key, the way the source re-reads every changed row: as a singleton select
// (execute2) or as a cursor opened, fetched once and closed. First argument 0: singleton, 1: cursor; second 0:
// rows that exist, 1: rows that do not (their row was deleted since it was logged). Items per second compare.
void SourceRowRead(benchmark::State& state) {
  const bool cursor = state.range(0) != 0;
  const int first = state.range(1) != 0 ? 10001 : 1;
  constexpr int kRows = 10000;
  char pattern[] = "/tmp/yorvfbread.XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  {
    File f(dir / "read.fdb", true);
    f.Exec(kTable);
    InsertRows(f, kRows, 0);
    isc_tr_handle tr = 0;
    Start(f, &tr);
    Stmt read(f, &tr, "SELECT NAME FROM B WHERE ID=?", 1, 1);
    int32_t id = 0;
    int16_t zero = 0, ind = 0;
    struct {
      uint16_t length;
      char bytes[160];
    } name{};
    Stmt::Bind(read.In(0), SQL_LONG, 4, &id, &zero);
    Stmt::Bind(read.Out(0), SQL_VARYING | 1, 160, &name, &ind);
    int found = 0;
    for (auto _ : state) {
      for (int i = 0; i < kRows; ++i) {
        id = first + i;
        bool hit;
        if (cursor) {
          read.Execute(&tr);
          hit = read.Fetch();
          read.Close();
        } else {
          hit = read.ExecuteSingleton(&tr);
        }
        found += hit;
      }
    }
    benchmark::DoNotOptimize(found);
    FBClient().isc_commit_transaction(f.Status(), &tr);
    state.SetItemsProcessed(state.iterations() * kRows);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(SourceRowRead)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// ---- a Firebird server on loopback ----
//
// Remote/<rows>: source, target and configuration served by a private Firebird server on 127.0.0.1 (the test
// support's), as a deployment has them. Each round: an application of YORV_BENCH_TERMINALS connections (default 4)
// commits <rows> inserts into the source (YORV_BENCH_REMOTE_ROWS, default 10,000), YORV_BENCH_CHANGES_A_COMMIT
// changes a transaction (default 1) and as fast as it can, then the server's run
// drains that backlog; the run's changes per second are printed against the application's. One more run of a
// smaller backlog (at most 2,000 rows) goes through three loopback forwarders, one for each database, that count
// the round trips: per change, at the source, the target and the configuration. Every run's rows are checked.

int Terminals() {
  const char* v = getenv("YORV_BENCH_TERMINALS");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 4;
}

// The configuration of one pair over the server: databases named by their connection strings, the password given
// as the editor stores it; statistics kept as in Backlog.
void MakeRemoteConfiguration(const std::string& path, const std::string& source, const std::string& target,
                             const std::string& log, const std::string& password) {
  std::string pw;
  for (char c : ScramblePassword(password)) pw += c == '\'' ? std::string("''") : std::string(1, c);
  auto db = testsupport::CreateConfigurationFile(path, 3);
  testsupport::RunSqlScript(*db, testsupport::ConfigScriptPath("Config.sql"));
  auto exec = [&](const std::string& sql) { testsupport::ExecuteSql(*db, sql); };
  exec("UPDATE REPL$CONFIG SET LOGFILENAME = '" + log + "'");
  for (const auto& [no, name, at] : {std::tuple{1, "SRC", source}, std::tuple{2, "TGT", target}})
    exec("INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, ADMINUSER, ADMINPASSWORD) "
         "VALUES (" + std::to_string(no) + ", '" + at + "', '" + name + "', 1, 'UTF8', 3, 'SYSDBA', '" + pw + "')");
  exec("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, PSWORD, SORT_KEY) VALUES (1, 'P', 1, 'SYSDBA', '" +
       pw + "', 0)");
  exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, PSWORD, COMMITCOUNT, SORT_KEY) VALUES (1, 2, 'SYSDBA', '" +
       pw + "', " + std::to_string(kCommitCount) + ", 0)");
  exec("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, TARGETTYPE, SEP, KEEPSTATS) "
       "VALUES (1, 2, 1, 'B', 'B', 'T', 59, " + std::string(KeepStats() ? "1" : "0") + ")");
  exec("INSERT INTO REPL$KEYFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (1, 2, 1, 1, "
       "'ID', 'ID')");
  exec("INSERT INTO REPL$DATAFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (1, 2, 1, 2, "
       "'NAME', 'NAME')");
}

// YORV_BENCH_CHANGES_A_COMMIT=<k> (default 1): the application's changes in one transaction.
int ChangesACommit() {
  const char* v = getenv("YORV_BENCH_CHANGES_A_COMMIT");
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : 1;
}

// The application: `terminals` connections, each inserting its share of rows 1..n with a commit after every
// ChangesACommit() rows. Returns the wall seconds from the first row to the last commit.
double Application(const std::string& source, int n, int terminals) {
  const int changes = ChangesACommit();
  std::vector<std::thread> threads;
  std::vector<std::string> failures(static_cast<size_t>(terminals));
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < terminals; ++t)
    threads.emplace_back([&, t] {
      try {
        File f(source, false);
        isc_tr_handle tr = 0;
        Start(f, &tr);
        Stmt insert(f, &tr, "INSERT INTO B (ID, NAME) VALUES (?, ?)", 2, 0);
        int32_t id = 0;
        char name[40];
        int16_t ind = 0;
        Stmt::Bind(insert.In(0), SQL_LONG, 4, &id, &ind);
        Stmt::Bind(insert.In(1), SQL_TEXT, 0, name, &ind);
        int pending = 0;
        for (int i = t + 1; i <= n; i += terminals) {
          id = i;
          insert.In(1).sqllen = static_cast<short>(snprintf(name, sizeof name, "name %d", id));
          insert.Execute(&tr);
          if (++pending < changes) continue;
          pending = 0;
          Check(f.Status(), FBClient().isc_commit_transaction(f.Status(), &tr), "commit");
          Start(f, &tr);
        }
        Check(f.Status(), FBClient().isc_commit_transaction(f.Status(), &tr), "commit");
      } catch (const ReplException& e) {
        failures[static_cast<size_t>(t)] = std::string(e.Kind()) + ": " + e.Message();
      }
    });
  for (std::thread& t : threads) t.join();
  const double wall = Since(start);
  for (const std::string& failure : failures)
    if (!failure.empty()) throw std::runtime_error(failure);
  return wall;
}

void Remote(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int rounds = Rounds(), terminals = Terminals();
  if (!testsupport::FirebirdServerAvailable()) {
    state.SkipWithError("no Firebird server installed");
    return;
  }
  RegisterFirebirdDrivers();
  SetStatisticsInterval();
  std::string failure;
  std::vector<double> app, server, server_cpu;
  double trips_source = 0, trips_target = 0, trips_config = 0;
  int counted_rows = 0;
  try {
    testsupport::FirebirdServer fb;
    // The bench's own attachments of the server's databases log in as SYSDBA with the server's password.
    setenv("ISC_USER", "SYSDBA", 1);
    setenv("ISC_PASSWORD", fb.SysdbaPassword().c_str(), 1);
    const fs::path dir = fb.Folder();
    const std::string source_template = dir / "src0.fdb", target_template = dir / "tgt0.fdb";
    const std::string source = dir / "src.fdb", target = dir / "tgt.fdb", config = dir / "config.fdb";
    {
      File src(source_template, true), tgt(target_template, true);
      src.Exec(kTable);
      tgt.Exec(kTable);
      CaptureObjects(src);
    }
    DefaultLogSettings = {dir / "default.log", 2, 0};
    SetValues(DefaultLogSettings);
    // One round trip of the files: fresh copies (the server holds none of them open between runs), the
    // application's rows when `application` is set, and the server's run over the connection strings given.
    auto run = [&](int rows, const std::string& at_source, const std::string& at_target, const std::string& at_config,
                   bool timed, const std::function<void()>& at_start) {
      CopySynced(source_template, source);
      CopySynced(target_template, target);
      fs::remove(config);
      const double app_wall = Application(fb.Remote(source), rows, terminals);
      if (timed) app.push_back(app_wall);
      MakeRemoteConfiguration(config, at_source, at_target, dir / "repl.log", fb.SysdbaPassword());
      RunErrorFlag = 0;
      ExitFlag = 0;
      if (ConfigInit(DB_FIREBIRD, "SYSDBA", fb.SysdbaPassword().c_str(), "", at_config) != 0)
        throw std::runtime_error("configuration failed");
      at_start();
      const double cpu = ProcessCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      const int result = repl::Replicate();
      if (timed) {
        server.push_back(Since(start));
        server_cpu.push_back(ProcessCpuSeconds() - cpu);
      }
      ConfigFinal();
      if (result != 0) throw std::runtime_error("replication failed (see repl.log)");
      const int64_t arrived = CountOf(fb.Remote(target), "SELECT COUNT(*) FROM B");
      const int64_t pending = CountOf(fb.Remote(source), "SELECT COUNT(*) FROM REPL$LOG");
      if (arrived != rows || pending != 0)
        throw std::runtime_error("the server replicated " + std::to_string(arrived) + " of " +
                                              std::to_string(rows) + " rows, " + std::to_string(pending) + " pending");
    };
    for (auto _ : state) {
      for (int round = 0; round < rounds; ++round)
        run(n, fb.Remote(source), fb.Remote(target), fb.Remote(config), true, [] {});
      // The counted run: each database behind a forwarder of its own.
      counted_rows = std::min(n, 2000);
      testsupport::TcpForwarder to_source(fb.Port()), to_target(fb.Port()), to_config(fb.Port());
      auto through = [](const testsupport::TcpForwarder& f, const std::string& path) {
        return "127.0.0.1/" + std::to_string(f.Port()) + ":" + path;
      };
      // Only the run is counted: the application and the set-up reach the server directly, and the round trips
      // of loading the configuration are taken off.
      long before[3] = {0, 0, 0};
      auto mark = [&] {
        before[0] = to_source.RoundTrips();
        before[1] = to_target.RoundTrips();
        before[2] = to_config.RoundTrips();
      };
      run(counted_rows, through(to_source, source), through(to_target, target), through(to_config, config), false,
          mark);
      trips_source = static_cast<double>(to_source.RoundTrips() - before[0]) / counted_rows;
      trips_target = static_cast<double>(to_target.RoundTrips() - before[1]) / counted_rows;
      trips_config = static_cast<double>(to_config.RoundTrips() - before[2]) / counted_rows;
    }
  } catch (const ReplException& e) {
    failure = std::string(e.Kind()) + ": " + e.Message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The server is gone with its password; the benches after this one attach embedded files.
  unsetenv("ISC_USER");
  unsetenv("ISC_PASSWORD");
  if (!failure.empty() || server.empty()) {
    state.SkipWithError((failure.empty() ? std::string("no round") : failure).c_str());
    return;
  }
  printf("%8d changes, %d rounds, %d application connections, %d changes a commit; seconds a round (application, "
         "server), and the server's changes/s against the application's:\n",
         n, static_cast<int>(server.size()), terminals, ChangesACommit());
  std::vector<double> ratios;
  for (size_t i = 0; i < server.size(); ++i) {
    ratios.push_back(app[i] / server[i]);
    printf("          round %zu: application %.3f s (%.0f changes/s), server %.3f s (%.0f changes/s, cpu %.3f s): "
           "%.3f\n",
           i + 1, app[i], n / app[i], server[i], n / server[i], server_cpu[i], ratios.back());
  }
  printf("          ratio min/median %.3f/%.3f; server cpu %.1f us a change (median)\n", Min(ratios), Median(ratios),
         Median(server_cpu) / n * 1e6);
  printf("          round trips a change (%d changes, the run alone): source %.2f, target %.2f, configuration %.2f, "
         "all %.2f\n",
         counted_rows, trips_source, trips_target, trips_config, trips_source + trips_target + trips_config);
  state.SetIterationTime(Median(server));
  state.counters["against_application"] = Median(ratios);
  state.counters["round_trips_a_change"] = trips_source + trips_target + trips_config;
  fflush(stdout);
}

[[maybe_unused]] const bool kRegistered = [] {
  auto* b = benchmark::RegisterBenchmark("Backlog", &Backlog);
  // YORV_BENCH_BACKLOGS=1,10000 chooses the backlogs (a backlog of 1 row shows a run's fixed cost alone).
  if (const char* sizes = getenv("YORV_BENCH_BACKLOGS"); sizes && *sizes) {
    std::string list = sizes;
    for (size_t at = 0; at < list.size();) {
      size_t end = list.find(',', at);
      if (end == std::string::npos) end = list.size();
      if (int n = atoi(list.substr(at, end - at).c_str()); n > 0) b->Arg(n);
      at = end + 1;
    }
  } else {
    b->Arg(10000)->Arg(100000);
  }
  const char* big = getenv("YORV_BENCH_1M");
  if (big && strcmp(big, "1") == 0) b->Arg(1000000);
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("Relay", &Relay)
      ->Arg(10000)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  const char* remote = getenv("YORV_BENCH_REMOTE_ROWS");
  benchmark::RegisterBenchmark("Remote", &Remote)
      ->Arg(remote && atoi(remote) > 0 ? atoi(remote) : 10000)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  auto* t = benchmark::RegisterBenchmark("Tables", &Tables);
  const char* counts = getenv("YORV_BENCH_TABLES");
  std::string list = counts && *counts ? counts : "1,10,100,1000";
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    if (int n = atoi(list.substr(at, end - at).c_str()); n > 0) t->Arg(n);
    at = end + 1;
  }
  t->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  return true;
}();

}  // namespace
