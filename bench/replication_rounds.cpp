/*
 * Measures a replication run against simpler ways of moving the same rows, and lets a figure count
 * only after the rows were checked. One database file is filled once and then only copied, because
 * a run uses up the log of the file it reads. RunReplicationRounds collects the server's seconds
 * in a local list and each baseline's seconds inside the caller's target, and Min and Median turn
 * both into the printed line and the counters. Within a round the order matters: the configuration
 * is loaded before the run and unloaded before its file is opened again for the check.
 */
#include "bench/replication_rounds.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/replicate.h"
#include "core/services.h"
#include "drivers/fib/fb_register.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_session.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace benchsupport {

using namespace repl;

int FromEnvironment(const char* name, int otherwise) {
  const char* v = getenv(name);
  // atoi gives 0 for text without a leading number, so an unset variable, "abc", "0" and "-5" all
  // end in the fallback, while "12abc" counts as 12.
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

namespace {

// A fresh copy of the source, on the disk before anything is timed: otherwise the first synced commit of whichever
// run comes next pays for writing the whole copy out.
void CopySynced(const std::string& from, const std::string& to) {
  // The same path is written again and again, so an existing file must be replaced; a copy that
  // fails throws.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  // fsync works on the file, not on the descriptor that wrote it, so a read-only one will do. If
  // the open fails, the copy stands and is merely not forced out.
  int fd = open(to.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

// Needs at least one value, since the end iterator is dereferenced otherwise.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Takes its own copy, so sorting leaves the caller's order of rounds alone. An even count gives
// the mean of the middle two: 1, 2, 4, 9 gives 3. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Changes the target it is given: the minimal loop is put into its baselines and seconds are
// appended to them, so each call needs a newly built target.
void RunReplicationRounds(benchmark::State& state, BenchTarget& target) {
  RegisterFirebirdDrivers();
  const int n = FromEnvironment("YORV_BENCH_ROWS", 10000);
  const int rounds = FromEnvironment("YORV_BENCH_ROUNDS", 3);
  testsupport::TempDir dir;
  const std::string source_path = dir.File("source.fdb"), source_template = dir.File("source0.fdb");
  {
    testsupport::FbSession source(source_template, 3, true);
    source.Execute("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    // The capture objects and the trigger come before the inserts, or the rows would not be in the
    // log.
    testsupport::CreateCaptureObjects(source);
    testsupport::CreateCaptureTrigger(source, {1, 2, 1, "B", {"ID"}, ';', "IUD", ""});
    // The names follow the pattern 'name <ID>' that the target's arrived() looks for, so the two
    // must change together.
    source.Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(n) +
                   ") DO BEGIN INSERT INTO B VALUES (:I, 'name ' || :I); I = I + 1; END END");
  }
  // The configuration a DBA makes: a database of the configuration script, read by the real reader at every
  // round, statistics kept and written back as a deployment writes them.
  const std::string config = dir.File("config.fdb");
  auto make_configuration = [&] {
    // A new file each round starts the statistics afresh, so the sum read after the run belongs to
    // that round alone.
    std::filesystem::remove(config);
    auto db = testsupport::CreateConfigurationFile(config, 3);
    testsupport::RunSqlScript(*db, testsupport::ConfigScriptPath("Config.sql"));
    auto text = [](const std::string& value) {
      std::string quoted = "'";
      // Doubles single quotes so that a value stays one SQL literal: a'b becomes 'a''b'.
      for (char c : value) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      return quoted + "'";
    };
    auto exec = [&](const std::string& sql) { testsupport::ExecuteSql(*db, sql); };
    exec("UPDATE REPL$CONFIG SET LOGFILENAME = " + text(dir.File("bench.log")));
    exec("INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, ADMINUSER) VALUES (1, " +
         text(source_path) + ", 'SRC', 1, 'UTF8', 3, 'SYSDBA')");
    exec("INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, ADMINUSER, ADMINPASSWORD) "
         "VALUES (2, " + text(target.connection) + ", " + text(target.name) + ", 1, " +
         text(target.charset.empty() ? "NONE" : target.charset) + ", " + std::to_string(target.kind) + ", " +
         text(target.user) + ", " + text(target.password) + ")");
    exec("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, USERNAME, CONFLICTMETHOD, USEDEFAULTCONFLICT, SORT_KEY) "
         "VALUES (1, 'bench', 1, 'SYSDBA', " + std::to_string(CRS_MASTER_SLAVE) + ", 0, 0)");
    exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, USERNAME, PSWORD, COMMITCOUNT, SORT_KEY) VALUES (1, 2, " +
         text(target.user) + ", " + text(target.password) + ", 100, 0)");
    exec("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETSCHEMA, TARGETNAME, "
         "TARGETTYPE, SEP) VALUES (1, 2, 1, 'B', " + (target.schema.empty() ? std::string("NULL") : text(target.schema)) +
         ", 'B', 'T', 59)");
    exec("INSERT INTO REPL$KEYFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (1, 2, 1, 1, "
         "'ID', 'ID')");
    exec("INSERT INTO REPL$DATAFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME, TARGETNAME) VALUES (1, 2, 1, "
         "2, 'NAME', 'NAME')");
  };
  // Reads the first run of digits in a text. Without a digit it gives -1, which never equals n, as
  // n is positive, so an unreadable answer fails the check.
  auto number = [](const std::string& text) {
    const size_t at = text.find_first_of("0123456789");
    return at == std::string::npos ? -1L : std::strtol(text.c_str() + at, nullptr, 10);
  };

  // The minimal loop is the first baseline: the ratio to it is what the system itself costs.
  if (target.minimal) {
    // Goes in front, so it has index 0 and its ratio gets the plain counter name. The lambda holds
    // references to this function's locals and may be called only while the function runs.
    target.baselines.insert(target.baselines.begin(),
                            Baseline{"minimal loop",
                                     [&] {
                                       CopySynced(source_template, source_path);
                                       return target.minimal(source_path);
                                     },
                                     {}});
  }
  std::vector<double> servers;
  std::string arrived;
  bool failed = false;
  for (auto _ : state) {
    // The flag also keeps a later pass of the outer loop from starting rounds after a failure.
    for (int round = 0; round < rounds && !failed; ++round) {
      CopySynced(source_template, source_path);
      target.empty();
      make_configuration();
      if (ConfigInit(DB_FIREBIRD, "SYSDBA", "", "", config) != 0) {
        state.SkipWithError("the configuration did not load");
        failed = true;
        break;
      }
      auto start = Clock::now();
      int result = Replicate();
      servers.push_back(Seconds(start, Clock::now()));
      // Comes before the result is looked at, so a failed run is unloaded too.
      ConfigFinal();
      if (result != 0) {
        state.SkipWithError(("the replication run failed (see " + dir.File("bench.log") + ")").c_str());
        failed = true;
        break;
      }
      // Every row arrived with the values sent, and the statistics counted them, or the figures mean nothing.
      arrived = target.arrived();
      std::string counted;
      {
        testsupport::FbSession check(config, 3, false);
        counted = check.QueryText("SELECT CAST(SUM(INSERTS) AS BIGINT) FROM REPL$RELATIONS");
      }
      if (number(arrived) != n || number(counted) != n) {
        state.SkipWithError(("the run delivered " + arrived + " of " + std::to_string(n) +
                             " rows as sent, the statistics counted " + counted)
                                .c_str());
        failed = true;
        break;
      }
      // Reached only by a round that passed, so without a failure each baseline has as many
      // figures as the server.
      for (Baseline& b : target.baselines) b.seconds.push_back(b.time());
    }
  }
  // Min and Median need at least one figure.
  if (failed || servers.empty()) return;
  const double server = Median(servers);
  std::printf("%s: rows %d (arrived %s), %d rounds, seconds min/median: server %.3f/%.3f", target.name.c_str(), n,
              arrived.substr(0, arrived.find('\n')).c_str(), static_cast<int>(servers.size()), Min(servers), server);
  for (const Baseline& b : target.baselines)
    std::printf(", %s %.3f/%.3f", b.title.c_str(), Min(b.seconds), Median(b.seconds));
  std::printf("\n  server rows/s against");
  for (size_t i = 0; i < target.baselines.size(); ++i) {
    const Baseline& b = target.baselines[i];
    // Both sides moved the same n rows, so seconds turned round give the ratio of speeds: a
    // baseline of 1 s against a server of 2 s gives 0.5, the server at half its speed.
    const double ratio = Median(b.seconds) / server;
    std::printf("%s %s %.3f", i ? "," : "", b.title.c_str(), ratio);
    // The names run ratio, ratio_2, ratio_3 in the order of the baselines.
    state.counters[i == 0 ? "ratio" : "ratio_" + std::to_string(i + 1)] = ratio;
  }
  std::printf(" (medians)\n");
  state.counters["server_rows_per_s"] = n / server;
}

}  // namespace benchsupport
