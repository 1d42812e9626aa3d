#include "bench/replication_rounds.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

namespace benchsupport {

using namespace repl;

int FromEnvironment(const char* name, int otherwise) {
  const char* v = getenv(name);
  int n = v ? atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

namespace {

// A fresh copy of the source, on the disk before anything is timed: otherwise the first synced commit of whichever
// run comes next pays for writing the whole copy out.
void CopySynced(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  int fd = open(to.c_str(), O_RDONLY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void RunReplicationRounds(benchmark::State& state, BenchTarget& target) {
  RegisterFirebirdDrivers();
  const int n = FromEnvironment("YORV_BENCH_ROWS", 10000);
  const int rounds = FromEnvironment("YORV_BENCH_ROUNDS", 3);
  testsupport::TempDir dir;
  const std::string source_path = dir.File("source.fdb"), source_template = dir.File("source0.fdb");
  {
    testsupport::FbSession source(source_template, 3, true);
    source.Execute("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
    testsupport::CreateCaptureObjects(source);
    testsupport::CreateCaptureTrigger(source, {1, 2, 1, "B", {"ID"}, ';', "IUD", ""});
    source.Execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(n) +
                   ") DO BEGIN INSERT INTO B VALUES (:I, 'name ' || :I); I = I + 1; END END");
  }
  testsupport::ConfigScript script;
  script.fields[1] = {{"NAME", "NAME"}};
  script.load = [&](testsupport::ScriptedConfiguration&) {
    RegisterDatabase({.Kind = DB_FIREBIRD,
                      .Number = 1,
                      .ConnectionString = source_path,
                      .Name = "SRC",
                      .Priority = 1,
                      .CharacterSet = "UTF8",
                      .AdminUser = "SYSDBA"});
    RegisterDatabase({.Kind = target.kind,
                      .Number = 2,
                      .ConnectionString = target.connection,
                      .Name = target.name,
                      .Priority = 1,
                      .CharacterSet = target.charset,
                      .AdminUser = target.user,
                      .AdminPassword = target.password});
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "bench",
                  .SourceUser = "SYSDBA",
                  .TargetUser = target.user,
                  .TargetPassword = target.password,
                  .CommitCount = 100,
                  .UseDefaultMethod = false,
                  .ConflictMethod = CRS_MASTER_SLAVE});
    REPLINFO* pair = FindPair(1, 2);
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = 1,
                      .Name = "B",
                      .TargetSchema = target.schema,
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

  // The minimal loop is the first baseline: the ratio to it is what the system itself costs.
  if (target.minimal) {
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
    for (int round = 0; round < rounds && !failed; ++round) {
      CopySynced(source_template, source_path);
      target.empty();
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
        state.SkipWithError(("the replication run failed (see " + quiet.FileName + ")").c_str());
        failed = true;
        break;
      }
      arrived = target.arrived();
      for (Baseline& b : target.baselines) b.seconds.push_back(b.time());
    }
  }
  Services() = saved;
  testsupport::UseScript(nullptr);
  if (failed || servers.empty()) return;
  const double server = Median(servers);
  std::printf("%s: rows %d (arrived %s), %d rounds, seconds min/median: server %.3f/%.3f", target.name.c_str(), n,
              arrived.substr(0, arrived.find('\n')).c_str(), static_cast<int>(servers.size()), Min(servers), server);
  for (const Baseline& b : target.baselines)
    std::printf(", %s %.3f/%.3f", b.title.c_str(), Min(b.seconds), Median(b.seconds));
  std::printf("\n  server rows/s against");
  for (size_t i = 0; i < target.baselines.size(); ++i) {
    const Baseline& b = target.baselines[i];
    const double ratio = Median(b.seconds) / server;
    std::printf("%s %s %.3f", i ? "," : "", b.title.c_str(), ratio);
    state.counters[i == 0 ? "ratio" : "ratio_" + std::to_string(i + 1)] = ratio;
  }
  std::printf(" (medians)\n");
  state.counters["server_rows_per_s"] = n / server;
}

}  // namespace benchsupport
