// The editor's surroundings: where it looks for its scripts (beside the program, then the installed scripts
// folder; never the current directory) and where the shared client bindings' messages go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/exceptions.h"
#include "core/log_sink.h"
#include "editor/commands.h"
#include "editor/reader.h"
#include "editor/console_sink.h"
#include "editor/state.h"
#include "tests/support/support.h"

namespace {

// Three folders tell the outcomes apart. Config.sql is beside the program and in the current
// directory, ConfigDrop.sql in the current directory alone. Asking for ConfigDrop.sql must still
// give the path in the installed folder, although no such file was put there, so that folder is
// the answer of last resort and not a find.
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
  // The working directory belongs to the whole process, so the old one is stored first and put
  // back at the end.
  ASSERT_EQ(chdir(current.Path().c_str()), 0);

  editor::RootDirectory = program.Path() + "/";
  EXPECT_EQ(editor::ScriptPath("Config.sql"), program.File("Config.sql"));
  EXPECT_EQ(editor::ScriptPath("ConfigDrop.sql"), installed.File("ConfigDrop.sql"));
  // With an empty root a plain prefix would give the relative name Config.sql, which exists in the
  // current directory. The expected path shows that the empty root is passed over.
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

namespace {

// The shared client bindings write through the log sink; in the editor that is its console, without the
// trace lines.
TEST(EditorConsole, TheSinkWritesMessagesOnStandardOutputButNotTraceLines) {
  testsupport::TempDir dir;
  // Text still buffered from before would otherwise land in the file once descriptor 1 points to
  // it. The flush before the restoring dup2 does the same for the sink's own lines.
  fflush(stdout);
  const int saved = dup(1);
  const int file = open(dir.File("out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, 1), 1);
  repl::SetLogSink(&editor::EditorConsoleSink());
  repl::SinkMessage(1, "Unable to load %s", "libfbclient.so.2");
  repl::SinkMessage(7, "trace %d", 7);
  repl::SinkText(3, "100% plain");
  repl::SetLogSink(nullptr);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  EXPECT_EQ(testsupport::ReadFile(dir.File("out")), "Unable to load libfbclient.so.2\n100% plain\n");
}

}  // namespace

namespace {

// What `f` writes on standard output.
template <typename F>
std::string StandardOutputOf(F f) {
  // The message of a raised error is added behind the captured text, so a caller compares a normal
  // run and a refused one with the same kind of string.
  testsupport::TempDir dir;
  fflush(stdout);
  const int saved = dup(1);
  const int file = open(dir.File("out").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  EXPECT_GE(file, 0);
  dup2(file, 1);
  std::string failure;
  try {
    f();
  } catch (const repl::ReplException& e) {
    failure = std::string("Error: ") + e.Message() + "\n";
  }
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(file);
  return testsupport::ReadFile(dir.File("out")) + failure;
}

TEST(EditorShowCurrent, FourLinesNumbersOrNotSet) {
  editor::CurrentDatabase = editor::CurrentSchema = editor::CurrentTarget = editor::CurrentRelation = 0;
  editor::SetCommandLine("\n");
  EXPECT_EQ(StandardOutputOf(editor::ShowCurrentCommand),
            "Current database is not set\nCurrent schema is not set\nCurrent target database is not set\n"
            "Current table is not set\n");
  editor::CurrentDatabase = 3;
  // Zero alone counts as not set: the negative number is printed as it is.
  editor::CurrentTarget = -2;
  editor::SetCommandLine("\n");
  EXPECT_EQ(StandardOutputOf(editor::ShowCurrentCommand),
            "Current database is 3\nCurrent schema is not set\nCurrent target database is -2\n"
            "Current table is not set\n");
  editor::SetCommandLine("please\n");
  EXPECT_EQ(StandardOutputOf(editor::ShowCurrentCommand), "Error: Unknown token \"please\"\n");
  editor::CurrentDatabase = editor::CurrentTarget = 0;
}

}  // namespace
