// The read-eval loop in-process, where a test can see what happens to the open store when input ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/program.h"
#include "editor/state.h"
#include "tests/support/support.h"

namespace {

int g_ended = 0;
// Set while the loop runs: a reader that ended the process from inside would leave the test unfinished yet
// report success, so such an exit is turned into a failure.
bool g_in_loop = false;
void FailAnExitFromInside() {
  if (g_in_loop) {
    fprintf(stderr, "the command loop ended the process instead of returning\n");
    _exit(1);
  }
}
bool g_finalized = false;
void RecordEnd(editor::TConfiguration*, bool finalize) {
  ++g_ended;
  g_finalized = finalize;
}

// Runs the loop over the input with a stand-in store open; the result is the loop's exit code.
int LoopOver(const std::string& input) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("input"), input);
  EXPECT_NE(freopen(dir.File("input").c_str(), "r", stdin), nullptr);
  static int store;  // never used through: only the end function sees the pointer
  editor::CurrentConfiguration = reinterpret_cast<editor::TConfiguration*>(&store);
  editor::CurrentConfigurationEnd = RecordEnd;
  editor::PromptFlag = false;
  editor::BailFlag = false;
  editor::ErrorStatus = 0;
  g_ended = 0;
  g_finalized = false;
  static const bool registered = (atexit(FailAnExitFromInside), true);
  (void)registered;
  g_in_loop = true;
  int code = editor::CommandLoop();
  g_in_loop = false;
  clearerr(stdin);
  return code;
}

// Input from a file is a script: its end gives what EXIT would, and a command cut inside its continuation failed.
TEST(EditorLoop, EndOfInputInsideAContinuedCommandClosesTheStoreAndFails) {
  EXPECT_EQ(LoopOver("SET ECHO \\\n"), 1);
  EXPECT_EQ(g_ended, 1);
  EXPECT_TRUE(g_finalized);
  EXPECT_EQ(editor::CurrentConfiguration, nullptr);
  EXPECT_EQ(editor::ErrorStatus, 1);
}

TEST(EditorLoop, EndOfInputOfAScriptEndsAsExitWould) {
  EXPECT_EQ(LoopOver("ADDX\n"), 1);
  EXPECT_EQ(g_ended, 1);
  EXPECT_EQ(LoopOver("HELP EXIT\n"), 0);
  EXPECT_EQ(g_ended, 1);
  EXPECT_EQ(LoopOver("ADDX\nEXIT\n"), 1);
  EXPECT_EQ(g_ended, 1);
  EXPECT_TRUE(g_finalized);
}

// A session at a terminal that ends there (Ctrl-D) ends with 0 whatever failed: the DBA saw every error. The
// loop reads a real pseudo-terminal as its standard input.
TEST(EditorLoop, EndOfInputAtATerminalEndsWith0) {
  struct Case {
    const char* name;
    const char* typed;  // what the DBA types; \x04 is the terminal's end-of-file character
  } cases[] = {
      {"failed command", "ADDX\n\x04"},
      {"cut continuation", "SET ECHO \\\n\x04"},
      {"nothing failed", "HELP EXIT\n\x04"},
  };
  for (const Case& c : cases) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    ASSERT_NE(freopen(slave.c_str(), "r", stdin), nullptr) << c.name;
    ASSERT_TRUE(isatty(STDIN_FILENO)) << c.name;
    const std::string typed = c.typed;
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    static int store;
    editor::CurrentConfiguration = reinterpret_cast<editor::TConfiguration*>(&store);
    editor::CurrentConfigurationEnd = RecordEnd;
    editor::PromptFlag = false;
    editor::BailFlag = false;
    editor::ErrorStatus = 0;
    g_ended = 0;
    EXPECT_EQ(editor::CommandLoop(), 0) << c.name;
    EXPECT_EQ(g_ended, 1) << c.name;
    clearerr(stdin);
    close(master);
  }
  ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
}

TEST(EditorLoop, BailClosesTheStore) {
  testsupport::TempDir dir;
  EXPECT_EQ(LoopOver("SET BAIL ON\nADDX\nEXIT\n"), 1);
  EXPECT_EQ(g_ended, 1);
  EXPECT_EQ(editor::CurrentConfiguration, nullptr);
  editor::BailFlag = false;
}

}  // namespace
