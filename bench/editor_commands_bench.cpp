// The editor's command cost as a configuration grows: ostrel is driven line by line through its prompt, adding
// 2,000 tables with one key and one data field each to one schema, then SHOW TABLES and EXTRACT. The time of an
// ADD TABLE command (with its two field commands) around the 100th and around the 2,000th table is printed side
// by side; their ratio should stay near 1, since no command should pay for the size of the configuration.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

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

void BM_AddTablesAsTheConfigurationGrows(benchmark::State& state) {
  for (auto _ : state) {
    testsupport::TempDir dir;
    Editor editor(dir);
    // One statement per command: the operands of + are evaluated in no fixed order.
    std::string setup = editor.Run("CREATE CONFIGURATION " + dir.File("conf.fdb") + " TYPE Firebird");
    setup += editor.Run("ADD DATABASE TYPE Firebird NAME src SERVER " + dir.File("src.fdb"));
    setup += editor.Run("ADD SCHEMA big");
    setup += editor.Run("ADD TARGET");
    if (setup.find("Error") != std::string::npos) {
      state.SkipWithError(setup.c_str());
      return;
    }
    double at100 = 0, at2000 = 0;
    constexpr int kTables = 2000;
    constexpr int kSample = 50;  // tables timed around each mark
    for (int i = 1; i <= kTables; ++i) {
      const auto start = std::chrono::steady_clock::now();
      std::string out = editor.Run("ADD TABLE FROM T" + std::to_string(i));
      out += editor.Run("ADD KEY FIELD ID");
      out += editor.Run("ADD DATA FIELD NAME TO NAME2");
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      if (out.find("Error") != std::string::npos) {
        state.SkipWithError(out.c_str());
        return;
      }
      if (i > 100 - kSample / 2 && i <= 100 + kSample / 2) at100 += us / kSample;
      if (i > kTables - kSample) at2000 += us / kSample;
    }
    const auto show_start = std::chrono::steady_clock::now();
    editor.Run("SHOW TABLES");
    const double show_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - show_start).count();
    const auto extract_start = std::chrono::steady_clock::now();
    editor.Run("EXTRACT INTO " + dir.File("big.txt"));
    const double extract_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - extract_start).count();
    state.counters["add_us_at_100"] = at100;
    state.counters["add_us_at_2000"] = at2000;
    state.counters["ratio_2000_to_100"] = at2000 / at100;
    state.counters["show_tables_ms"] = show_ms;
    state.counters["extract_ms"] = extract_ms;
  }
}
BENCHMARK(BM_AddTablesAsTheConfigurationGrows)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
