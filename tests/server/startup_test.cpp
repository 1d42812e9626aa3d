/*
 * Checks how the server's startup settings come about, from raw command line to final values.
 * SplitCommandLine cuts text into words, ParseOption takes one word at a time and writes into the
 * global StartupSettings, and LoadStartupSettings then fills gaps from the registry. Because those
 * settings are shared by the whole process, the fixture resets them around each of its tests, and
 * several tests reset again between scenarios. The registry tests point environment variables at a
 * temporary folder before loading, so the values read are the ones they wrote.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/scramble.h"
#include "platform/registry.h"
#include "server/startup.h"
#include "tests/support/support.h"

using namespace repl;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetStartupSettings(); }
  void TearDown() override { ResetStartupSettings(); }
  int Parse(std::initializer_list<const char*> words) {
    // Stops at the first word that isn't accepted and returns its code, so the words after it are
    // never parsed and leave no trace in the settings.
    for (const char* w : words) {
      int r = ParseOption(w);
      if (r != PARSE_OK) return r;
    }
    return PARSE_OK;
  }
};

}  // namespace

TEST(SplitCommandLine, WordsAndQuotes) {
  // Quotes group characters without ending a word: a"b c"d is one word, ab cd. A pair of empty
  // quotes still yields one empty word, while empty text yields none. An unclosed quote runs to
  // the end of the text.
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  -a \t-c=x\r\n--go ", {"-a", "-c=x", "--go"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"-c=\"C:\\My Data\\cfg.fdb\" -a", {"-c=C:\\My Data\\cfg.fdb", "-a"}},
      {"\"unclosed quote", {"unclosed quote"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.words) << c.text;
}

TEST_F(StartupTest, ShortOptionGroups) {
  EXPECT_EQ(Parse({"-am", "-c=db1"}), PARSE_OK);
  EXPECT_FALSE(ServiceMode);
  EXPECT_TRUE(StartupSettings.Min);
  EXPECT_EQ(StartupSettings.ConfigName, "db1");

  ResetStartupSettings();
  // A flag letter may stand before a letter that takes a value: here a is applied first, then c
  // takes everything after the equals sign.
  EXPECT_EQ(Parse({"-ac=x"}), PARSE_OK);
  EXPECT_FALSE(ServiceMode);
  EXPECT_EQ(StartupSettings.ConfigName, "x");

  ResetStartupSettings();
  // Only the first equals sign separates option from value, so the user name keeps its own:
  // Sys=Dba.
  EXPECT_EQ(Parse({"-u=Sys=Dba", "-p=secret", "-r=ADMIN", "-l=/tmp/x.log"}), PARSE_OK);
  EXPECT_EQ(StartupSettings.UserName, "Sys=Dba");
  EXPECT_EQ(StartupSettings.Password, "secret");
  EXPECT_EQ(StartupSettings.Role, "ADMIN");
  EXPECT_EQ(StartupSettings.InitialLogFile, "/tmp/x.log");
}

TEST_F(StartupTest, ResultsOfSingleWords) {
  // Flags such as -a refuse a value, while -c refuses to stand without one, which is why -ca fails
  // too. Long names are matched in any letter case, with or without a leading slash or dashes. A
  // help letter at the end of a group, as in -amh, still gives PARSE_HELP.
  struct Case {
    const char* word;
    int result;
  } cases[] = {
      {"-a=1", PARSE_ERROR},
      {"-m=1", PARSE_ERROR},
      {"-c", PARSE_ERROR},
      {"-ca", PARSE_ERROR},
      {"-x", PARSE_ERROR},
      {"-", PARSE_OK},
      {"-t=File", PARSE_ERROR},
      {"-t=oracle", PARSE_OK},
      {"-t=File...", PARSE_OK},
      {"/?", PARSE_HELP},
      {"-?", PARSE_HELP},
      {"-h", PARSE_HELP},
      {"--help", PARSE_HELP},
      {"help", PARSE_HELP},
      {"/?anything", PARSE_HELP},
      {"--bogus", PARSE_ERROR},
      {"log_to_file=x", PARSE_ERROR},
      {"log_to_file=9", PARSE_OK},
      {"--log_to_window", PARSE_ERROR},
      {"dep", PARSE_ERROR},
      {"--log-file", PARSE_ERROR},
      {"pid-file", PARSE_ERROR},
      {"pid-file=/run/b.pid", PARSE_OK},
      {"install=x", PARSE_OK},
      {"GO", PARSE_OK},
      {"/Application", PARSE_OK},
      {"pd", PARSE_OK},
      {"version", PARSE_OK},
      {"-amh", PARSE_HELP},
      {"-ma=", PARSE_ERROR},
  };
  for (const auto& c : cases) {
    // Each word starts from fresh settings, so an accepted word can't influence the result of the
    // next.
    ResetStartupSettings();
    EXPECT_EQ(ParseOption(c.word), c.result) << c.word;
  }
}

TEST_F(StartupTest, LongOptionEffects) {
  // The option name ignores letter case but the value keeps it: /LOG-FILE=Mixed.Log stores
  // Mixed.Log.
  EXPECT_EQ(Parse({"go", "--install", "/auto", "min", "--log_to_file=9", "log_to_window=7", "/LOG-FILE=Mixed.Log"}),
            PARSE_OK);
  EXPECT_TRUE(StartupSettings.Go);
  EXPECT_TRUE(StartupSettings.Install);
  EXPECT_TRUE(StartupSettings.Auto);
  EXPECT_TRUE(StartupSettings.Min);
  EXPECT_EQ(StartupSettings.FileLevelOverride, 9);
  EXPECT_EQ(StartupSettings.WindowLevelOverride, 7);
  EXPECT_EQ(StartupSettings.InitialLogFile, "Mixed.Log");
  // There is no reset before this call, so it shows that debug replaces the file level 9 set above
  // with 7.
  EXPECT_EQ(Parse({"debug"}), PARSE_OK);
  EXPECT_EQ(StartupSettings.FileLevelOverride, 7);

  ResetStartupSettings();
  EXPECT_EQ(Parse({"-t=Interbase"}), PARSE_OK);
  EXPECT_EQ(StartupSettings.Kind, 0);
  // A later -t replaces the earlier one; the kind goes from 0 to 3 without a reset.
  EXPECT_EQ(Parse({"-t=FIREBIRD"}), PARSE_OK);
  EXPECT_EQ(StartupSettings.Kind, 3);
  EXPECT_EQ(Parse({"-t=odbc"}), PARSE_OK);
  EXPECT_EQ(StartupSettings.Kind, 2);
}

TEST_F(StartupTest, ValuesAreCutAtTheirLimits) {
  // Overlong values are shortened, not refused: parsing still returns PARSE_OK and keeps the first
  // 200, 100 and 1023 characters.
  std::string name = "-c=" + std::string(300, 'n');
  std::string user = "-u=" + std::string(150, 'u');
  std::string log = "--log-file=" + std::string(2000, 'l');
  EXPECT_EQ(Parse({name.c_str(), user.c_str(), log.c_str()}), PARSE_OK);
  EXPECT_EQ(StartupSettings.ConfigName, std::string(200, 'n'));
  EXPECT_EQ(StartupSettings.UserName, std::string(100, 'u'));
  EXPECT_EQ(StartupSettings.InitialLogFile, std::string(1023, 'l'));
}

TEST_F(StartupTest, TwentyDependenciesKeepWhatFitsInOrder) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(std::string(60, static_cast<char>('a' + i)) + std::to_string(i));
  // A name that no longer fits is dropped silently; the option still reports PARSE_OK.
  for (const auto& n : names) ASSERT_EQ(ParseOption(("dep=" + n).c_str()), PARSE_OK);
  // Each name takes 62 or 63 bytes with its terminator: 16 fit below 1,024 bytes with the list's end.
  size_t used = 0, fit = 0;
  for (const auto& n : names) {
    // The 2 covers the name's terminator plus the one ending the list, but only the name's own is
    // added to the running total, since the list ends once. After 16 names the total is 10 * 62 +
    // 6 * 63 = 998, and the next would need 64 more. Names never get shorter, so the ones that fit
    // are always the leading ones.
    if (used + n.size() + 2 < kDependencyListBytes) {
      used += n.size() + 1;
      ++fit;
    }
  }
  // Guards the test itself: if all the names fitted, the limit would not be exercised.
  ASSERT_LT(fit, names.size());
  EXPECT_EQ(StartupSettings.DependencyList, std::vector<std::string>(names.begin(), names.begin() + fit));
}

TEST_F(StartupTest, PasswordOffsetIsReported) {
  size_t at = 0;
  // The offset is where the value starts in the word: in -ap=pw the characters before it are -, a,
  // p and =, so it is 4.
  EXPECT_EQ(ParseOption("-ap=pw", &at), PARSE_OK);
  EXPECT_EQ(at, 4u);
  // A word without a password must overwrite the 4 left from the previous call with npos.
  EXPECT_EQ(ParseOption("-c=x", &at), PARSE_OK);
  EXPECT_EQ(at, std::string::npos);
}

TEST_F(StartupTest, UsageTextForms) {
  std::string full = UsageText(true);
  std::string help = UsageText(false);
  EXPECT_EQ(full, "Error: command-line error\n\n" + help);
  // The whole text, line by line as users read it: each option line begins with a tab, and a tab separates the
  // option from its description.
  const char* const lines[] = {
      "Usage: brenvald [options]",
      "Options are:",
      "\t-a, --application\trun as an application",
      "\t-m, --min\trun minimized",
      "\t-c=<cfg>\tconfiguration database name",
      "\t-t=<type>\tconfiguration type",
      "\t-u=<name>\tuser name",
      "\t-p=<password>\tpassword",
      "\t-r=<role>\trole",
      "",
      "\t--go\tstart replication automatically",
      "\t-l=<path\\and\\filename>,",
      "\t--log-file=<path\\and\\filename>\tuse filename as an initial log file",
      "\t--log_to_file=n\tset log level to n",
      "\t--log_to_window=n\twhere n=0..7",
      "",
      "\t/install\tinstall kandrel service",
      "\t/uninstall\tuninstall kandrel service",
      "\t/auto\t(used with install) make service start automatically",
      "\t/dep=<service name>\tservice is dependent on <service name>",
  };
  static_assert(sizeof lines / sizeof lines[0] == 20);
  std::string pinned;
  // The newline goes before each line except the first, so the expected text has no newline at its
  // end.
  for (const char* line : lines) pinned += std::string(pinned.empty() ? "" : "\n") + line;
  EXPECT_EQ(help, pinned);
  EXPECT_EQ(help.substr(0, 26), "Usage: brenvald [options]\n");
  EXPECT_NE(help.find("\n\t-a, --application\trun as an application\n"), std::string::npos);
  EXPECT_NE(help.find("\n\t-l=<path\\and\\filename>,\n\t--log-file=<path\\and\\filename>\tuse filename"),
            std::string::npos);
  EXPECT_NE(help.find("\t/dep=<service name>\tservice is dependent on <service name>"), std::string::npos);
}

// The registry completes only what the command line left open.
TEST_F(StartupTest, RegistryFillsWhatTheCommandLineLeftOpen) {
  TempDir dir;
  ScopedEnv hklm("YORVMIRROR_HKLM", dir.File("hklm.reg"));
  ScopedEnv pd("PROGRAMDATA", dir.Path());
  {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::LocalMachine, "Software\\Quillmarsh\\Kandrel", true, &key), 0);
    ASSERT_EQ(key.SetNumber("Type", 3), 0);
    ASSERT_EQ(key.SetText("DB", "/data/cfg.fdb"), 0);
    ASSERT_EQ(key.SetText("UserName", "REGUSER"), 0);
    std::string scrambled = ScramblePassword("masterkey");
    // The password is stored scrambled, yet the check below expects plain text, so loading has to
    // reverse it.
    ASSERT_EQ(key.SetBytes("Password", scrambled.data(), scrambled.size()), 0);
    ASSERT_EQ(key.SetText("UserRole", "REGROLE"), 0);
  }
  // User and type are given here and also in the registry, with different values; the command line
  // must win for both.
  ASSERT_EQ(Parse({"-u=a", "-t=Oracle"}), PARSE_OK);
  LoadStartupSettings();
  EXPECT_EQ(StartupSettings.Kind, 1);
  EXPECT_EQ(StartupSettings.ConfigName, "/data/cfg.fdb");
  EXPECT_EQ(StartupSettings.UserName, "a");
  EXPECT_EQ(StartupSettings.Password, "masterkey");
  EXPECT_EQ(StartupSettings.Role, "REGROLE");
  EXPECT_EQ(ProgramDataFolder, dir.Path() + "/Yorvmirror/");
  EXPECT_EQ(DefaultLogSettings.FileName, dir.Path() + "/Yorvmirror/Replicate.log");
}

TEST_F(StartupTest, RegistryValueLargerThanTheServersBufferIsNotRead) {
  TempDir dir;
  ScopedEnv hklm("YORVMIRROR_HKLM", dir.File("hklm.reg"));
  ScopedEnv pd("PROGRAMDATA", dir.Path());
  {
    platform::RegKey key;
    ASSERT_EQ(platform::RegKey::Open(platform::RegRoot::LocalMachine, "Software\\Quillmarsh\\Kandrel", true, &key), 0);
    // At 300 characters the value is skipped entirely, not cut as on the command line, and the
    // user name is still read.
    ASSERT_EQ(key.SetText("DB", std::string(300, 'd')), 0);
    ASSERT_EQ(key.SetText("UserName", "u"), 0);
  }
  LoadStartupSettings();
  EXPECT_EQ(StartupSettings.ConfigName, "");
  EXPECT_EQ(StartupSettings.UserName, "u");
}

TEST_F(StartupTest, MissingKeyLeavesSettingsAndLogNameKeepsAnAbsolutePath) {
  TempDir dir;
  // Nothing creates this file, so the registry key is missing when the settings are loaded.
  ScopedEnv hklm("YORVMIRROR_HKLM", dir.File("none.reg"));
  ScopedEnv pd("PROGRAMDATA", dir.Path());
  std::string log = "-l=" + dir.File("own.log");
  ASSERT_EQ(ParseOption(log.c_str()), PARSE_OK);
  LoadStartupSettings();
  EXPECT_EQ(StartupSettings.Kind, -1);
  EXPECT_EQ(StartupSettings.ConfigName, "");
  EXPECT_EQ(DefaultLogSettings.FileName, dir.File("own.log"));
  // The kind is still -1, meaning not chosen, after loading; Initialise is what turns it into the
  // default 0.
  EXPECT_EQ(Initialise(), 0);
  EXPECT_EQ(StartupSettings.Kind, 0);
}
