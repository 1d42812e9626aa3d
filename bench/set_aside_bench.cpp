// Rows a target's foreign key refuses for good (children whose parents the target never gets, under the table's
// behaviour "conflict": each is parked in the end) against rows that land, over the recording database and the
// scripted configuration, so that the figure is the replication run's own cost and no database's.
//
// Refused/<rows>: a backlog of `rows` refused rows between `rows` applied ones, one batch (commit count 0) and
// batches of 100 rows (commit points put off while rows wait), against a backlog of the applied rows alone. Prints,
// for each of YORV_BENCH_ROUNDS rounds (default 3) and as min and median, the seconds of each run and the ratio
// refused+applied / applied. A refused row costs a few tries (when it comes, once after the rows that landed
// since, once as it is parked), so the ratio stays a small constant however long the backlog is; a run that tried
// every waiting row again at each commit point or after each row parked would grow with the backlog.
// YORV_BENCH_ROWS chooses the rows (default 10000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/conflict_policy.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "tests/support/recording_database.h"
#include "tests/support/run_environment.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

using namespace repl;
using namespace testsupport;

namespace {

constexpr int32_t kRel = 10;

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = getenv(name);
  return text && *text ? atoi(text) : fallback;
}

// One server run of `applied` rows, with `refused` rows the target refuses for good between them; its seconds.
double RunOnce(int applied, int refused, int commit_count) {
  RunEnvironment env{RunEnvironment::Status::kRecorded};
  ScopedCreator creator{DB_FIREBIRD, &CreateRecordingDatabase};
  env.Script().fields[kRel] = {{"A", "A"}};
  env.Script().load = [=](ScriptedConfiguration&) {
    RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "src.fdb", .Name = "SRC", .Priority = 1});
    RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 2, .ConnectionString = "tgt.fdb", .Name = "TGT", .Priority = 1});
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "P",
                  .SourceUser = "su",
                  .SourcePassword = "sp",
                  .TargetUser = "tu",
                  .TargetPassword = "tp",
                  .CommitCount = commit_count,
                  .UseDefaultMethod = false,
                  .ConflictMethod = CRS_PRIORITY});
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = kRel,
                      .Schema = "S",
                      .Name = "T",
                      .TargetSchema = "S",
                      .TargetName = "T",
                      .FKBehavior = FK_CONFLICT});
    REPLINFO* pair = FindPair(1, 2);
    pair->AddKeyPair(pair->InitKeyRegister(kRel), "K", "K");
  };
  if (env.Load("user", "pw") != 0) {
    fprintf(stderr, "the configuration did not load\n");
    exit(1);
  }
  auto* src = dynamic_cast<RecordingDatabase*>(FindDatabase(1));
  auto* tgt = dynamic_cast<RecordingDatabase*>(FindDatabase(2));
  const int rows = applied + refused;
  for (int i = 1; i <= rows; ++i) {
    const uint64_t seq = static_cast<uint64_t>(i);
    src->Log.push_back(LogEntry{seq, 'I', kRel, {std::to_string(seq)}, {"a" + std::to_string(seq)}, 0});
    // Every other row is refused, as far as there are refused rows.
    if (i % 2 == 0 && i / 2 <= refused) tgt->FaultAt[seq] = Fault{Fault::FK, 0, "parent missing", "FK_PARENT"};
  }
  const auto start = std::chrono::steady_clock::now();
  Replicate();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (src->Manual.size() != static_cast<size_t>(refused)) {
    fprintf(stderr, "%zu rows parked, %d refused\n", src->Manual.size(), refused);
    exit(1);
  }
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Refused(benchmark::State& state) {
  const int rows = EnvironmentNumber("YORV_BENCH_ROWS", 10000);
  const int rounds = std::max(1, EnvironmentNumber("YORV_BENCH_ROUNDS", 3));
  for (auto _ : state) {
    for (int commit_count : {0, 100}) {
      std::vector<double> plain, mixed, ratio;
      printf("%d refused rows beside %d applied ones, commit count %d\n", rows, rows, commit_count);
      printf("%6s %12s %12s %8s\n", "round", "applied s", "+refused s", "ratio");
      for (int r = 1; r <= rounds; ++r) {
        plain.push_back(RunOnce(rows, 0, commit_count));
        mixed.push_back(RunOnce(rows, rows, commit_count));
        ratio.push_back(mixed.back() / plain.back());
        printf("%6d %12.3f %12.3f %8.2f\n", r, plain.back(), mixed.back(), ratio.back());
      }
      printf("%6s %12.3f %12.3f %8.2f\n", "min", *std::min_element(plain.begin(), plain.end()),
             *std::min_element(mixed.begin(), mixed.end()), *std::min_element(ratio.begin(), ratio.end()));
      printf("%6s %12.3f %12.3f %8.2f\n", "median", Median(plain), Median(mixed), Median(ratio));
    }
  }
}

}  // namespace

BENCHMARK(Refused)->Iterations(1)->Unit(benchmark::kSecond);
