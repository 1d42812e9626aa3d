// The read-eval loop in-process, where a test can see what happens to the open store when input ends.
#include <gtest/gtest.h>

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

TEST(EditorLoop, EndOfInputInsideAContinuedCommandClosesTheStoreAndEndsWith0) {
  EXPECT_EQ(LoopOver("SET ECHO \\\n"), 0);
  EXPECT_EQ(g_ended, 1);
  EXPECT_TRUE(g_finalized);
  EXPECT_EQ(editor::CurrentConfiguration, nullptr);
}

TEST(EditorLoop, EndOfInputAfterAFailureEndsWith0AndExitWith1) {
  EXPECT_EQ(LoopOver("ADDX\n"), 0);
  EXPECT_EQ(g_ended, 1);
  EXPECT_EQ(LoopOver("ADDX\nEXIT\n"), 1);
  EXPECT_EQ(g_ended, 1);
  EXPECT_TRUE(g_finalized);
}

TEST(EditorLoop, BailClosesTheStore) {
  testsupport::TempDir dir;
  EXPECT_EQ(LoopOver("SET BAIL ON\nADDX\nEXIT\n"), 1);
  EXPECT_EQ(g_ended, 1);
  EXPECT_EQ(editor::CurrentConfiguration, nullptr);
  editor::BailFlag = false;
}

}  // namespace
