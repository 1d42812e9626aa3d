// The tests' temporary folders: what a test, and a child it runs, leave behind in $TMPDIR.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/odbc_dsn.h"
#include "tests/support/support.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::ScopedEnv;
using testsupport::TempDir;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

std::string Self() {
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

// A child that makes a folder in its TMPDIR and is killed before it can remove anything.
TEST(TempDirTest, AChildKilledByItsTestLeavesNothingInTheParentsTmpdir) {
  TempDir base;
  ScopedEnv tmp("TMPDIR", base.Path());
  ProcessResult r = RunProcess({"/bin/sh", "-c", "mkdir \"$TMPDIR/yorvtest.child\" && kill -9 $$"});
  ASSERT_EQ(r.signal, 9) << r.err;
  EXPECT_EQ(Entries(base.Path()), std::vector<std::string>{});
}

// Run as a child only (by the test below): a test that fails while its folder exists.
TEST(TempDirChild, DISABLED_FailsWithAFolder) {
  TempDir dir;
  testsupport::WriteFile(dir.File("what-the-test-left.txt"), "look here");
  ADD_FAILURE() << "failed on purpose";
}

// Run as a child only: a test that passes with a folder of its own.
TEST(TempDirChild, DISABLED_PassesWithAFolder) {
  TempDir dir;
  testsupport::WriteFile(dir.File("scratch.txt"), "gone at the end");
}

// Run as a child only: a test that passes with the program's DSN folder, which lives to the program's end.
TEST(TempDirChild, DISABLED_PassesWithTheSharedDsnFolder) {
  EXPECT_TRUE(testsupport::FileExists(testsupport::SharedOdbcDsnFolder().Path() + "/odbcinst.ini"));
}

TEST(TempDirTest, AFolderIsKeptAndNamedWhenItsTestFailedAndRemovedWhenItPassed) {
  struct Case {
    const char* test;
    bool kept;
  };
  const Case cases[] = {{"TempDirChild.DISABLED_FailsWithAFolder", true},
                        {"TempDirChild.DISABLED_PassesWithAFolder", false},
                        {"TempDirChild.DISABLED_PassesWithTheSharedDsnFolder", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    TempDir base;
    ProcessOptions options;
    options.env["TMPDIR"] = base.Path();
    ProcessResult r =
        RunProcess({Self(), std::string("--gtest_filter=") + c.test, "--gtest_also_run_disabled_tests"}, options);
    EXPECT_EQ(r.exit_status, c.kept ? 1 : 0) << r.out << r.err;
    const std::vector<std::string> left = Entries(base.Path());
    if (!c.kept) {
      EXPECT_EQ(left, std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(left.size(), 1u);
    if (left.size() != 1u) continue;
    const std::string kept = base.File(left[0]);
    EXPECT_TRUE(testsupport::FileExists(kept + "/what-the-test-left.txt"));
    EXPECT_NE(r.err.find("kept the temporary folder " + kept + ": a test failed while it existed\n"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
