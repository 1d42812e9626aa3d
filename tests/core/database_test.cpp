// Database registration with its extra parameters, automatic table registration, and the configuration loader
// (ConfigInit, ConfigFinal, CheckVersion).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"

using namespace repl;
using namespace testsupport;

namespace {

// The fixture puts a recording database and a scripted reader in place of the Firebird ones, so
// ConfigInit and RegisterDatabase run against doubles a test can steer. The script works in both
// directions: it tells the reader what to do and collects the counts of what was done to it.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseScript(&script);
    // ExitCode and RunErrorFlag are global and a refused ConfigInit sets them, so a value left by
    // an earlier test could pass for this test's result.
    ExitCode = 0;
    RunErrorFlag = 0;
  }
  void TearDown() override {
    // ConfigFinal goes first: a reader that is still loaded is finalized and destroyed here and
    // counts that in the script, which must still be installed.
    ConfigFinal();
    UseScript(nullptr);
    ExitCode = 0;
    RunErrorFlag = 0;
  }
  // Runs a load and returns ConfigInit's result.
  int LoadWith(std::function<void(ScriptedConfiguration&)> load) {
    // The callback runs during ConfigInit, so its registrations belong to that load and are
    // dropped if the load fails. An empty callback gives a load that registers nothing.
    script.load = std::move(load);
    return ConfigInit(DB_FIREBIRD, "u", "", "p", "cfg");
  }

  // Members are destroyed in reverse order, so the script outlives the creators and the log
  // capture declared after it.
  ConfigScript script;
  ScopedCreator db_creator_{DB_FIREBIRD, &CreateRecordingDatabase};
  ScopedCreator config_creator_{DB_FIREBIRD, &CreateScriptedConfiguration};
  LogCapture log;
};

// Dialect is left out, which lets a test see the default. Both passwords contain "secret", so one
// search of the log covers the two of them.
TDatabase* Register(int32_t kind, uint32_t number = 1) {
  return RegisterDatabase({.Kind = kind,
                           .Number = number,
                           .ConnectionString = "conn",
                           .Name = "N",
                           .Priority = 3,
                           .KeepConnection = true,
                           .CharacterSet = "UTF8",
                           .DialUser = "du",
                           .DialPassword = "dial-secret",
                           .AdminUser = "au",
                           .AdminRole = "ar",
                           .AdminPassword = "admin-secret"});
}

struct RefusalCase {
  int32_t kind;
  std::string message;
};

TEST_F(DatabaseTest, UnavailableKindsAreRefused) {
  // A null creator makes a known kind answer "is not supported", unlike 7 and -1, which have no
  // name to report. The cast picks the database form of ScopedCreator over the configuration form,
  // which a bare nullptr could not do.
  ScopedCreator interbase(DB_INTERBASE, static_cast<DatabaseCreator>(nullptr));
  ScopedCreator oracle(DB_ORACLE, &CreateMissingClientDatabase);
  const RefusalCase cases[] = {
      {7, "Unsupported database type (7)"},
      {-1, "Unsupported database type (-1)"},
      {DB_INTERBASE, "Interbase is not supported"},
      {DB_ORACLE, "Oracle client is not installed"},
  };
  for (const RefusalCase& c : cases) {
    try {
      Register(c.kind);
      // This records the failure without leaving the loop, so the remaining kinds are still tried.
      ADD_FAILURE() << c.message;
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "RegDB");
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // A refused registration must not leave a half-made entry in the list.
  EXPECT_TRUE(Databases().empty());
}

TEST_F(DatabaseTest, SettingsAreCopiedAndPasswordsNeverLogged) {
  ASSERT_EQ(LoadWith([](ScriptedConfiguration&) { Register(DB_FIREBIRD, 4); }), 0);
  TDatabase* db = FindDatabase(4);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->Dialect, 3u);  // 0 keeps the default
  EXPECT_EQ(db->Priority, 3u);
  EXPECT_TRUE(db->KeepConnection);
  EXPECT_EQ(db->AdminPassword, "admin-secret");
  EXPECT_EQ(db->DialPassword, "dial-secret");
  EXPECT_TRUE(log.Contains("Keep Connection = yes"));
  EXPECT_FALSE(log.Contains("secret"));
  EXPECT_FALSE(log.Contains("Dialect ="));
}

TEST_F(DatabaseTest, TheNewestDatabaseOfANumberIsFound) {
  ASSERT_EQ(LoadWith([](ScriptedConfiguration&) {
              // The first database has the name "N" and dialect 3, so "Second" and 1 below can
              // only come from the later registration with the same number.
              Register(DB_FIREBIRD, 1);
              RegisterDatabase(
                  {.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "c2", .Name = "Second", .Dialect = 1});
            }),
            0);
  EXPECT_EQ(FindDatabase(1)->Name, "Second");
  EXPECT_EQ(FindDatabase(1)->Dialect, 1u);
  EXPECT_EQ(FindDatabase(2), nullptr);
}

TEST_F(DatabaseTest, ExtraParametersBecomeSetParamCalls) {
  // The text mixes CRLF, LF and an empty line. "B=x=y" must split at its first '=', giving B the
  // value "x=y", and the final "C" has no '=' and yields no parameter.
  const std::string text = "A=1\r\nB=x=y\n\nKey size=8\r\nC";
  // The text arrives in pieces of this size, and the result must not depend on where they end.
  // With 3 the first piece is "A=1" and the line end follows in the next; with 7 it is
  // "A=1\r\nB=", which parts B from its value.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, kMoreParamsBuffer}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    // The previous round's reader has to be gone before its script is overwritten. The assignment
    // keeps the object's address, so the script installed in SetUp stays the current one.
    ConfigFinal();
    script = ConfigScript();
    script.more_params_piece = piece;
    log.Clear();
    ASSERT_EQ(LoadWith([&](ScriptedConfiguration& c) {
                c.SetMoreParams(text);
                Register(DB_FIREBIRD, 1);
                c.SetMoreParams("");
                Register(DB_FIREBIRD, 2);
              }),
              0);
    auto* db = dynamic_cast<RecordingDatabase*>(FindDatabase(1));
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(db->Params, (std::vector<P>{{"A", "1"}, {"B", "x=y"}, {"Key size", "8"}}));
    // The second database was registered after the text was emptied, so nothing of the first one's
    // parameters may carry over.
    EXPECT_TRUE(dynamic_cast<RecordingDatabase*>(FindDatabase(2))->Params.empty());
    // A reaches the database and is also reported as unknown, once per load, while "Key size" is
    // recognized and gives no warning.
    EXPECT_EQ(log.Count("Warning: Parameter unknown (A). Ignored."), 1);
    EXPECT_FALSE(log.Contains("Parameter unknown (Key size)"));
  }
}

struct LongParamCase {
  std::string text;
  bool refused;
  std::string message_start;
};

TEST_F(DatabaseTest, OverlongParameterNamesAndValuesAreRefused) {
  // The cases sit on both sides of each limit: a name may have 99 characters and a value 999, and
  // one more is refused.
  const LongParamCase cases[] = {
      {std::string(99, 'n') + "=v", false, ""},
      {std::string(100, 'n') + "=v", true, "Error reading additional DB params - too long param name (\"nnn"},
      {"n=" + std::string(999, 'v'), false, ""},
      {"n=" + std::string(1000, 'v'), true, "Error reading additional DB params - too long param value (\"vvv"},
  };
  for (const LongParamCase& c : cases) {
    SCOPED_TRACE(c.text.size());
    ConfigFinal();
    log.Clear();
    // The reader catches the registration error and ends the load with 2, as a real reader does.
    int r = LoadWith([&](ScriptedConfiguration& cfg) {
      cfg.SetMoreParams(c.text);
      Register(DB_FIREBIRD, 1);
    });
    EXPECT_EQ(r, c.refused ? 2 : 0);
    if (c.refused) {
      EXPECT_TRUE(log.Contains(c.message_start)) << log.All();
    }
    // Comparing with the flag also checks that an accepted length logs no such error.
    EXPECT_EQ(log.Contains("Error reading additional DB params"), c.refused);
  }
}

TEST_F(DatabaseTest, AutomaticRegistrationTakesTheTargetsKeyAndColumns) {
  ASSERT_EQ(LoadWith([](ScriptedConfiguration&) {
              Register(DB_FIREBIRD, 1);
              Register(DB_FIREBIRD, 2);
              RegisterPair({.SchemaNo = 1, .SourceDbNo = 1, .TargetDbNo = 2, .Name = "P"});
            }),
            0);
  auto* target = dynamic_cast<RecordingDatabase*>(FindDatabase(2));
  // Key columns come back in order with the repeated K1 dropped, so KeyCount is 2 and not 3.
  target->Keys["S.T"] = {"K1", "K2", "K1"};
  // Data columns are the table's columns without its keys: K1, A, K2, B leaves A and B.
  target->Columns["S.T"] = {"K1", "A", "K2", "B"};
  REPLINFO* pair = FindPair(1, 2);
  TRelation* r = target->AutoRegisterRelation(*pair, "S", "T");
  EXPECT_TRUE(r->Valid);
  EXPECT_EQ(r->Number, -1);
  EXPECT_EQ(r->KeySourceNames, (std::vector<std::string>{"K1", "K2"}));
  EXPECT_EQ(r->KeyCount, 2);
  EXPECT_EQ(r->DataTargetNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(r->DataCount, 2);
  // No key is scripted for this table. The call still returns a relation, marked invalid, so
  // callers have to look at Valid and not for null.
  TRelation* missing = target->AutoRegisterRelation(*pair, "S", "NOKEY");
  EXPECT_FALSE(missing->Valid);
}

struct InitCase {
  int32_t kind;
  std::string name;
  int result;
  uint32_t exit_code;
  std::string message;
};

TEST_F(DatabaseTest, ConfigInitRefusesWhatItCannotLoad) {
  // Without a creator these three kinds are refused by name, whereas 9 has no name and is reported
  // as a number. The empty name is refused although Firebird has a creator, and with its own exit
  // code.
  ScopedCreator interbase(DB_INTERBASE, static_cast<ConfigurationCreator>(nullptr));
  ScopedCreator odbc(DB_ODBC, static_cast<ConfigurationCreator>(nullptr));
  ScopedCreator file(DB_FILE, static_cast<ConfigurationCreator>(nullptr));
  const InitCase cases[] = {
      {DB_FIREBIRD, "", 2, EXIT_NO_CONFIG_NAME, "Error: Configuration name is not set"},
      {DB_ODBC, "cfg", 2, EXIT_BAD_CONFIG_KIND, "Error: Wrong or unsupported config type (ODBC)"},
      {DB_FILE, "cfg", 2, EXIT_BAD_CONFIG_KIND, "Error: Wrong or unsupported config type (File...)"},
      {DB_INTERBASE, "cfg", 2, EXIT_BAD_CONFIG_KIND, "Error: Wrong or unsupported config type (Interbase)"},
      {9, "cfg", 2, EXIT_BAD_CONFIG_KIND, "Error: Wrong or unsupported config type (9)"},
  };
  for (const InitCase& c : cases) {
    // Both globals are cleared in every round, or the first refusal would satisfy the checks of
    // the later ones.
    ExitCode = 0;
    RunErrorFlag = 0;
    log.Clear();
    EXPECT_EQ(ConfigInit(c.kind, "u", "", "p", c.name), c.result);
    EXPECT_EQ(ExitCode.load(), c.exit_code);
    EXPECT_NE(RunErrorFlag.load(), 0);
    EXPECT_TRUE(log.Contains(c.message)) << c.message;
    // A missing name says what gives one.
    if (c.name.empty()) {
      EXPECT_TRUE(log.Contains("then SET AS DEFAULT, as root), or give -c=<connection>"));
    }
  }
  // A creator that reports its client missing, and one that fails otherwise.
  UseScript(nullptr);
  EXPECT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "p", "cfg"), 2);
  EXPECT_TRUE(log.Contains("Error: Error initializing configuration of type Firebird"));
  {
    // A creator that throws an int is taken as a missing client. The inner scope limits this
    // replacement to the one call.
    ScopedCreator missing(DB_FIREBIRD, static_cast<ConfigurationCreator>([]() -> TConfiguration* { throw 3; }));
    EXPECT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "p", "cfg"), 2);
    EXPECT_TRUE(log.Contains("Error: Firebird client is not installed"));
  }
  EXPECT_EQ(CurrentConfiguration(), nullptr);
}

TEST_F(DatabaseTest, AFailedLoadLeavesNothingBehind) {
  // The reader reports failure although the load has registered databases, a pair and a schedule
  // item, so the clean-up has something of each sort to remove.
  script.init_result = 1;
  DefaultLogSettings.WindowLevel = 2;
  int r = LoadWith([](ScriptedConfiguration&) {
    Register(DB_FIREBIRD, 1);
    Register(DB_FIREBIRD, 2);
    RegisterPair({.SchemaNo = 1, .SourceDbNo = 1, .TargetDbNo = 2, .Name = "P"});
    RegisterScheduleItem(1, 60, "", "");
  });
  EXPECT_EQ(r, 1);
  EXPECT_NE(RunErrorFlag.load(), 0);
  EXPECT_TRUE(Pairs().empty());
  EXPECT_TRUE(Databases().empty());
  EXPECT_TRUE(ScheduleItems().empty());
  EXPECT_EQ(CurrentConfiguration(), nullptr);
  // The reader of a failed load is finalized and destroyed exactly once.
  EXPECT_EQ(script.finals, 1);
  EXPECT_EQ(script.destroyed, 1);
  EXPECT_TRUE(log.Contains("Config finalized. Switch to default log"));
}

TEST_F(DatabaseTest, EveryLoadGetsAFreshReader) {
  ASSERT_EQ(LoadWith(nullptr), 0);
  // The empty second argument leaves the two slashes side by side, and the password is not part of
  // this string.
  EXPECT_EQ(script.init_args, "u//cfg");
  ConfigFinal();
  ASSERT_EQ(LoadWith(nullptr), 0);
  EXPECT_EQ(script.inits, 2);
  // Two readers were made, but the second is still loaded here, so just the first has been
  // destroyed.
  EXPECT_EQ(script.destroyed, 1);
  EXPECT_FALSE(log.Contains("\"p\""));
}

TEST_F(DatabaseTest, OnlyVersion41IsAccepted) {
  EXPECT_NO_THROW(CheckVersion(41));
  // The direct neighbours 40 and 42 show that the check is for equality and not for a minimum or
  // maximum.
  for (int version : {40, 42, 0}) {
    try {
      CheckVersion(version);
      ADD_FAILURE() << version;
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "CheckVersion");
      EXPECT_EQ(e.Message(), "Wrong version of configuration (" + std::to_string(version) + ") expected 41");
    }
  }
}

}  // namespace
