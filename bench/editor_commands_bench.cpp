// The editor's command cost as a configuration grows: two ostrel processes are driven line by line through their
// prompts, one adding 100 tables with one key and one data field each to a schema, the other 2,000; then their
// ADD TABLE commands (each with its two field commands) take turns, 50 in each, and the medians and the ratio of
// each pair are printed; the ratio should stay near 1, since no command should pay for the size of the
// configuration. SHOW TABLES and EXTRACT of the large one are timed too.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

// ostrel with prompts on: it writes ">" each time it waits for a line, so a command ends when the next ">" comes.
class Editor {
 public:
  explicit Editor(const testsupport::TempDir& dir) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[1]);
      close(out[0]);
      setenv("YORVMIRROR_HKLM", dir.File("hklm.reg").c_str(), 1);
      setenv("YORVMIRROR_HKCU", dir.File("hkcu.reg").c_str(), 1);
      const std::string path = testsupport::BinaryPath("editor/ostrel");
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    WaitForPrompt();
  }
  ~Editor() {
    const char exit_line[] = "EXIT\n";
    if (write(to_, exit_line, sizeof exit_line - 1) < 0) perror("ostrel");
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }
  // Runs one command and returns what it printed before the next prompt.
  std::string Run(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
    return WaitForPrompt();
  }

 private:
  std::string WaitForPrompt() {
    std::string got;
    char c;
    while (read(from_, &c, 1) == 1) {
      if (c == '>' && (got.empty() || got.back() == '\n')) return got;
      got += c;
    }
    throw std::runtime_error("ostrel ended: " + got);
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// A configuration of `tables` tables in a schema of its own, made through the editor's commands (untimed).
// Returns "" or what a command printed with its error.
std::string Grow(Editor& editor, const testsupport::TempDir& dir, int from, int to) {
  if (from == 1) {
    // One statement per command: the operands of + are evaluated in no fixed order.
    std::string setup = editor.Run("CREATE CONFIGURATION " + dir.File("conf.fdb") + " TYPE Firebird");
    setup += editor.Run("ADD DATABASE TYPE Firebird NAME src SERVER " + dir.File("src.fdb"));
    setup += editor.Run("ADD SCHEMA big");
    setup += editor.Run("ADD TARGET");
    if (setup.find("Error") != std::string::npos) return setup;
  }
  for (int i = from; i <= to; ++i) {
    std::string out = editor.Run("ADD TABLE FROM T" + std::to_string(i));
    out += editor.Run("ADD KEY FIELD ID");
    out += editor.Run("ADD DATA FIELD NAME TO NAME2");
    if (out.find("Error") != std::string::npos) return out;
  }
  return "";
}

// ADD TABLE with its two field commands, timed; the microseconds, or -1 with `error` set.
double TimedAdd(Editor& editor, int table, std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  std::string out = editor.Run("ADD TABLE FROM T" + std::to_string(table));
  out += editor.Run("ADD KEY FIELD ID");
  out += editor.Run("ADD DATA FIELD NAME TO NAME2");
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  if (out.find("Error") != std::string::npos) {
    error = out;
    return -1;
  }
  return us;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Two editors side by side, one over a configuration of 100 tables and one over 2,000: once both are made, their
// ADD TABLE commands take turns, so that the machine's load of the moment falls on both samples alike.
void BM_AddTablesAsTheConfigurationGrows(benchmark::State& state) {
  constexpr int kSmall = 100, kLarge = 2000;
  constexpr int kSample = 50;  // commands timed in each
  for (auto _ : state) {
    testsupport::TempDir small_dir, large_dir;
    Editor small(small_dir), large(large_dir);
    std::string error = Grow(small, small_dir, 1, kSmall);
    if (error.empty()) error = Grow(large, large_dir, 1, kLarge);
    std::vector<double> at_small, at_large, ratios;
    for (int i = 1; i <= kSample && error.empty(); ++i) {
      const double a = TimedAdd(small, kSmall + i, error);
      const double b = error.empty() ? TimedAdd(large, kLarge + i, error) : -1;
      at_small.push_back(a);
      at_large.push_back(b);
      ratios.push_back(b / a);
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    const auto show_start = std::chrono::steady_clock::now();
    large.Run("SHOW TABLES");
    const double show_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - show_start).count();
    const auto extract_start = std::chrono::steady_clock::now();
    large.Run("EXTRACT INTO " + large_dir.File("big.txt"));
    const double extract_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - extract_start).count();
    state.counters["add_us_at_100"] = Median(at_small);
    state.counters["add_us_at_2000"] = Median(at_large);
    state.counters["ratio_2000_to_100"] = Median(ratios);
    state.counters["show_tables_ms"] = show_ms;
    state.counters["extract_ms"] = extract_ms;
    std::sort(ratios.begin(), ratios.end());
    printf("ADD TABLE with its two field commands, %d in turn in each: median %.0f us at %d tables, %.0f us at %d; "
           "ratio of each pair min/median/max %.2f/%.2f/%.2f\n",
           kSample, Median(at_small), kSmall, Median(at_large), kLarge, ratios.front(), Median(ratios), ratios.back());
    fflush(stdout);
  }
}
BENCHMARK(BM_AddTablesAsTheConfigurationGrows)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
