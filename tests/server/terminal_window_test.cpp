// The terminal window of the real program under tmux: keys go in with send-keys, the screen comes back with
// capture-pane. Every step waits for the screen to show what it expects, with a time-out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/support.h"

using namespace testsupport;

namespace {

bool HaveTmux() { return RunProcess({"/bin/sh", "-c", "command -v tmux"}).exit_status == 0; }

class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : socket_(dir.File("tmux.sock")) {}
  ~Tmux() { Run({"kill-server"}); }
  ProcessResult Run(std::vector<std::string> args) {
    std::vector<std::string> argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> sh = {"/usr/bin/env"};
    sh.insert(sh.end(), argv.begin(), argv.end());
    return RunProcess(sh);
  }
  std::string Screen() { return Run({"capture-pane", "-p", "-t", "w"}).out; }
  // Waits until the screen matches; the last screen in *seen.
  bool WaitFor(const std::regex& pattern, std::string* seen, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      *seen = Screen();
      if (std::regex_search(*seen, pattern)) return true;
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "w"};
    args.insert(args.end(), keys.begin(), keys.end());
    Run(args);
  }

 private:
  std::string socket_;
};

TEST(TerminalWindow, IdleReplicateFocusAndClosingWhileBusy) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: the terminal window cannot be driven";
  TempDir dir;
  Tmux tmux(dir);
  std::string hold = dir.File("release");
  std::string command = "cd " + dir.Path() + " && env -u NOTIFY_SOCKET PROGRAMDATA=" + dir.Path() +
                        " YORVMIRROR_HKLM=" + dir.File("hklm.reg") + " YORVMIRROR_HKCU=" + dir.File("hkcu.reg") +
                        " YORVMIRROR_OCI=" + dir.File("no-oci.so") + " YORV_HOST_HOLD_RUN=" + hold + " TERM=screen " +
                        BinaryPath("tests/server/brenvald_test_host") +
                        " -a -c=cfg -t=Firebird --log_to_window=3; echo $? > " + dir.File("exit.tmp") + " && mv " +
                        dir.File("exit.tmp") + " " + dir.File("exit");
  ProcessResult started = tmux.Run({"new-session", "-d", "-s", "w", "-x", "130", "-y", "40", command});
  ASSERT_EQ(started.exit_status, 0) << started.err;

  std::string screen;
  ASSERT_TRUE(tmux.WaitFor(std::regex("Replication Server"), &screen))
      << screen << (FileExists(dir.File("exit")) ? "exit status " + ReadFile(dir.File("exit")) : "");
  ASSERT_TRUE(tmux.WaitFor(std::regex("Idle"), &screen)) << screen;
  EXPECT_NE(screen.find("F5 Replicate"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Config Database:"), std::string::npos) << screen;

  // Alt+C focuses the configuration database field: what is typed lands there.
  tmux.Keys({"M-c", "X"});
  ASSERT_TRUE(tmux.WaitFor(std::regex("Config Database: +cfgX"), &screen)) << screen;

  // F5 runs; the beep holds the run busy. Closing then asks, and No keeps everything running.
  tmux.Keys({"F5"});
  ASSERT_TRUE(tmux.WaitFor(std::regex("Replicating\\.\\.\\."), &screen)) << screen;
  tmux.Keys({"M-x"});
  ASSERT_TRUE(tmux.WaitFor(std::regex("Are you sure to exit\\?"), &screen)) << screen;
  tmux.Keys({"n"});
  ASSERT_TRUE(tmux.WaitFor(std::regex("^((?!Are you sure)[\\s\\S])*$"), &screen)) << screen;
  EXPECT_NE(screen.find("Replicating..."), std::string::npos) << screen;

  // Released, the run ends and shows its totals.
  WriteFile(hold, "");
  ASSERT_TRUE(tmux.WaitFor(std::regex("Replication Finished"), &screen)) << screen;
  ASSERT_TRUE(tmux.WaitFor(std::regex("Idle[^0-9\\n]+0[^0-9]"), &screen)) << screen;

  // Not busy: Alt+X closes without a question and the program ends with 0.
  tmux.Keys({"M-x"});
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!FileExists(dir.File("exit")) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(FileExists(dir.File("exit"))) << tmux.Screen();
  EXPECT_EQ(ReadFile(dir.File("exit")), "0\n");
}

// A processor fault in the worker while the window is drawn: the report reaches standard error and the log, the
// process ends with 666 (status 154), and the terminal gets its modes back (ncurses had switched echo and line
// editing off), so the shell that started the program is usable again.
TEST(TerminalWindow, ProcessorFaultGivesTheTerminalBackAndEndsWith154) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: the terminal window cannot be driven";
  TempDir dir;
  Tmux tmux(dir);
  std::string command = "cd " + dir.Path() + " && env -u NOTIFY_SOCKET PROGRAMDATA=" + dir.Path() +
                        " YORVMIRROR_HKLM=" + dir.File("hklm.reg") + " YORVMIRROR_HKCU=" + dir.File("hkcu.reg") +
                        " YORVMIRROR_OCI=" + dir.File("no-oci.so") + " YORV_HOST_FAULT_RUN=1 TERM=screen " +
                        BinaryPath("tests/server/brenvald_test_host") + " -a -c=cfg -t=Firebird 2> " + dir.File("err") +
                        "; echo $? > " + dir.File("status") + "; stty -a > " + dir.File("stty.tmp") + " && mv " +
                        dir.File("stty.tmp") + " " + dir.File("stty");
  ProcessResult started = tmux.Run({"new-session", "-d", "-s", "w", "-x", "130", "-y", "40", command});
  ASSERT_EQ(started.exit_status, 0) << started.err;
  std::string screen;
  ASSERT_TRUE(tmux.WaitFor(std::regex("Idle"), &screen)) << screen;
  tmux.Keys({"F5"});
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!FileExists(dir.File("stty")) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(FileExists(dir.File("stty"))) << tmux.Screen();
  EXPECT_EQ(ReadFile(dir.File("status")), "154\n");
  EXPECT_TRUE(std::regex_search(ReadFile(dir.File("err")), std::regex("Exception b happened at 0x[0-9a-f]+\n")))
      << ReadFile(dir.File("err"));
  std::string log = ReadFile(dir.File("Yorvmirror/Replicate.log"));
  EXPECT_NE(log.find("Exception b happened at"), std::string::npos) << log;
  const std::string modes = ReadFile(dir.File("stty"));
  EXPECT_TRUE(std::regex_search(modes, std::regex("(^|\\s)icanon(\\s|$)"))) << modes;
  EXPECT_TRUE(std::regex_search(modes, std::regex("(^|\\s)echo(\\s|$)"))) << modes;
}

}  // namespace
