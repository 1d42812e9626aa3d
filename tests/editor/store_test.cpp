// The editor's configuration stores over real configuration databases: the Firebird-family stores over
// embedded databases made by sql/Config.sql through the store's own script runner (the runner's line rules,
// creating, opening, clearing and upgrading, the signal reaching another process, and the server's
// configuration reader loading what only this store wrote), run over the Firebird store and over the
// InterBase store (a dialect-1 database reached through the stand-in client); the entity round trips and
// look-up messages run over the Oracle store as well (a stand-in server folder made by sql/OraConfig.sql).
#include "editor/fib_store.h"
#include "editor/ib_store.h"
#include "editor/ora_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/control.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/mail.h"
#include "core/model.h"
#include "core/scramble.h"
#include "core/scheduler.h"
#include "drivers/fib/fb_client.h"
#include "editor/creators.h"
#include "editor/databases.h"
#include "editor/records.h"
#include "editor/state.h"
#include "tests/drivers/fib/ib_capture.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/driver_registration.h"
#include "tests/support/fb_session.h"
#include "tests/support/file_fault.h"
#include "tests/support/firebird_root.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"
#include "tests/editor/ora_session.h"

namespace {

using namespace testsupport;
using editor::TFBConfiguration;
using editor::TFIBConfiguration;

// Chosen before the fixture's set-up runs, because the kind decides which client is bound, which
// creators are registered, which store class NewStore builds and which dialect the reading
// sessions use.
enum class StoreKind { kFirebird, kInterBase };

// Gives each run of a parameterized test a readable suffix instead of an index, so a failure says
// which store it came from.
std::string KindName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kFirebird ? "Firebird" : "InterBase";
}

// Every test of this program runs with the private SuperClassic root, set before anything attaches, so that the
// signal test can share its configuration database with a child process, and with the stand-in Oracle client.
class FirebirdRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    UseFirebirdRootInProcess();
    oratest::UseOracleStandIn();
  }
};
// The object is registered while the program's static data is initialized, before main runs the
// tests. GoogleTest takes ownership of it, so nothing here deletes it.
const ::testing::Environment* const kRootEnvironment = ::testing::AddGlobalTestEnvironment(new FirebirdRootEnvironment);

// Turns the outcome of an action into one string. Tests that care about the exact text compare
// with it; tests that need just some refusal check that the result differs from "(nothing
// raised)". An exception of another type is not caught here and fails the test.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const repl::ReplException& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// A store whose script statements are recorded instead of executed.
class RecordingStore : public TFBConfiguration {
 public:
  // Replacing this one step leaves the splitting done by RunScript intact, so the statements can
  // be checked as text without any database attached.
  void ExecuteStatement(const char* sql) override { statements.emplace_back(sql); }
  std::vector<std::string> statements;
};

// Holds the process-wide settings a store depends on, the script folder and the table of database
// creators, and puts them back after each test. The helpers below separate the store under test
// from the sessions that check it: NewStore, Created and Opened give stores, while Query reads
// through its own attachment and so sees what was really committed.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repl::LoadFBClient();
    if (kind_ == StoreKind::kInterBase) {
      ASSERT_TRUE(BindIBClient());
      editor::DatabaseCreators[editor::DBMS_INTERBASE] = editor::CreateIBDatabase;
    }
    saved_root_ = editor::RootDirectory;
    // CreateDatabase, RunDropScript and Upgrade take their scripts from this folder. The tests
    // with a broken script work by pointing the same variable at a folder of their own. The
    // trailing slash belongs to the value, since file names are added directly behind it.
    editor::RootDirectory = SourcePath("sql/");
    editor::DatabaseCreators[editor::DBMS_FIREBIRD] = editor::CreateFBDatabase;
    editor::DatabaseCreators[editor::DBMS_ODBC] = editor::CreateODBCDatabase;
    editor::DatabaseCreators[editor::DBMS_FILE] = editor::CreateFileDatabase;
    path_ = dir_.File("config.fdb");
  }
  void TearDown() override {
    editor::RootDirectory = saved_root_;
    // Clears the whole table, whichever kind was registered, so an InterBase creator from one run
    // is not left for a following Firebird run. Each SetUp registers what it needs again.
    for (auto& creator : editor::DatabaseCreators) creator = nullptr;
  }

  // A store of the kind under test, not attached.
  std::unique_ptr<TFIBConfiguration> NewStore() const {
    if (kind_ == StoreKind::kInterBase) return std::make_unique<editor::TIBConfiguration>();
    return std::make_unique<TFBConfiguration>();
  }
  // The dialect of the kind's configuration databases.
  int Dialect() const { return kind_ == StoreKind::kInterBase ? 1 : 3; }
  // A new configuration made by the store itself.
  std::unique_ptr<TFIBConfiguration> Created() {
    // The failure is recorded with the engine's message and then raised again, because the callers
    // use the returned store at once and there is none to return.
    auto store = NewStore();
    try {
      store->CreateDatabase("SYSDBA", "", "", path_.c_str());
    } catch (const repl::ReplException& e) {
      ADD_FAILURE() << "create: " << e.Message();
      throw;
    }
    return store;
  }
  std::unique_ptr<TFIBConfiguration> Opened() {
    // A fresh object, so versions, dialect or keywords remembered by the store that made the
    // database cannot hide a fault in reading them from the file.
    auto store = NewStore();
    store->Attach("SYSDBA", "", "", path_.c_str());
    return store;
  }
  // A value read through an attachment of its own, as the server or another editor would see it.
  std::string Query(const std::string& sql) {
    FbSession db(path_, Dialect(), false);
    // The select is used as a scalar subquery over RDB$DATABASE, which has exactly one row. It
    // must therefore have one column and give at most one row. The cast turns counts and numbers
    // into text, so "SELECT COUNT(*) ..." comes back as "0" or "1", and no row or a NULL becomes
    // "<null>".
    auto rows = db.Query("SELECT CAST((" + sql + ") AS VARCHAR(1000)) FROM RDB$DATABASE");
    if (rows.empty() || !rows[0][0]) return "<null>";
    return *rows[0][0];
  }
  // Runs store operations in one command transaction, as every editing command does.
  void Command(TFIBConfiguration& store, const std::function<void()>& work) {
    // Work that raises is rolled back and the error passed on, so Message can wrap a whole Command
    // and read its text. The final rollback also follows a successful commit; both ways out leave
    // the store without the work's transaction, and the next Command can start its own.
    store.StartTransaction();
    try {
      work();
      store.Commit();
    } catch (...) {
      store.Rollback();
      throw;
    }
    store.Rollback();
  }

  // Tests written with TEST_F keep this default and run over the Firebird store. The parameterized
  // fixtures overwrite it before they call the base set-up.
  StoreKind kind_ = StoreKind::kFirebird;
  TempDir dir_;
  // The file that NewStore's callers and Query share. A test may point it at another file, and all
  // helpers follow, as the interrupted upgrade test does for each of its rounds.
  std::string path_;
  std::string saved_root_;
};

// The tests that hold for every store of the family, run over each.
class StoreKindTest : public StoreTest, public ::testing::WithParamInterface<StoreKind> {
 protected:
  void SetUp() override {
    // Has to come before the base set-up, which reads the kind to decide whether to bind the
    // InterBase client and register its creator.
    kind_ = GetParam();
    StoreTest::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Stores, StoreKindTest, ::testing::Values(StoreKind::kFirebird, StoreKind::kInterBase),
                         KindName);

// ---- the script runner ----------------------------------------------------------------------------------------

TEST_F(StoreTest, ScriptLinesFollowTheRunnersRules) {
  const std::string script = dir_.File("rules.sql");
  // The rules can be read off the expected list. The line that starts with a comment is dropped
  // with its terminator, and so are the line holding just ")" and the blank ones; the indented "
  // )" and the indented comment stay. The first ^ ends a statement even inside quotes, so "VALUES
  // ('a^b')^" is cut after 'a and the rest of that line is ignored, like "trailing words". The
  // last CREATE has no ^ and is never executed.
  WriteFile(script,
            "SET TERM ^ ;\n"
            "/* CREATE TABLE DROPPED_WHOLE (A INTEGER)^\n"
            "CREATE TABLE T1 (\n"
            "  A INTEGER\n"
            ")\n"
            " )^\n"
            "\n"
            "   \n"
            "INSERT INTO T1 VALUES ('a^b')^\n"
            "  /* indented: kept */ SELECT 1 FROM RDB$DATABASE^ trailing words\n"
            "set term ; ^\n"
            "CREATE TABLE NEVER_RUN (A INTEGER)\n");
  RecordingStore store;
  store.RunScript(script.c_str());
  EXPECT_EQ(store.statements,
            (std::vector<std::string>{"CREATE TABLE T1 (\n  A INTEGER\n )", "INSERT INTO T1 VALUES ('a",
                                      "  /* indented: kept */ SELECT 1 FROM RDB$DATABASE"}));
}

TEST_F(StoreTest, AStatementLongerThanTheBufferIsRefusedWithItsLine) {
  const std::string script = dir_.File("long.sql");
  std::string text = "SET TERM ^ ;\nSELECT 1 FROM RDB$DATABASE^\nINSERT INTO T VALUES ('";
  text += std::string(70000, 'x');
  text += "')^\nSELECT 2 FROM RDB$DATABASE^\n";
  WriteFile(script, text);
  RecordingStore store;
  EXPECT_EQ(Message([&] { store.RunScript(script.c_str()); }),
            "Statement at line 3 of script " + script + " is longer than 65535 bytes");
  // The statement before the long one has already been executed when the error comes, and the one
  // behind it is not reached. A script is therefore not checked as a whole before its first
  // statement runs.
  EXPECT_EQ(store.statements, (std::vector<std::string>{"SELECT 1 FROM RDB$DATABASE"}));
}

TEST_F(StoreTest, AMissingScriptNamesItsFileAndErrorAndWhereScriptsAreLookedFor) {
  RecordingStore store;
  const std::string missing = dir_.File("none.sql");
  // The variable is set to a known folder because its value is part of the message. Error number 2
  // is ENOENT, and this is the case that gets the extra advice about where scripts are looked for.
  testsupport::ScopedEnv scripts("YORVMIRROR_SCRIPTS", dir_.Path());
  EXPECT_EQ(Message([&] { store.RunScript(missing.c_str()); }),
            "cannot open script file " + missing +
                ", error number 2\nThe configuration scripts are looked for beside the program, then in " +
                dir_.Path() + "/; set YORVMIRROR_SCRIPTS to the folder that holds them");
}

// The script is read through the file layer, so that what it answers is what the DBA is told; nothing of a
// script that could not be read whole is run.
TEST_F(StoreTest, AScriptTheFileLayerCannotReadIsRefusedWithItsErrorAndRunsNothing) {
  const std::string script = dir_.File("faulty.sql");
  WriteFile(script, "SET TERM ^ ;\nSELECT 1 FROM RDB$DATABASE^\n");
  // One row for each file operation that can fail. The error number is injected and must come back
  // unchanged in the message.
  struct Case {
    const char* name;
    platform::FileOp op;
    std::string path;  // empty for an operation on the open descriptor
    int error;
  };
  const Case cases[] = {
      {"open refused", platform::FileOp::Open, script, EACCES},
      {"read fails", platform::FileOp::Read, "", EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    std::string message;
    {
      // The fault lives just as long as this block, so the later checks and the removal of the
      // folder use the file system undisturbed. Counting the hits proves that the runner really
      // went through the faulted operation; without that, a message raised for another reason
      // could pass.
      testsupport::ScopedFileFault fault(c.op, c.path, c.error);
      message = Message([&] { store.RunScript(script.c_str()); });
      EXPECT_GE(fault.Hits(), 1);
    }
    // The text ends after the number: a script that exists but cannot be read does not get the
    // advice on script folders that a file not found gets.
    EXPECT_EQ(message, "cannot open script file " + script + ", error number " + std::to_string(c.error));
    // The first SELECT in the script is valid, so an empty list shows that reading finishes before
    // execution begins.
    EXPECT_TRUE(store.statements.empty());
  }
}

// ---- create, open, version, clear, upgrade --------------------------------------------------------------------

TEST_F(StoreTest, CreateBuildsVersion41AndOpenLearnsTheDialect) {
  {
    auto store = Created();
    EXPECT_EQ(store->GetVersion(), 41);
    // Version, dialect 3 and the character set NONE, then the user.
    EXPECT_EQ(store->LastParameterBlock(), std::string("\x01\x3f\x01\x03\x44\x04NONE\x1c\x06SYSDBA", 18));
    // The creating store lets go of the file before a second one opens it, so the values checked
    // below come from the database and not from shared state.
    store->Finalize();
    EXPECT_FALSE(store->Attached());
  }
  auto store = Opened();
  EXPECT_EQ(store->Dialect(), 3);
  EXPECT_EQ(store->GetVersion(), 41);
  EXPECT_FALSE(store->InTransaction());
  // The length is one version byte plus a tag, a count and the six letters of SYSDBA: 1 + 1 + 1 +
  // 6 = 9. No dialect is sent on opening, and yet Dialect() answers 3, so it was taken from the
  // database itself.
  EXPECT_EQ(store->LastParameterBlock(), std::string("\x01\x1c\x06SYSDBA", 9));
}

// Dropping acts on the attached database, so the store has to be open when this is called.
// Afterwards it is detached and the file itself is gone, not just emptied.
TEST_P(StoreKindTest, DropRemovesTheDatabaseFile) {
  auto store = Created();
  store->DropDatabase();
  EXPECT_FALSE(store->Attached());
  EXPECT_FALSE(FileExists(path_));
}

TEST_P(StoreKindTest, TooManyKeywordsLeaveTheCacheUnloadedSoTheNextTestReadsAgain) {
  Created()->Finalize();
  // A separate session fills and later empties the table, so the store under test learns of the
  // rows by reading them. The 6,000 words have 8 letters plus 1 to 4 digits, together 70,890
  // characters, which is over the limit even before any bytes between entries.
  auto db = std::make_unique<FbSession>(path_, Dialect(), false);
  // 65,000 bytes of entries do not hold 6,000 words of ten letters and more.
  ExecuteSql(*db,
             "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 6000) DO BEGIN "
             "INSERT INTO REPL$KEYWORDS (DBMS, WORD) VALUES (2, 'LONGWORD' || :I); I = I + 1; END END");
  auto store = Opened();
  EXPECT_EQ(Message([&] { Command(*store, [&] { store->IsKeyword("SELECT", editor::DBMS_FIREBIRD); }); }),
            "BUGCHECK: Too many keywords");
  // Takes the added words away again. If the failed load had marked the cache as loaded, the next
  // look-up would answer from an empty or partial list and POST_EVENT would not be found. That
  // word is found although no row with DBMS 2 is left, so it does not depend on those rows.
  ExecuteSql(*db, "DELETE FROM REPL$KEYWORDS WHERE DBMS = 2");
  db.reset();
  bool reserved = false;
  Command(*store, [&] { reserved = store->IsKeyword("POST_EVENT", editor::DBMS_FIREBIRD); });
  EXPECT_TRUE(reserved);
}

TEST_P(StoreKindTest, ConnectionTextsLongerThanTheirCountAreRefusedNotCut) {
  auto owned = NewStore();
  TFIBConfiguration& store = *owned;
  // The connection parameters carry each text behind a one-byte count, as the parameter blocks
  // checked above show, so 255 is the longest that fits. The user name is well beyond it and the
  // password, at 256, is the first length that does not fit.
  const std::string user(300, 'u');
  EXPECT_EQ(Message([&] { store.Attach(user.c_str(), "", "", path_.c_str()); }),
            "Too long user name (at most 255 characters)");
  const std::string password(256, 'p');
  EXPECT_EQ(Message([&] { store.CreateDatabase("SYSDBA", "", password.c_str(), path_.c_str()); }),
            "Too long password (at most 255 characters)");
  // Both refusals have to come before the client is called: nothing is attached and the refused
  // create has left no file behind.
  EXPECT_FALSE(store.Attached());
  EXPECT_FALSE(FileExists(path_));
}

TEST_P(StoreKindTest, ADatabaseWithoutConfigurationTablesIsVersionZero) {
  // The session creates an empty database and is closed before the store opens it. Version 0 thus
  // means "a database, but no configuration in it", which is an answer and not an error, and the
  // failed look for the version table must not leave a transaction open.
  auto db = std::make_unique<FbSession>(path_, Dialect(), true);
  db.reset();
  auto store = Opened();
  EXPECT_EQ(store->GetVersion(), 0);
  EXPECT_FALSE(store->InTransaction());
}

TEST_P(StoreKindTest, AFailedCreateRemovesTheHalfMadeFileSoTheNextCreateWorks) {
  TempDir broken;
  // The first statement succeeds and the second is refused, so the create fails when the file
  // exists and already holds a table. Removing the file is what lets the second create use the
  // same path.
  WriteFile(broken.File("Config.sql"), "SET TERM ^ ;\nCREATE TABLE REPL$CONFIG (VERSION INTEGER)^\nNOT SQL AT ALL^\n");
  editor::RootDirectory = broken.Path() + "/";
  {
    auto owned = NewStore();
    TFIBConfiguration& store = *owned;
    EXPECT_NE(Message([&] { store.CreateDatabase("SYSDBA", "", "", path_.c_str()); }), "(nothing raised)");
    EXPECT_FALSE(store.Attached());
  }
  EXPECT_FALSE(FileExists(path_));
  // Set back by hand here because the second create in this same test needs the real Config.sql;
  // the fixture would do so only at the end.
  editor::RootDirectory = SourcePath("sql/");
  auto store = Created();
  EXPECT_EQ(store->GetVersion(), 41);
}

TEST_P(StoreKindTest, ClearSilentlyOnAHalfBuiltDatabaseDropsWhatIsThere) {
  auto db = std::make_unique<FbSession>(path_, Dialect(), true);
  // Two objects of a configuration without the rest stand for a create that stopped early. The
  // drop script then meets many names that do not exist, and in silent mode it has to go on past
  // them until it reaches these two.
  ExecuteSql(*db, "CREATE TABLE REPL$CONFIG (VERSION INTEGER)");
  ExecuteSql(*db, "CREATE GENERATOR REPL$GEN");
  db.reset();
  auto store = Opened();
  store->RunDropScript(true);
  // Tolerance is a state of the store, switched on for the silent run and off again at its end.
  // Version 0 shows that the table is gone, and the generator count shows that the run did not
  // stop at the first object it could not find.
  EXPECT_FALSE(store->DropMode);
  EXPECT_EQ(store->GetVersion(), 0);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME STARTING 'REPL$'"), "0");
  // Without SILENTLY the first DROP of something that is not there ends the script.
  EXPECT_NE(Message([&] { store->RunDropScript(false); }).find("REPL$NOTIFY"), std::string::npos);
  EXPECT_FALSE(store->InTransaction());
}

TEST_P(StoreKindTest, ClearSilentlyStillStopsOnAnObjectThatCannotGo) {
  Created()->Finalize();
  // Another procedure calls the notification procedure, so the engine refuses to drop it: that refusal is no
  // "not there" answer and must stop the script, silently or not.
  auto db = std::make_unique<FbSession>(path_, Dialect(), false);
  ExecuteSql(*db, "CREATE PROCEDURE P_USER AS BEGIN EXECUTE PROCEDURE REPL$NOTIFY(7); END");
  db.reset();
  auto store = Opened();
  const std::string message = Message([&] { store->RunDropScript(true); });
  EXPECT_FALSE(store->DropMode);
  EXPECT_FALSE(store->InTransaction());
  // The error must name the object that could not be dropped, even in silent mode. The two counts
  // that follow show where the script stopped: the procedure is still there, and REPL$CONFIG was
  // not reached. Tolerance covers absence and not refusal.
  EXPECT_NE(message.find("REPL$NOTIFY"), std::string::npos) << message;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'REPL$NOTIFY'"), "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'REPL$CONFIG'"), "1");
}

TEST_P(StoreKindTest, DropModeToleratesOnlyObjectsThatAreNotThere) {
  auto store = Created();
  const std::string script = dir_.File("system.sql");
  // The first is not there and passes; the engine refuses the second for another reason, which ends the script.
  WriteFile(script, "SET TERM ^ ;\nDROP GENERATOR NOT_THERE^\nDROP GENERATOR RDB$SECURITY_CLASS^\n");
  // Set directly, to try the tolerance on a script with one drop of each sort. The message has to
  // come from the second statement; if the first had ended the script, the name NOT_THERE would be
  // in the text instead.
  store->DropMode = true;
  const std::string message = Message([&] { store->RunScript(script.c_str()); });
  EXPECT_NE(message.find("Cannot delete system generator RDB$SECURITY_CLASS"), std::string::npos) << message;
  EXPECT_EQ(message.find("NOT_THERE"), std::string::npos) << message;
  EXPECT_FALSE(store->InTransaction());
}

TEST_P(StoreKindTest, AScriptAfterClearSilentlyDoesNotInheritTheDropTolerance) {
  auto store = Created();
  // After this run REPL$NOTIFY no longer exists, so the script below asks for just the sort of
  // drop that was tolerated a moment ago. It must now raise an error, because the tolerance ended
  // with the drop script.
  store->RunDropScript(true);
  const std::string script = dir_.File("drop.sql");
  WriteFile(script, "SET TERM ^ ;\nDROP PROCEDURE REPL$NOTIFY^\n");
  EXPECT_NE(Message([&] { store->RunScript(script.c_str()); }), "(nothing raised)");
}

TEST_P(StoreKindTest, UpgradeBringsVersion40To41AndTheServerAcceptsIt) {
  auto db = std::make_unique<FbSession>(path_, Dialect(), true);
  // Builds a version 40 configuration with its rows from a test script. Those rows include one key
  // field and one data field whose table no longer exists, which is why the upgrade reports one of
  // each.
  RunSqlScript(*db, SourcePath("tests/sql/Config40.sql"));
  db.reset();
  {
    auto store = Opened();
    EXPECT_EQ(store->GetVersion(), 40);
    store->DropMode = true;  // left set by an earlier CLEAR SILENTLY: the upgrade must not tolerate its drops
    testing::internal::CaptureStdout();
    store->Upgrade();
    // The field rows of a table removed long ago go, and the DBA is told.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Removed what belonged to no schema, target or table any more (never replicated): 1 key field, 1 data "
              "field\n");
    EXPECT_FALSE(store->DropMode);
    EXPECT_EQ(store->GetVersion(), 41);
    // A second upgrade is no error. It prints a notice and does nothing, so running the command
    // twice does no harm.
    testing::internal::CaptureStdout();
    store->Upgrade();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "This configuration already is up-to-date. No need to upgrade\n");
    store->Finalize();
  }
  // Loads the upgraded file with the server's own reader, where 0 means success. The store was
  // finalized first. The server keeps its configuration and databases in process-wide state, so
  // both are released here before another test loads its own.
  EXPECT_EQ(repl::ConfigInit(kind_ == StoreKind::kInterBase ? repl::DB_INTERBASE : repl::DB_FIREBIRD, "SYSDBA", "", "", path_), 0);
  repl::ConfigFinal();
  repl::FreeDatabases();
}

// An upgrade that stopped after one of its statements (each is committed on its own) can be run again: the next
// run passes over what the stopped one already did and ends at version 41 with the data kept. Until the end the
// configuration says version 40.
TEST_P(StoreKindTest, AnUpgradeThatStoppedHalfWayCanBeRunAgain) {
  const std::string script = ReadFile(SourcePath("sql/from40.sql"));
  std::vector<size_t> ends;
  // Collects the offset just behind each "^" that ends a line, so ends[n] is the length of the
  // script up to and including statement n + 1. The search goes on from at + 2 to step over the
  // terminator it has just found.
  for (size_t at = script.find("^\n"); at != std::string::npos; at = script.find("^\n", at + 2)) ends.push_back(at + 2);
  ASSERT_GT(ends.size(), 20u);
  TempDir broken;
  const std::string saved_root = editor::RootDirectory;
  // After the first statement; after each step of one column's rebuild (added, copied, old one dropped, renamed);
  // after the new table, a cascade and the procedure.
  for (size_t cut : {0, 5, 6, 7, 8, 25, 29, 31}) {
    // At least two terminators must lie beyond the cut, so that the shortened script really leaves
    // work undone. For the last cut, 31, the script needs 34 or more statements; if it is
    // shortened, this check fails instead of the test quietly trying less.
    ASSERT_LT(cut + 2, ends.size());
    SCOPED_TRACE("stopped after statement " + std::to_string(cut + 1));
    // Each round gets its own database, since an upgraded file cannot serve the next round as a
    // version 40 one.
    path_ = dir_.File("upgrade" + std::to_string(cut) + ".fdb");
    {
      auto db = std::make_unique<FbSession>(path_, Dialect(), true);
      RunSqlScript(*db, SourcePath("tests/sql/Config40.sql"));
    }
    // The script is kept whole up to the cut and then given a line the engine refuses. With cut 5
    // the first six statements are executed and the seventh raises the error, which looks to the
    // database like an upgrade that broke off there.
    WriteFile(broken.File("from40.sql"), script.substr(0, ends[cut]) + "NOT SQL AT ALL^\n");
    editor::RootDirectory = broken.Path() + "/";
    {
      auto store = Opened();
      EXPECT_NE(Message([&] { store->Upgrade(); }), "(nothing raised)");
      // The version is still 40 although several changes are already committed. That is what
      // allows a second attempt: a version raised too early would make the next Upgrade report
      // that there is nothing to do.
      EXPECT_EQ(store->GetVersion(), 40);
    }
    // Back to the complete script. The second store starts from the database alone and has to
    // recognize by itself which steps were already taken.
    editor::RootDirectory = saved_root;
    {
      auto store = Opened();
      EXPECT_EQ(Message([&] { store->Upgrade(); }), "(nothing raised)");
      EXPECT_EQ(store->GetVersion(), 41);
    }
    FbSession db(path_, Dialect(), false);
    // Joining the three columns with || gives NULL as soon as one of them is NULL, so the text
    // checks that the rebuilt columns kept their values. The next two queries check that no helper
    // column beginning with NEW_ is left and that all five foreign keys exist exactly once.
    EXPECT_EQ(db.QueryText("SELECT INSERTS || ',' || UPDATES || ',' || FKBEHAVIOR FROM REPL$RELATIONS"), "7,0,-1");
    EXPECT_EQ(db.QueryText("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME STARTING WITH 'NEW_'"), "0");
    EXPECT_EQ(db.QueryText("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME STARTING WITH "
                           "'FK_REPL$'"),
              "5");
  }
}

// A version this editor has no script for is named as such.
TEST_P(StoreKindTest, AnUpgradeOfAnUnknownVersionNamesTheVersion) {
  auto store = Created();
  const struct {
    int version;
    const char* message;
  } cases[] = {
      {39, "This editor cannot upgrade a configuration of version 39 (there is no upgrade script from39.sql); it "
           "upgrades version 40 to version 41"},
      {42, "This configuration has version 42, newer than the version 41 this editor knows; it cannot be upgraded "
           "here"},
  };
  for (const auto& c : cases) {
    // The temporary session ends with this statement, so its change is finished before the store
    // looks. 39 and 42 lie on either side of what the editor handles, and each has its own
    // message. The refusal must also leave the version number as it was.
    FbSession(path_, Dialect(), false).Execute("UPDATE REPL$CONFIG SET VERSION = " + std::to_string(c.version));
    EXPECT_EQ(Message([&] { store->Upgrade(); }), c.message);
    EXPECT_EQ(store->GetVersion(), c.version);
  }
}

// ---- entities, over the Firebird, InterBase and Oracle stores -----------------------------------------------

// What the entity suite needs to know of a store beyond the store interface: how a new configuration is made,
// how another session reads a value back, and how the stored forms differ (Oracle keeps passwords as RAW bytes
// and an empty text as NULL, and numbers key and data fields of a table in one sequence).
class EntityStore {
 public:
  virtual ~EntityStore() = default;
  // Makes a new configuration under the given folder and returns the open store. It also records
  // where that configuration is, so it has to be called before Query or Execute, which open
  // sessions of their own on the same place.
  virtual std::unique_ptr<editor::TConfiguration> Create(const TempDir& dir) = 0;
  // The first column of the first row of a select, as text; "<null>" for NULL.
  virtual std::string Query(const std::string& sql) = 0;
  // Runs a statement outside the store, for rows or schema changes the store itself would not
  // make.
  virtual void Execute(const std::string& sql) = 0;
  // How Query shows a stored password; `nullable`: the Firebird store writes an empty one as NULL there.
  virtual std::string Password(const std::string& clear, bool nullable) const = 0;
  // How Query shows an empty text the store wrote.
  virtual std::string EmptyText() const = 0;
  // How Query shows an empty MOREPARAMS the store wrote: an empty blob, or an empty LOB, which is not NULL.
  virtual std::string EmptyLob() const { return ""; }
  // A text column as Query reads it, and the length of a MOREPARAMS value in bytes.
  virtual std::string Text(const std::string& column) const = 0;
  // Returns the expression to put into a select and not a length, because the function has a
  // different name in each dialect. Text works the same way.
  virtual std::string Length(const std::string& column) const = 0;
  virtual bool InTransaction(editor::TConfiguration& store) const = 0;
  // How many prepared statements the store is holding on to. The tests compare it before and after
  // repeated calls to see that nothing new was prepared.
  virtual size_t KeptStatements(editor::TConfiguration& store) const = 0;
  // The column names are data members, so the shared tests can build their queries without asking
  // for the kind. The Firebird names are the defaults and the Oracle kind replaces both.
  const char* admin_password_column = "ADMINPASSWORD";
  const char* password_column = "PSWORD";
  // For the few differences that are not a matter of spelling: field numbering, some message texts
  // and the missing way to drop a constraint.
  bool oracle = false;
};

class FirebirdKind : public EntityStore {
 public:
  explicit FirebirdKind(bool interbase) : interbase_(interbase) {}
  std::unique_ptr<editor::TConfiguration> Create(const TempDir& dir) override {
    path_ = dir.File("config.fdb");
    // Held through the family's base class because both branches assign to it. It is turned into
    // the general store pointer on return.
    std::unique_ptr<TFIBConfiguration> store;
    if (interbase_) {
      store = std::make_unique<editor::TIBConfiguration>();
    } else {
      store = std::make_unique<TFBConfiguration>();
    }
    store->CreateDatabase("SYSDBA", "", "", path_.c_str());
    return store;
  }
  std::string Query(const std::string& sql) override {
    // Opens a new session for each call and closes it on return. It therefore reads committed data
    // and does not hold the database while the store goes on working.
    FbSession db(path_, interbase_ ? 1 : 3, false);
    auto rows = db.Query("SELECT CAST((" + sql + ") AS VARCHAR(1000)) FROM RDB$DATABASE");
    if (rows.empty() || !rows[0][0]) return "<null>";
    return *rows[0][0];
  }
  void Execute(const std::string& sql) override {
    FbSession db(path_, interbase_ ? 1 : 3, false);
    ExecuteSql(db, sql);
  }
  std::string Password(const std::string& clear, bool nullable) const override {
    // An administrator password is asked for with nullable false, so even an empty one is expected
    // in its scrambled form. For schemata nullable is true and an empty password must be NULL.
    return clear.empty() && nullable ? "<null>" : repl::ScramblePassword(clear);
  }
  std::string EmptyText() const override { return ""; }
  std::string Text(const std::string& column) const override { return "CAST(" + column + " AS VARCHAR(100))"; }
  std::string Length(const std::string& column) const override { return "OCTET_LENGTH(" + column + ")"; }
  bool InTransaction(editor::TConfiguration& store) const override {
    // The cast to a reference raises an error when it is given a store of another family, so a
    // mix-up shows at once and does not give a wrong answer.
    return dynamic_cast<TFIBConfiguration&>(store).InTransaction();
  }
  size_t KeptStatements(editor::TConfiguration& store) const override {
    return dynamic_cast<TFIBConfiguration&>(store).KeptStatements();
  }

 private:
  bool interbase_;
  std::string path_;
};

class OracleKind : public EntityStore {
 public:
  OracleKind() {
    admin_password_column = "ADMINPASSWD";
    password_column = "PASSWD";
    oracle = true;
  }
  std::unique_ptr<editor::TConfiguration> Create(const TempDir& dir) override {
    folder_ = dir.Path() + "/oracle";
    // The folder plays the part of the server and has to exist before the store connects, since
    // its path is what is passed as the database name.
    std::filesystem::create_directories(folder_);
    auto store = std::make_unique<editor::TOraConfiguration>();
    store->CreateDatabase(oratest::kUser, "", oratest::kPassword, folder_.c_str());
    return store;
  }
  std::string Query(const std::string& sql) override { return oratest::OraSession(folder_).Value(sql); }
  void Execute(const std::string& sql) override { oratest::OraSession(folder_).Execute(sql); }
  std::string Password(const std::string& clear, bool) const override {
    // The second argument is ignored because an empty value is NULL in both password columns here.
    // Otherwise the scrambled bytes are shown as hexadecimal digits, as a RAW column reads.
    return clear.empty() ? "<null>" : oratest::Hex(repl::ScramblePassword(clear));
  }
  std::string EmptyText() const override { return "<null>"; }
  std::string Text(const std::string& column) const override { return column; }
  std::string Length(const std::string& column) const override { return "LENGTH(" + column + ")"; }
  // A fixed answer: the transaction checks in the shared tests say something about the Firebird
  // and InterBase stores, and simply pass here.
  bool InTransaction(editor::TConfiguration&) const override { return false; }
  size_t KeptStatements(editor::TConfiguration& store) const override {
    return dynamic_cast<editor::TOraConfiguration&>(store).KeptStatements();
  }

 private:
  std::string folder_;
};

class StoreEntityTest : public StoreTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    // Set ahead of the base set-up for the same reason as in StoreKindTest. An Oracle run keeps
    // the Firebird default, which still registers the creators that its database objects are made
    // with.
    if (GetParam() == "InterBase") kind_ = StoreKind::kInterBase;
    StoreTest::SetUp();
    if (GetParam() == "Oracle") {
      entity_ = std::make_unique<OracleKind>();
    } else {
      entity_ = std::make_unique<FirebirdKind>(GetParam() == "InterBase");
    }
    try {
      store_ = entity_->Create(dir_);
    } catch (const repl::ReplException& e) {
      // A fatal failure during set-up keeps the test body from running, so the tests can use the
      // store without checking it for null.
      FAIL() << "create: " << e.Message();
    }
  }
  void TearDown() override {
    // The store is empty when the create failed. Otherwise open work is undone before the store is
    // closed, and both happen before the base restores the globals and the temporary folder goes
    // away.
    if (store_) {
      store_->Rollback();
      store_->Finalize();
    }
    StoreTest::TearDown();
  }
  // The counterpart of Command for a store of any kind: one transaction for each call, with errors
  // passed on after the rollback. Reading back in a second Run shows that the first one committed.
  void Run(const std::function<void()>& work) {
    store_->StartTransaction();
    try {
      work();
      store_->Commit();
    } catch (...) {
      store_->Rollback();
      throw;
    }
    store_->Rollback();
  }
  std::string Query(const std::string& sql) { return entity_->Query(sql); }
  // Two registrations of one name exist only in a configuration made before names were unique by a constraint:
  // the constraint is dropped to make one. The Oracle stand-in cannot drop a constraint: false there.
  bool MakeNamesSharable() {
    if (entity_->oracle) return false;
    entity_->Execute("ALTER TABLE REPL$DATABASES DROP CONSTRAINT UQ_REPL$DATABASES_DBNAME");
    return true;
  }
  std::unique_ptr<editor::TDatabase> NewDatabase(int32_t kind, const std::string& name) {
    // Goes through the creator table, so the object has the class that belongs to its kind and the
    // kind must have been registered by the set-up.
    std::unique_ptr<editor::TDatabase> database(editor::DatabaseCreators[kind]());
    database->Name = name;
    database->ConnectionString = name + ".fdb";
    return database;
  }
  std::unique_ptr<EntityStore> entity_;
  std::unique_ptr<editor::TConfiguration> store_;
};
INSTANTIATE_TEST_SUITE_P(Stores, StoreEntityTest, ::testing::Values("Firebird", "InterBase", "Oracle"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(StoreEntityTest, DatabasesRoundTrip) {
  // A number of 0 asks the store to draw one and to write it into the object; any other number is
  // kept. The cases differ in the points where stored forms differ: an empty comment, an empty
  // password, and one of 31 characters.
  struct Case {
    int32_t kind;
    int32_t number;
    std::string name, comment, password;
    int32_t key_size;
  };
  const std::vector<Case> cases = {
      {editor::DBMS_FIREBIRD, 0, "Source", "", "masterkey", 300},
      {editor::DBMS_FIREBIRD, 5, "Target", "a comment", "", 128},
      {editor::DBMS_ODBC, 0, "Odbc", "", "0123456789012345678901234567890", 0},
  };
  std::vector<int32_t> numbers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto database = NewDatabase(c.kind, c.name);
    database->Number = c.number;
    database->Comment = c.comment;
    database->AdminUser = "REPL";
    database->AdminPassword = c.password;
    database->Role = "R1";
    database->Priority = 7;
    database->KeepConnection = true;
    database->DialUser = "dial";
    // The key size exists just for the SQL databases, and the cast gives null for a kind without
    // one. For the ODBC case the further parameters are expected to be empty, while the Firebird
    // cases store a line such as "Key size=128".
    if (auto* sql = dynamic_cast<editor::TSQLDatabase*>(database.get())) sql->KeySize = c.key_size;
    Run([&] { store_->AddDatabase(*database); });
    if (c.number == 0) {
      EXPECT_GT(database->Number, 0);
    } else {
      EXPECT_EQ(database->Number, c.number);
    }
    numbers.push_back(database->Number);
    const std::string where = " FROM REPL$DATABASES WHERE DBNO = " + std::to_string(database->Number);
    EXPECT_EQ(Query("SELECT COMMENTS" + where), c.comment.empty() ? "<null>" : c.comment);
    EXPECT_EQ(Query(std::string("SELECT ") + entity_->admin_password_column + where),
              entity_->Password(c.password, false));
    EXPECT_EQ(Query("SELECT " + entity_->Text("MOREPARAMS") + where),
              c.kind == editor::DBMS_ODBC ? entity_->EmptyLob() : "Key size=" + std::to_string(c.key_size));

    std::unique_ptr<editor::TDatabase> loaded;
    // A reference may be a name or a number in digits. This call uses the name, and the removal
    // near the end passes digits.
    Run([&] { loaded = store_->LoadDatabaseByRef(c.name.c_str()); });
    EXPECT_EQ(loaded->Number, database->Number);
    EXPECT_EQ(loaded->Type, c.kind);
    EXPECT_EQ(loaded->Comment, c.comment);
    EXPECT_EQ(loaded->AdminPassword, c.password);
    EXPECT_EQ(loaded->AdminUser, "REPL");
    EXPECT_EQ(loaded->Role, "R1");
    EXPECT_EQ(loaded->Priority, 7);
    EXPECT_TRUE(loaded->KeepConnection);
    EXPECT_EQ(loaded->DialUser, "dial");
    EXPECT_EQ(loaded->ConnectionString, c.name + ".fdb");
    if (auto* sql = dynamic_cast<editor::TSQLDatabase*>(loaded.get())) {
      EXPECT_EQ(sql->KeySize, c.key_size);
    }

    // Modify: renumbered and renamed.
    loaded->Name = c.name + "2";
    loaded->Number = database->Number + 100;
    // The first argument is the number the row has now, and the object carries the one it shall
    // get. The database given as 5 becomes 105 here, so passing the new number twice would miss
    // the row.
    Run([&] { store_->SaveDatabase(database->Number, *loaded); });
    int32_t number = 0;
    Run([&] { number = store_->GetDatabaseNumberByName((c.name + "2").c_str()); });
    EXPECT_EQ(number, database->Number + 100);
    numbers.back() = number;
  }
  std::vector<std::pair<int32_t, std::string>> listed;
  // The callback is a plain function pointer without a context argument, so its lambda cannot
  // capture anything. A static pointer to the local vector takes the place of a capture and has to
  // be set before the enumeration starts. The later enumerations use the same device.
  static std::vector<std::pair<int32_t, std::string>>* sink;
  sink = &listed;
  Run([&] { store_->EnumerateDatabases([](int32_t n, int32_t, const char* name) { sink->emplace_back(n, name); }); });
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_LT(listed[0].first, listed[1].first);
  // Remove by number and by name; a missing one is no error.
  Run([&] { store_->RemoveDatabaseByRef(std::to_string(numbers[0]).c_str()); });
  Run([&] { store_->RemoveDatabaseByName("Target2"); });
  Run([&] { store_->RemoveDatabaseByName("nobody"); });
  Run([&] { store_->RemoveDatabaseByNumber(9999); });
  // Three rows less the one removed by number and the one named Target2. The two removals that
  // matched nothing raised no error and took nothing else.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM REPL$DATABASES"), "1");
}

TEST_P(StoreEntityTest, RemovingByASharedNameIsRefusedAndDeletesNothing) {
  auto one = NewDatabase(editor::DBMS_FIREBIRD, "Twin");
  auto two = NewDatabase(editor::DBMS_FIREBIRD, "Twin");
  if (!MakeNamesSharable()) {
    // The configuration refuses the second row itself, in the words of the editor's own check.
    Run([&] { store_->AddDatabase(*one); });
    // The constraint's refusal has to reach the user as the editor's sentence and not as the
    // server's own error text.
    EXPECT_EQ(Message([&] { Run([&] { store_->AddDatabase(*two); }); }),
              "A database with name \"Twin\" is already registered; database names must be unique");
    EXPECT_EQ(Query("SELECT COUNT(*) FROM REPL$DATABASES"), "1");
    return;
  }
  Run([&] {
    store_->AddDatabase(*one);
    store_->AddDatabase(*two);
  });
  EXPECT_EQ(Message([&] { Run([&] { store_->RemoveDatabaseByName("Twin"); }); }),
            "More than one database has name \"Twin\". I can't decide...");
  // The name matches two rows, so the store has to find the ambiguity before it deletes. Both rows
  // remaining shows that the refusal did not come after a first deletion.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM REPL$DATABASES"), "2");
}

// A Firebird registration whose further parameters are a text of the test's choosing.
class TextParamsDatabase : public editor::TFBDatabase {
 public:
  // Called by the store while it writes the row. It replaces the usual parameter lines with the
  // chosen text, which lets a test store content that the editor's own classes would not produce.
  void WriteMoreParams(editor::TConfiguration& store) override { store.AppendText(text.c_str()); }
  std::string text;
};

TEST_P(StoreEntityTest, MoreParamsAreReadWholeOrRefusedNeverCut) {
  // Many lines, more than the text buffer holds, written through it in pieces and read back whole; the last line
  // has no line feed.
  TextParamsDatabase database;
  database.Name = "Long";
  // The filler lines come to 115,890 bytes and the last line adds 12, so the text is 115,902 bytes
  // long. The assertion further down makes sure this still exceeds the buffer should its size
  // change. The setting that matters stands last, so reading it proves that the whole text was
  // read.
  for (int i = 0; i < 9000; ++i) database.text += "Filler" + std::to_string(i) + "=x\n";
  database.text += "Key size=300";
  ASSERT_GT(database.text.size(), editor::TConfiguration::kTextBufferSize);
  Run([&] { store_->AddDatabase(database); });
  EXPECT_EQ(Query("SELECT " + entity_->Length("MOREPARAMS") + " FROM REPL$DATABASES"),
            std::to_string(database.text.size()));
  std::unique_ptr<editor::TDatabase> loaded;
  Run([&] { loaded = store_->LoadDatabaseByNumber(database.Number); });
  EXPECT_EQ(dynamic_cast<editor::TSQLDatabase&>(*loaded).KeySize, 300);
  // One line longer than the text buffer is refused, not applied in part ("Key size=2" of "Key size=2000...1").
  database.text = "Key size=2" + std::string(70000, '0') + "1";
  Run([&] { store_->SaveDatabase(database.Number, database); });
  // The line has 70,011 characters. Writing it is allowed; the refusal comes on loading. Were the
  // line cut, the value would still parse as a number, just a wrong one, and nobody would notice.
  EXPECT_EQ(Message([&] { Run([&] { store_->LoadDatabaseByNumber(database.Number); }); }),
            "A line of the database parameters is longer than 65535 characters");
}

TEST_P(StoreEntityTest, GlobalSettingsRoundTrip) {
  editor::GlobalSettings settings;
  Run([&] { store_->LoadGlobal(settings); });
  EXPECT_EQ(settings.MailHost, "");
  // The host name is left empty while the other texts are filled, which covers the case where a
  // store keeps an empty text as NULL and has to give back an empty one.
  settings.ConflictMethod = 1;
  settings.LogFileName = "/var/log/repl.log";
  settings.FileLogLevel = 5;
  settings.WindowLogLevel = 6;
  settings.SchedulerEnabled = true;
  settings.MailFrom = "repl@example";
  settings.MailName = "Replicator";
  settings.MailTo = "dba@example";
  settings.Beep = true;
  settings.MailEnabled = true;
  settings.MailPeriod = 15;
  settings.FKBehavior = 2;
  Run([&] { store_->SaveGlobal(settings); });
  EXPECT_EQ(Query("SELECT ERROR_HOSTNAME FROM REPL$CONFIG"), entity_->EmptyText());
  editor::GlobalSettings loaded;
  Run([&] { store_->LoadGlobal(loaded); });
  // The whole object is compared, so a setting that is written but not read back shows up here
  // without a check of its own.
  EXPECT_EQ(loaded, settings);
}

TEST_P(StoreEntityTest, SchemataAndTargetsRoundTrip) {
  auto source = NewDatabase(editor::DBMS_FIREBIRD, "S");
  auto target = NewDatabase(editor::DBMS_FIREBIRD, "T");
  Run([&] {
    store_->AddDatabase(*source);
    store_->AddDatabase(*target);
  });
  // The first schema has no password and no comment, the second has both, so the NULL and the
  // filled forms go through the same steps.
  const std::vector<std::pair<std::string, std::string>> cases = {{"Main", ""}, {"Second", "secret"}};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    editor::SchemaInfo schema;
    schema.Name = cases[i].first;
    schema.Source = source->Number;
    schema.Password = cases[i].second;
    schema.Comment = cases[i].second;
    schema.UserName = "U";
    schema.Disabled = i == 1;
    // The schema's own conflict method is given along with the switch that says not to use the
    // default one. The target does the same with its log file.
    schema.UseDefaultConflict = false;
    schema.ConflictMethod = 1;
    Run([&] { store_->AddSchema(schema); });
    EXPECT_GT(schema.Number, 0);
    EXPECT_EQ(schema.Order, static_cast<int32_t>(i));  // MAX+1 over the table, 0 for the first
    const std::string where = " FROM REPL$SCHEMATA WHERE REPLNO = " + std::to_string(schema.Number);
    EXPECT_EQ(Query(std::string("SELECT ") + entity_->password_column + where), entity_->Password(schema.Password, true));
    std::unique_ptr<editor::SchemaInfo> loaded;
    Run([&] { loaded = store_->LoadSchemaByRef(schema.Name.c_str()); });
    EXPECT_EQ(*loaded, schema);
    Run([&] { loaded = store_->LoadSchemaByNumber(schema.Number); });
    EXPECT_EQ(*loaded, schema);
    int32_t source_number = 0;
    Run([&] { source_number = store_->GetSchemaSource(schema.Number); });
    EXPECT_EQ(source_number, source->Number);

    editor::TargetInfo t;
    t.Schema = schema.Number;
    // Both schemata use the same target database, so a target is identified by schema and database
    // together and neither number is enough alone.
    t.Database = target->Number;
    t.Password = cases[i].second;
    t.Condition = "A > 1";
    t.CommitCount = 50;
    t.UseDefaultLogging = false;
    t.LogFileName = "t.log";
    Run([&] { store_->AddTarget(t); });
    EXPECT_EQ(t.Order, i == 0 ? 0 : 41);  // MAX+1 over the whole table: the first target was moved to 40
    std::unique_ptr<editor::TargetInfo> loaded_target;
    Run([&] { loaded_target = store_->LoadTargetByRef(schema.Number, "T"); });
    EXPECT_EQ(*loaded_target, t);
    // Answers by not raising: an unknown pair would end in an error that Run passes on. The
    // refused case is checked with the other messages further down.
    Run([&] { store_->CheckTarget(schema.Number, target->Number); });

    // Modify both: change the schema's comment, move the target's sort key. (A schema keeps its number while a
    // target belongs to it: the configuration's constraints refuse a new one.)
    loaded->Comment = "changed";
    Run([&] { store_->SaveSchema(schema.Number, *loaded); });
    EXPECT_EQ(Query("SELECT COMMENTS FROM REPL$SCHEMATA WHERE REPLNO = " + std::to_string(loaded->Number)), "changed");
    loaded_target->Order = 40;
    loaded_target->Schema = loaded->Number;
    // The two numbers name the row as stored, and the object holds the new content. Setting the
    // sort key to 40 here is what makes the next target, added in the second round, get 41.
    Run([&] { store_->SaveTarget(schema.Number, target->Number, *loaded_target); });
    Run([&] { loaded_target = store_->LoadTarget(loaded->Number, target->Number); });
    EXPECT_EQ(loaded_target->Order, 40);
  }
  static std::vector<std::string>* sink;
  std::vector<std::string> listed;
  sink = &listed;
  Run([&] {
    store_->EnumerateSchemata([](int32_t n, const char* name) { sink->push_back(std::to_string(n) + name); });
    store_->EnumerateAllTargets([](int32_t s, int32_t d, const char* name) {
      sink->push_back(std::to_string(s) + "/" + std::to_string(d) + name);
    });
  });
  // Two schemata and two targets. The last enumeration below is limited to one schema and gives a
  // single entry, for example "2TA > 1" for database 2, name T and its condition.
  EXPECT_EQ(listed.size(), 4u);
  int32_t first = 0;
  Run([&] { first = store_->GetSchemaNumber("Main"); });
  listed.clear();
  Run([&] {
    store_->EnumerateTargets(
        first,
        [](int32_t d, const char* name, const char* condition, void*) {
          sink->push_back(std::to_string(d) + name + condition);
        },
        nullptr);
  });
  EXPECT_EQ(listed, (std::vector<std::string>{std::to_string(target->Number) + "TA > 1"}));
  Run([&] {
    // The target goes before its schema, since the configuration's constraints tie the two
    // together. Removing a schema that does not exist is accepted silently, as with databases.
    store_->RemoveTarget(first, target->Number);
    store_->RemoveSchema(first);
    store_->RemoveSchema(9999);
  });
  EXPECT_EQ(Query("SELECT COUNT(*) FROM REPL$SCHEMATA"), "1");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM REPL$SUBSCRIBEDDB WHERE REPLNO = " + std::to_string(first)), "0");
}

TEST_P(StoreEntityTest, TablesFieldsSequencesAndScheduleRoundTrip) {
  auto source = NewDatabase(editor::DBMS_FIREBIRD, "S");
  auto target = NewDatabase(editor::DBMS_FIREBIRD, "T");
  editor::SchemaInfo schema;
  schema.Name = "Main";
  Run([&] {
    store_->AddDatabase(*source);
    store_->AddDatabase(*target);
    schema.Source = source->Number;
    store_->AddSchema(schema);
    editor::TargetInfo t;
    t.Schema = schema.Number;
    t.Database = target->Number;
    store_->AddTarget(t);
  });
  // Tables: one with every text, one with the fewest, one with fewer operations (padded in its CHAR column).
  struct TableCase {
    // The operations are letters in a fixed-width column, so "D" is stored with blanks behind it.
    // The comparison after loading checks that those blanks are gone again.
    std::string target_schema, target_name, ops, comment;
    char type;
  };
  const std::vector<TableCase> tables = {
      {"DBO", "ITEMS", "UID", "items", 'T'}, {"", "PARTS", "IU", "", 'V'}, {"", "CALL_ME", "D", "", 'P'}};
  std::vector<int32_t> numbers;
  for (const TableCase& c : tables) {
    SCOPED_TRACE(c.target_name);
    editor::RelationInfo table(schema.Number, target->Number);
    table.SourceName = c.target_name;
    table.TargetSchema = c.target_schema;
    table.TargetName = c.target_name;
    table.Operations = c.ops;
    table.Comment = c.comment;
    table.TargetType = c.type;
    table.KeepStats = true;
    table.Separator = 5;
    Run([&] { store_->AddRelation(table); });
    EXPECT_GT(table.Number, 0);
    numbers.push_back(table.Number);
    // A table is looked up by its target name, with the target schema in front when there is one:
    // "DBO.ITEMS", but plain "PARTS".
    const std::string qualified = c.target_schema.empty() ? c.target_name : c.target_schema + "." + c.target_name;
    std::unique_ptr<editor::RelationInfo> loaded;
    Run([&] { loaded = store_->LoadRelationByRef(schema.Number, target->Number, qualified.c_str()); });
    EXPECT_EQ(*loaded, table);
    EXPECT_EQ(loaded->Operations, c.ops);
    Run([&] { loaded = store_->LoadRelationByNumber(schema.Number, target->Number, table.Number); });
    EXPECT_EQ(*loaded, table);
    loaded->Disabled = true;
    loaded->Condition = "X = 1";
    // The three numbers say which row to change. The table is then loaded into a new object, so
    // the comparison is with the stored row and not with the object just written.
    Run([&] { store_->SaveRelation(schema.Number, target->Number, table.Number, *loaded); });
    std::unique_ptr<editor::RelationInfo> again;
    Run([&] { again = store_->LoadRelationByNumber(schema.Number, target->Number, table.Number); });
    EXPECT_EQ(*again, *loaded);
  }
  // An unqualified name right after a qualified one looks in the empty target schema.
  int32_t parts = 0;
  Run([&] {
    // Called for its effect alone, which is why the result is dropped. It leaves the look-up with
    // the target schema DBO, and the next call must not find that value still in place.
    store_->GetRelationNumber(schema.Number, target->Number, "DBO.ITEMS");
    parts = store_->GetRelationNumber(schema.Number, target->Number, "PARTS");
  });
  EXPECT_EQ(parts, numbers[1]);

  // Fields: Firebird numbers the key and the data list of a table separately, Oracle both lists in one
  // sequence; each from 0.
  for (bool key : {true, false}) {
    for (const char* name : {"ID", "CODE"}) {
      editor::FieldInfo field(key);
      field.Schema = schema.Number;
      field.Target = target->Number;
      field.Table = numbers[0];
      field.Name = name;
      field.TargetName = std::string(key ? "T_" : "D_") + name;
      Run([&] { store_->AddField(field); });
    }
  }
  std::unique_ptr<editor::FieldInfo> field;
  Run([&] { field = store_->LoadFieldByRef(schema.Number, target->Number, numbers[0], "T_CODE", true); });
  // CODE is the second key field and so has number 1 in either way of numbering, because the key
  // fields were added first. The target name found also shows that the look-up goes by the name on
  // the target's side.
  EXPECT_EQ(field->Number, 1);
  EXPECT_TRUE(field->Key);
  field->TargetName = "T_CODE2";
  Run([&] { store_->SaveField(schema.Number, target->Number, numbers[0], 1, true, *field); });
  Run([&] { field = store_->LoadFieldByNumber(schema.Number, target->Number, numbers[0], 1, true); });
  EXPECT_EQ(field->TargetName, "T_CODE2");
  Run([&] { store_->RemoveField(*field); });  // the key field only
  static std::vector<std::string>* sink;
  std::vector<std::string> listed;
  sink = &listed;
  Run([&] {
    store_->EnumerateKeyFields(
        [](void*, int32_t n, const char* name, const char* t) { sink->push_back("K" + std::to_string(n) + name + t); },
        nullptr, schema.Number, target->Number, numbers[0]);
    store_->EnumerateDataFields(
        [](void*, int32_t n, const char* name, const char* t) { sink->push_back("D" + std::to_string(n) + name + t); },
        schema.Number, target->Number, numbers[0]);
  });
  // Key field 1 has been removed and the others keep their numbers. With one sequence for both
  // lists the data fields were 2 and 3 from the start; with separate lists they are 0 and 1.
  EXPECT_EQ(listed, (entity_->oracle ? std::vector<std::string>{"K0IDT_ID", "D2IDD_ID", "D3CODED_CODE"}
                                   : std::vector<std::string>{"K0IDT_ID", "D0IDD_ID", "D1CODED_CODE"}));

  // Sequences share the tables' generator: consecutive with the last table.
  editor::SequenceInfo sequence;
  sequence.Schema = schema.Number;
  sequence.Target = target->Number;
  // Zero again asks for a number. The generator is shared with the tables, so the sequence gets
  // the number after the last table's, while the fixed 5000 is taken as it is.
  sequence.Number = 0;
  sequence.SourceName = "GEN_A";
  sequence.TargetSchema = "DBO";
  sequence.TargetName = "GEN_B";
  Run([&] { store_->AddSequence(sequence); });
  EXPECT_EQ(sequence.Number, numbers.back() + 1);
  editor::SequenceInfo fixed = sequence;
  fixed.Number = 5000;
  fixed.TargetName = "GEN_C";
  Run([&] { store_->AddSequence(fixed); });
  EXPECT_EQ(fixed.Number, 5000);
  std::unique_ptr<editor::SequenceInfo> loaded_sequence;
  Run([&] { loaded_sequence = store_->LoadSequenceByTargetName(schema.Number, target->Number, "DBO.GEN_B"); });
  EXPECT_EQ(*loaded_sequence, sequence);
  loaded_sequence->Number = 77;
  // Renumbers the sequence from its drawn number to 77, again with the old number as the argument
  // and the new one in the object.
  Run([&] { store_->SaveSequence(sequence.Number, *loaded_sequence); });
  Run([&] { loaded_sequence = store_->LoadSequenceByNumber(77); });
  EXPECT_EQ(loaded_sequence->TargetName, "GEN_B");
  static std::vector<int32_t>* seqs;
  std::vector<int32_t> seen;
  seqs = &seen;
  Run([&] {
    // Passing -1 as the target lists sequences of a target with another number, so it stands for
    // any target of the schema. The list comes in ascending order of number.
    store_->EnumerateSequences([](editor::SequenceInfo& s) { seqs->push_back(s.Number); }, schema.Number, -1);
  });
  EXPECT_EQ(seen, (std::vector<int32_t>{77, 5000}));
  Run([&] { store_->RemoveSequence(77); });

  // Schedule items: a drawn number, a given one, a disabled one; renumbered by a save.
  editor::ScheduleItem daily;
  daily.Frequency = editor::SCHEDULE_DAILY;
  daily.Time = "10:00:00";
  Run([&] { store_->AddScheduleItem(daily); });
  EXPECT_GE(daily.Id, 0);
  editor::ScheduleItem once;
  // For schedule items 0 is a real number and is stored as given. The item before it leaves the
  // number at its initial value and so gets one drawn, which is why the check there allows 0 as
  // well.
  once.Id = 0;
  once.Frequency = editor::SCHEDULE_ONCE;
  once.Enabled = false;
  once.Date = "12/31/2030";
  once.Time = "23:59:00";
  Run([&] { store_->AddScheduleItem(once); });
  EXPECT_EQ(Query("SELECT ENABLED FROM REPL$SCHEDULE WHERE ID = 0"), "N");
  std::unique_ptr<editor::ScheduleItem> item;
  Run([&] { item = store_->LoadScheduleItem(0); });
  EXPECT_EQ(*item, once);
  item->Id = 9;
  Run([&] { store_->SaveScheduleItem(0, *item); });
  EXPECT_EQ(Message([&] { Run([&] { store_->LoadScheduleItem(0); }); }),
            "No schedule number 0 was found in configuration");
  static std::vector<int32_t>* ids;
  std::vector<int32_t> order;
  ids = &order;
  Run([&] { store_->EnumerateSchedule([](editor::ScheduleItem& i) { ids->push_back(i.Id); }); });
  // The list is ordered by number. The drawn number is not fixed by the test, so the expected
  // order is worked out from it: with 1 drawn it is 1, 9.
  EXPECT_EQ(order, (std::vector<int32_t>{daily.Id < 9 ? daily.Id : 9, daily.Id < 9 ? 9 : daily.Id}));
  Run([&] {
    store_->RemoveScheduleItem(9);
    store_->RemoveRelation(editor::RelationInfo(schema.Number, target->Number));  // number 0: nothing
  });
  EXPECT_EQ(Query("SELECT COUNT(*) FROM REPL$SCHEDULE"), "1");
  // The look-ups keep one statement per text: the same calls again prepare nothing new.
  const size_t kept = entity_->KeptStatements(*store_);
  Run([&] { store_->LoadScheduleItem(daily.Id); });
  EXPECT_EQ(entity_->KeptStatements(*store_), kept);
}

TEST_P(StoreEntityTest, MissingAndAmbiguousRowsGiveTheirMessages) {
  const bool shared = MakeNamesSharable();
  Run([&] {
    // Where names cannot be shared the second database is called Other. There are then still two
    // rows and database 2 exists, which the target below needs.
    for (const char* name : {"Twin", shared ? "Twin" : "Other"}) {
      auto database = NewDatabase(editor::DBMS_FIREBIRD, name);
      store_->AddDatabase(*database);
    }
    for (int i = 0; i < 2; ++i) {
      editor::SchemaInfo schema;
      schema.Name = "Dup";
      // The literal numbers used from here on rely on a new configuration, in which the first
      // schema and database drawn are 1 and the second database is 2.
      schema.Source = 1;
      store_->AddSchema(schema);
    }
    editor::TargetInfo target;
    target.Schema = 1;
    target.Database = 2;
    store_->AddTarget(target);
    for (int i = 0; i < 2; ++i) {
      editor::RelationInfo table(1, 2);
      // Two tables with the same target name under one schema and target make the look-up by that
      // name ambiguous.
      table.TargetName = "SAME";
      store_->AddRelation(table);
    }
  });
  // The texts are compared exactly, and calls that look alike differ: GetSchemaNumber says "found"
  // where LoadSchemaByNumber says "was found", and a doubled schema name has one sentence for
  // loading and another for the number. Keep such differences when changing the messages.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { store_->LoadDatabaseByNumber(99); }, "No database number 99 was found in configuration"},
      {[&] { store_->LoadDatabaseByName("none"); }, "No database with name \"none\" was found in configuration"},
      {[&] { store_->GetDatabaseNumberByName("none"); }, "No database with name \"none\" was found in configuration"},
      {[&] { store_->LoadDatabaseByName("Twin"); }, "More than one database has name \"Twin\". I can't decide..."},
      {[&] { store_->GetDatabaseNumberByName("Twin"); }, "More than one database has name \"Twin\". I can't decide..."},
      {[&] { store_->GetSchemaNumber("7"); }, "No schema number 7 found in configuration"},
      {[&] { store_->GetSchemaSource(7); }, "No schema number 7 found in configuration"},
      {[&] { store_->LoadSchemaByNumber(7); }, "No schema number 7 was found in configuration"},
      {[&] { store_->LoadSchemaByName("none"); }, "No schema with name \"none\" was found in configuration"},
      {[&] { store_->GetSchemaNumberByName("none"); }, "No schema with name \"none\" was found in configuration"},
      {[&] { store_->LoadSchemaByName("Dup"); }, "More than one schema with name \"Dup\" was found in configuration"},
      {[&] { store_->GetSchemaNumberByName("Dup"); }, "More than one schema has name \"Dup\". I can't decide..."},
      {[&] { store_->CheckTarget(1, 3); }, "No target database number 3 in schema 1"},
      {[&] { store_->LoadTarget(1, 3); }, "No target database number 3 for schema 1 was found in configuration"},
      {[&] { store_->LoadRelationByNumber(1, 2, 99); },
       "No table number 99 for schema 1 and target database 2 was found in configuration"},
      {[&] { store_->LoadRelationByTargetName(1, 2, "X.NONE"); },
       entity_->oracle
           ? "No table is replicated to \"X.NONE\" in schema 1, target database 2 was found in configuration"
           : "No table replicated to \"X.NONE\" for schema 1 and target database 2 was found in configuration"},
      {[&] { store_->GetRelationNumberByTargetName(1, 2, "NONE"); },
       "No table replicated to \"NONE\" for schema 1 and target database 2 was found in configuration"},
      {[&] { store_->GetRelationNumberByTargetName(1, 2, "SAME"); },
       "More than one table replicated to \"SAME\" for schema 1 and target database 2. I can't decide..."},
      {[&] { store_->LoadFieldByNumber(1, 2, 3, 4, true); },
       "No field number 4 for schema 1, target database 2 and table 3 was found in configuration"},
      {[&] { store_->LoadFieldByTargetName(1, 2, 3, "F", false); },
       "No field with name \"F\" for schema 1, target database 2 and table 3 was found in configuration"},
      {[&] { store_->LoadScheduleItem(5); }, "No schedule number 5 was found in configuration"},
      {[&] { store_->LoadSequenceByNumber(5); }, "No sequence number 5 was found in configuration"},
      {[&] { store_->LoadSequenceByTargetName(1, 2, "S"); },
       entity_->oracle
           ? "No sequence is replicated to \"S\" in schema 1, target database 2 was found in configuration"
           : "No sequence replicated to \"S\" for schema 1 and target database 2 was found in configuration"},
  };
  for (const auto& [action, expected] : cases) {
    // Without two rows of that name the cases about Twin would find one database and raise
    // nothing, so they are passed over.
    if (!shared && expected.find("\"Twin\"") != std::string::npos) continue;
    EXPECT_EQ(Message([&] { Run(action); }), expected);
    // A refused look-up must not leave a transaction open, otherwise the next case would start
    // inside it.
    EXPECT_FALSE(entity_->InTransaction(*store_));
  }
  // A row of an unknown kind, and one whose kind has no creator.
  Run([&] {});
  // Inserted past the store, which would not write such rows. Type 7 is not known at all. Type 1
  // is known as Oracle, but the set-up registers no creator for it, so the two loads fail at
  // different points and with different messages.
  entity_->Execute("INSERT INTO REPL$DATABASES (DBNO, DBNAME, DBTYPE) VALUES (70, 'Seven', 7)");
  entity_->Execute("INSERT INTO REPL$DATABASES (DBNO, DBNAME, DBTYPE) VALUES (71, 'Ora', 1)");
  EXPECT_EQ(Message([&] { Run([&] { store_->LoadDatabaseByNumber(70); }); }),
            "Error: unknown database type 7 is not recognized");
  EXPECT_EQ(Message([&] { Run([&] { store_->LoadDatabaseByNumber(71); }); }),
            "Error: No driver for database type Oracle\n");
}

TEST_P(StoreEntityTest, KeywordsLoadOnceAndAreExact) {
  bool firebird = false, lower = false;
  Run([&] {
    firebird = store_->IsKeyword("POST_EVENT", editor::DBMS_FIREBIRD);
    // Keywords are compared with regard to case, so the small letters are not a keyword. The
    // caller has to bring a name into the right case first.
    lower = store_->IsKeyword("post_event", editor::DBMS_FIREBIRD);
  });
  EXPECT_TRUE(firebird);
  EXPECT_FALSE(lower);
  EXPECT_EQ(entity_->KeptStatements(*store_), 0u);  // the keyword statement is not kept
}

TEST_P(StoreEntityTest, SignalCommitsItsOwnTransaction) {
  // Called without Run, so no transaction is open. The store has to start and commit its own,
  // since a notification reaches listeners when the transaction that sent it is committed.
  store_->Signal(2);
  EXPECT_FALSE(entity_->InTransaction(*store_));
}

// ---- the server reads what the store wrote -------------------------------------------------------------------

void AddWholeConfiguration(TFIBConfiguration& store, const std::string& folder) {
  // Fills an empty configuration with one or two entries of each sort, choosing values the reading
  // test can tell apart, such as a target table and field named differently from the source. The
  // source is added before the target, and the reader relies on that order when it looks for
  // databases 1 and 2.
  auto source = std::unique_ptr<editor::TDatabase>(editor::CreateFBDatabase());
  source->Name = "Source";
  source->ConnectionString = folder + "/src.fdb";
  source->AdminUser = "SYSDBA";
  source->Priority = 4;
  auto target = std::unique_ptr<editor::TDatabase>(editor::CreateFBDatabase());
  target->Name = "Target";
  target->ConnectionString = folder + "/tgt.fdb";
  target->AdminPassword = "masterkey";
  dynamic_cast<editor::TSQLDatabase&>(*target).KeySize = 300;
  // All entries are written in one transaction, because the later ones use the numbers that
  // AddDatabase, AddSchema and AddRelation put into their objects.
  store.StartTransaction();
  store.AddDatabase(*source);
  store.AddDatabase(*target);
  editor::GlobalSettings settings;
  settings.ConflictMethod = 1;
  settings.FKBehavior = 2;
  settings.SchedulerEnabled = true;
  settings.LogFileName = folder + "/repl.log";
  settings.MailEnabled = true;
  // Host and port are one text in the editor. The server splits it at the colon, so the reading
  // test expects "mail.example" and 2525 as separate values.
  settings.MailHost = "mail.example:2525";
  settings.MailFrom = "repl@example";
  settings.MailPeriod = 7;
  store.SaveGlobal(settings);
  editor::SchemaInfo schema;
  schema.Name = "Main";
  schema.Source = source->Number;
  store.AddSchema(schema);
  editor::TargetInfo t;
  t.Schema = schema.Number;
  t.Database = target->Number;
  t.CommitCount = 25;
  store.AddTarget(t);
  editor::RelationInfo table(schema.Number, target->Number);
  table.SourceName = "ITEMS";
  table.TargetName = "ITEMS_COPY";
  table.Operations = "IU";
  store.AddRelation(table);
  for (bool key : {true, false}) {
    editor::FieldInfo field(key);
    field.Schema = schema.Number;
    field.Target = target->Number;
    field.Table = table.Number;
    field.Name = key ? "ID" : "NAME";
    field.TargetName = key ? "ID" : "TITLE";
    store.AddField(field);
  }
  editor::SequenceInfo sequence;
  sequence.Schema = schema.Number;
  sequence.Target = target->Number;
  sequence.SourceName = "GEN_A";
  sequence.TargetName = "GEN_B";
  store.AddSequence(sequence);
  editor::ScheduleItem item;
  item.Frequency = editor::SCHEDULE_PERIODICALLY;
  item.Value = 60;
  store.AddScheduleItem(item);
  // A second, disabled item. The server is expected to end up with one schedule item, so it has to
  // leave this one out.
  editor::ScheduleItem off;
  off.Frequency = editor::SCHEDULE_DAILY;
  off.Enabled = false;
  off.Time = "10:00:00";
  store.AddScheduleItem(off);
  store.Commit();
}

TEST_F(StoreTest, TheServerLoadsAConfigurationOnlyThisStoreWrote) {
  {
    auto store = Created();
    AddWholeConfiguration(*store, dir_.Path());
    store->Finalize();
  }
  // The reader works on process-wide settings. This flag, the scheduler flag and the mail settings
  // are put back at the end, so the tests that follow start from the usual state.
  repl::ServiceMode = false;
  ASSERT_EQ(repl::ConfigInit(repl::DB_FIREBIRD, "SYSDBA", "", "", path_), 0);
  EXPECT_EQ(repl::DefaultConflictMethod, 1);
  EXPECT_EQ(repl::DefaultFKBehavior, 2);
  EXPECT_EQ(repl::SchedulerFlag.load(), 'Y');
  EXPECT_EQ(repl::MailConfig().SmtpHost, "mail.example");
  EXPECT_EQ(repl::MailConfig().SmtpPort, 2525);
  EXPECT_EQ(repl::MailConfig().FloodMinutes, 7u);
  repl::TDatabase* source = repl::FindDatabase(1);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Name, "Source");
  EXPECT_EQ(source->Priority, 4u);
  repl::TDatabase* target = repl::FindDatabase(2);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->AdminPassword, repl::ScramblePassword("masterkey"));  // the server unscrambles on connecting
  ASSERT_EQ(repl::Pairs().size(), 1u);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  EXPECT_EQ(pair.Name, "Main");
  EXPECT_EQ(pair.CommitCount, 25);
  ASSERT_EQ(pair.Relations.size(), 1u);
  repl::TRelation& table = *pair.Relations[0];
  EXPECT_EQ(table.Name, "ITEMS");
  EXPECT_EQ(table.TargetName, "ITEMS_COPY");
  EXPECT_EQ(table.KeySourceNames, (std::vector<std::string>{"ID"}));
  // The key names above are checked before this call and the data names after it: the data fields
  // of a table are read on request and added to the table object.
  repl::CurrentConfiguration()->ReadFields(pair, table);
  EXPECT_EQ(table.DataTargetNames, (std::vector<std::string>{"TITLE"}));
  ASSERT_EQ(pair.Sequences.size(), 1u);
  EXPECT_EQ(pair.Sequences[0]->Name, "GEN_A");
  // Of the two items written, the periodic one is left, with its value of 60.
  ASSERT_EQ(repl::ScheduleItems().size(), 1u);
  EXPECT_EQ(repl::ScheduleItems()[0].Value, 60);
  repl::ConfigFinal();
  repl::FreeDatabases();
  repl::ServiceMode = true;
  repl::SchedulerFlag = 'N';
  repl::MailConfig() = repl::MailSettings();
}

TEST_F(StoreTest, TheServerReplicatesWithAConfigurationThisStoreWrote) {
  const FirebirdRoot* root = UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  const std::string src = dir_.File("source.fdb"), tgt = dir_.File("target.fdb");
  {
    auto store = Created();
    Command(*store, [&] {
      editor::GlobalSettings settings;
      store->LoadGlobal(settings);
      // The server process writes its log into the test's folder, so the text can be shown if the
      // run fails.
      settings.LogFileName = dir_.File("repl.log");
      settings.FileLogLevel = 7;
      store->SaveGlobal(settings);
      std::unique_ptr<editor::TDatabase> databases[2];
      for (int i = 0; i < 2; ++i) {
        databases[i].reset(editor::CreateFBDatabase());
        databases[i]->Name = i == 0 ? "Source" : "Target";
        databases[i]->ConnectionString = i == 0 ? src : tgt;
        databases[i]->AdminUser = "SYSDBA";
        databases[i]->Charset = "UTF8";
        store->AddDatabase(*databases[i]);
      }
      editor::SchemaInfo schema;
      // Schema and table get fixed numbers instead of drawn ones, because the capture trigger
      // further down writes these numbers into the log and the server matches them with the
      // configuration.
      schema.Number = 1;
      schema.Name = "Run";
      schema.Source = databases[0]->Number;
      schema.UserName = "SYSDBA";
      store->AddSchema(schema);
      editor::TargetInfo target;
      target.Schema = 1;
      target.Database = databases[1]->Number;
      target.UserName = "SYSDBA";
      store->AddTarget(target);
      editor::RelationInfo table(1, databases[1]->Number);
      table.Number = 1;
      table.SourceName = "ITEMS";
      table.TargetName = "ITEMS";
      // Must be the same character the capture trigger puts between the two key values, or the
      // server could not take the logged key apart.
      table.Separator = ';';
      store->AddRelation(table);
      for (const char* key : {"K1", "K2"}) {
        editor::FieldInfo field(true);
        field.Schema = 1;
        field.Target = databases[1]->Number;
        field.Table = 1;
        field.Name = field.TargetName = key;
        store->AddField(field);
      }
      editor::FieldInfo name(false);
      name.Schema = 1;
      name.Target = databases[1]->Number;
      name.Table = 1;
      name.Name = name.TargetName = "NAME";
      store->AddField(name);
      // The trigger names target database 2, so the drawn numbers have to come out in the order of
      // adding.
      ASSERT_EQ(databases[0]->Number, 1);
      ASSERT_EQ(databases[1]->Number, 2);
    });
    store->Finalize();
  }
  FbSession source(src, 3, true), target(tgt, 3, true);
  for (FbSession* db : {&source, &target}) {
    db->Execute(
        "CREATE TABLE ITEMS (K1 INTEGER NOT NULL, K2 VARCHAR(8) NOT NULL, NAME VARCHAR(20), PRIMARY KEY (K1, K2))");
  }
  // The log table and its helpers have to exist before the trigger that writes to them, and the
  // trigger before the changes below, which would otherwise go unlogged.
  CreateCaptureObjects(source);
  CreateCaptureTrigger(source, {1, 2, 1, "ITEMS", {"K1", "K2"}, ';', "IUD", ""});
  // Two inserts and one update give three changes for two rows. The second row must arrive as
  // "changed", whether the server carries over each step or the final state.
  source.Execute("INSERT INTO ITEMS VALUES (1, 'a', 'first')");
  source.Execute("INSERT INTO ITEMS VALUES (2, 'b', 'second')");
  source.Execute("UPDATE ITEMS SET NAME = 'changed' WHERE K1 = 2");

  ProcessOptions options = ServerProcessOptions(*root, dir_);
  ProcessResult r =
      RunProcess({BinaryPath("server/brenvald"), "-a", "--go", "-t=Firebird", "-c=" + path_, "-u=SYSDBA"}, options);
  // Checked first, since the exit status of a process that had to be stopped says nothing about
  // the replication.
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0) << r.err << "\n" << ReadFile(dir_.File("repl.log"));
  std::string rows;
  for (const auto& row : target.Query("SELECT K1, K2, NAME FROM ITEMS ORDER BY K1")) {
    for (const auto& field : row) rows += (field ? *field : "<null>") + "|";
    rows += "\n";
  }
  EXPECT_EQ(rows, "1|a|first|\n2|b|changed|\n");
  // An empty log shows that the changes were not just copied but also marked as done, so another
  // run would not send them again.
  EXPECT_EQ(source.QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
}

// ---- signals reach another process ---------------------------------------------------------------------------

TEST_F(StoreTest, SignalFromAnotherProcessWakesTheServerOnceForEachCode) {
  // The child process has to open the same database file while this one holds it, which needs the
  // private root. Without it the test is skipped, since a failure would say nothing about signals.
  if (!ProcessUsesFirebirdRoot()) GTEST_SKIP() << "the Firebird client was bound before the private root was set";
  Created()->Finalize();
  // The events must exist before the configuration is opened, because its reader sets them when a
  // signal arrives.
  ASSERT_TRUE(repl::CreateControlEvents());
  repl::ServiceMode = false;
  ASSERT_EQ(repl::ConfigInit(repl::DB_FIREBIRD, "SYSDBA", "", "", path_), 0);
  repl::TConfiguration* reader = repl::CurrentConfiguration();
  auto signal = [&](int code) {
    ProcessOptions options;
    // The child gets the same Firebird root through its environment, so both processes agree on
    // how the database file is shared.
    options.env = UseFirebirdRootInProcess()->Environment();
    ProcessResult r = RunProcess({BinaryPath("tests/editor/store_signal_host"), path_, std::to_string(code)}, options);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  };
  const struct {
    int code;
    int event;
  } cases[] = {{1, repl::EVENT_RELOAD}, {2, repl::EVENT_REPLICATE}, {4, repl::EVENT_SHUTDOWN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    signal(c.code);
    // The long wait is an upper bound for a slow machine; the call returns as soon as the event is
    // set. A successful wait also uses the event up, and the check with a wait of 0 right after it
    // relies on that.
    EXPECT_TRUE(repl::ControlEvent(c.event)->Wait(20000));
    for (int other : {repl::EVENT_RELOAD, repl::EVENT_REPLICATE, repl::EVENT_SHUTDOWN}) {
      EXPECT_FALSE(repl::ControlEvent(other)->Wait(0)) << other;  // once, and only its own
    }
    // A request for database events is good for one delivery, so it has to be placed again before
    // the next signal. Without this the second code would not be noticed.
    reader->QueueEvents();
  }
  // The last code asks for a shutdown, and the reader also raises this flag. It is cleared below,
  // since a later test in the same process would otherwise find itself told to stop.
  EXPECT_NE(repl::ExitFlag.load(), 0);
  repl::ConfigFinal();
  repl::CloseControlEvents();
  repl::ExitFlag = 0;
  repl::ServiceMode = true;
}

}  // namespace
