// What the replication benches into other targets share: rounds of the real replication run from an embedded
// Firebird source into one target, beside the target's own baselines, and their min and median.
//
// Each round starts from a fresh copy of a source made once: table B (ID INTEGER primary key, NAME VARCHAR(40))
// with the capture objects and `rows` captured inserts. A round makes the configuration as a DBA has it (a
// database of the configuration script: one pair with commit count 100 and the relation B -> B, statistics
// kept), empties the target's tables, loads the configuration with the real reader, times Replicate() (the log
// read in order, every row re-read from the source by its key, applied to the target, commits every 100 rows, log
// rows deleted, statistics written back), unloads it, checks that every row arrived with the values sent and was
// counted, and times the minimal loop (when the target has one, over a fresh copy of the source) and each
// baseline. The server's log goes to bench.log in the bench's own folder at the configuration's default levels.
// Asserts nothing.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// A positive integer from the environment, or `otherwise`.
int FromEnvironment(const char* name, int otherwise);
double Seconds(Clock::time_point a, Clock::time_point b);
double Min(const std::vector<double>& v);
double Median(std::vector<double> v);

struct Baseline {
  std::string title;             // "plain prepared inserts", "COPY"
  std::function<double()> time;  // seconds for the round's rows
  std::vector<double> seconds;   // filled by the rounds
};

// The target of a pair, as the configuration registers it, and what a round does there.
struct BenchTarget {
  int kind = 0;  // DB_ODBC, DB_ORACLE
  std::string connection, name, charset, user, password, schema;  // password scrambled
  std::function<void()> empty;          // empties B and the baselines' tables
  std::function<std::string()> arrived; // the number of rows in B that hold the values sent (NAME 'name <ID>')
  // The minimal loop (when set): seconds for the round's rows from a fresh copy of the source at this path.
  std::function<double(const std::string& source)> minimal;
  std::vector<Baseline> baselines;
};

// Runs the rounds (YORV_BENCH_ROWS rows, default 10,000; YORV_BENCH_ROUNDS rounds, default 3) and prints min and
// median seconds of the server and of each baseline and the ratios of the server's rows per second to each
// baseline's (medians); the ratios also become counters of the state. On a failure the state is skipped with an
// error and nothing is printed.
void RunReplicationRounds(benchmark::State& state, BenchTarget& target);

}  // namespace benchsupport
