// Where the editor looks for its scripts: beside the program, then the installed scripts folder; never the
// current directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "editor/state.h"
#include "tests/support/support.h"

namespace {

TEST(EditorScripts, BesideTheProgramThenTheScriptsFolderNeverTheCurrentDirectory) {
  testsupport::TempDir program;
  testsupport::TempDir installed;
  testsupport::TempDir current;
  testsupport::ScopedEnv scripts("YORVMIRROR_SCRIPTS", installed.Path());
  testsupport::WriteFile(program.File("Config.sql"), "/* beside */\n");
  testsupport::WriteFile(current.File("Config.sql"), "/* current */\n");
  testsupport::WriteFile(current.File("ConfigDrop.sql"), "/* current */\n");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(current.Path().c_str()), 0);

  editor::RootDirectory = program.Path() + "/";
  EXPECT_EQ(editor::ScriptPath("Config.sql"), program.File("Config.sql"));
  EXPECT_EQ(editor::ScriptPath("ConfigDrop.sql"), installed.File("ConfigDrop.sql"));
  editor::RootDirectory = "";
  EXPECT_EQ(editor::ScriptPath("Config.sql"), installed.File("Config.sql"));

  ASSERT_EQ(chdir(old), 0);
}

// The build puts the scripts beside the program, where it looks first.
TEST(EditorScripts, TheBuildPutsTheScriptsBesideOstrel) {
  for (const char* name : {"Config.sql", "ConfigDrop.sql", "from40.sql"}) {
    EXPECT_TRUE(testsupport::FileExists(testsupport::BinaryPath(std::string("editor/") + name))) << name;
  }
}

}  // namespace
