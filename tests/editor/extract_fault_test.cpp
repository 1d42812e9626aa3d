// EXTRACT INTO on a disk that fails under it (full, or failing to sync or to rename), in-process so that the file
// layer's fault hook reaches the editor: the command loop over a real embedded Firebird configuration.
//   - No script is left, neither under its name nor under a temporary one, and the message names the file and
//     the error.
//   - The same command under the same name works once the disk is mended, and writes the whole script.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/creators.h"
#include "editor/databases.h"
#include "editor/fib_store.h"
#include "editor/program.h"
#include "editor/state.h"
#include "tests/support/file_fault.h"
#include "tests/support/firebird_root.h"
#include "tests/support/support.h"

namespace {

using testsupport::TempDir;

// Runs the command loop over the input, as ostrel -q does, and returns what it printed.
std::string Loop(const TempDir& dir, const std::string& input) {
  testsupport::WriteFile(dir.File("input"), input);
  EXPECT_NE(freopen(dir.File("input").c_str(), "r", stdin), nullptr);
  editor::PromptFlag = false;
  editor::BailFlag = false;
  editor::ErrorStatus = 0;
  testing::internal::CaptureStdout();
  editor::CommandLoop();
  clearerr(stdin);
  return testing::internal::GetCapturedStdout();
}

std::vector<std::string> ScriptFiles(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("script", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(ExtractFaults, ADiskThatFailsLeavesNoScriptAndTheRetryUnderTheSameNameWritesItWhole) {
  if (!testsupport::UseFirebirdRootInProcess()) GTEST_SKIP() << "the Firebird client was bound without the root";
  editor::ConfigurationCreators[editor::DBMS_FIREBIRD] = editor::CreateFBConfiguration;
  editor::RegisterDatabaseCreators();
  const std::string saved_root = editor::RootDirectory;
  editor::RootDirectory = testsupport::SourcePath("sql/");
  TempDir dir;
  const std::string conf = dir.File("conf.fdb");
  // Enough rows that the script is longer than one write of a small buffer, with multibyte text.
  std::string build = "CREATE CONFIGURATION " + conf + " TYPE Firebird\n";
  for (int i = 0; i < 40; ++i) {
    build += "ADD DATABASE TYPE Firebird NAME 'Zürich Сервер " + std::to_string(i) + "' SERVER " + dir.File("db") +
             std::to_string(i) + ".fdb COMMENT 'Grüße, 東京 " + std::string(60, 'x') + "'\n";
  }
  ASSERT_EQ(Loop(dir, build), "");
  const std::string script = dir.File("script.txt");
  const struct {
    const char* name;
    platform::FileOp op;
    int error;
  } cases[] = {
      {"full disk on write", platform::FileOp::Write, ENOSPC},
      {"full disk on sync", platform::FileOp::Sync, ENOSPC},
      {"failing sync", platform::FileOp::Sync, EIO},
      {"failing rename", platform::FileOp::Rename, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    {
      testsupport::ScopedFileFault fault(c.op, "", c.error);
      out = Loop(dir, "OPEN " + conf + " TYPE Firebird\nEXTRACT INTO " + script + "\n");
      EXPECT_GE(fault.Hits(), 1);
    }
    EXPECT_EQ(out, "Error: Unable to write the extracted script \"" + script + "\": " + std::strerror(c.error) +
                       "; no file was written\n");
    EXPECT_EQ(editor::ErrorStatus, 1);
    const std::vector<std::string> left = ScriptFiles(dir);
    EXPECT_TRUE(left.empty()) << left.front();
  }
  const std::string whole = Loop(dir, "OPEN " + conf + " TYPE Firebird\nEXTRACT INTO " + script + "\nEXTRACT\n");
  EXPECT_EQ(editor::ErrorStatus, 0) << whole;
  EXPECT_NE(whole.find("'Zürich Сервер 39'"), std::string::npos) << whole;
  EXPECT_EQ(testsupport::ReadFile(script), whole);
  EXPECT_EQ(ScriptFiles(dir), std::vector<std::string>{"script.txt"});
  editor::RootDirectory = saved_root;
}

}  // namespace
