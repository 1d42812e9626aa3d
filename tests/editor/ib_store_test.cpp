// What the InterBase configuration store does differently from the Firebird one, over real embedded databases
// reached through the stand-in InterBase client: a new configuration is a dialect-1 database, the connection block
// carries only the user, password and role and is bounded, and a singleton select follows the on-disk structure
// the database reports (the stand-in's knob reports an older one). The rest of the store runs over both kinds in
// store_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "core/exceptions.h"
#include "editor/creators.h"
#include "editor/databases.h"
#include "editor/ib_store.h"
#include "editor/records.h"
#include "editor/state.h"
#include "tests/drivers/fib/ib_capture.h"
#include "tests/support/fb_session.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const repl::ReplException& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

class IBStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BindIBClient());
    saved_root_ = editor::RootDirectory;
    editor::RootDirectory = SourcePath("sql/");
    editor::DatabaseCreators[editor::DBMS_INTERBASE] = editor::CreateIBDatabase;
    editor::DatabaseCreators[editor::DBMS_FIREBIRD] = editor::CreateFBDatabase;
    path_ = dir_.File("config.ib");
  }
  void TearDown() override {
    editor::RootDirectory = saved_root_;
    for (auto& creator : editor::DatabaseCreators) creator = nullptr;
  }
  void Command(editor::TIBConfiguration& store, const std::function<void()>& work) {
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
  std::string Trace() const { return ReadFile(trace_); }

  TempDir dir_;
  std::string path_;
  std::string saved_root_;
  std::string trace_ = dir_.File("trace.txt");
};

TEST_F(IBStoreTest, ANewConfigurationIsADialectOneDatabaseAndOpeningAsksForIt) {
  {
    editor::TIBConfiguration store;
    store.CreateDatabase("SYSDBA", "", "", path_.c_str());
    // No dialect and no character set in the block: the engine makes a dialect-1 database of it.
    EXPECT_EQ(store.LastParameterBlock(), std::string("\x01\x1c\x06SYSDBA", 9));
    EXPECT_EQ(store.Dialect(), 1);
    EXPECT_EQ(store.GetVersion(), 41);
    store.Finalize();
  }
  FbSession db(path_, 1, false);
  EXPECT_EQ(db.QueryText("SELECT MON$SQL_DIALECT FROM MON$DATABASE"), "1");
  editor::TIBConfiguration store;
  store.Attach("", "", "", path_.c_str());
  EXPECT_EQ(store.LastParameterBlock(), std::string("\x01", 1));
  EXPECT_EQ(store.Dialect(), 1);
  EXPECT_EQ(store.GetVersion(), 41);
}

TEST_F(IBStoreTest, AConnectionBlockOverItsSizeIsRefusedBeforeAnythingIsMade) {
  editor::TIBConfiguration store;
  // 1 + (2 + 50) + (2 + 40) + (2 + 20) bytes: more than the block holds, though each text fits its length byte.
  const std::string user(50, 'u'), password(40, 'p'), role(20, 'r');
  EXPECT_EQ(Message([&] { store.CreateDatabase(user.c_str(), role.c_str(), password.c_str(), path_.c_str()); }),
            "Too long user name, password and role together (at most 112 bytes in the connection block)");
  EXPECT_FALSE(store.Attached());
  EXPECT_FALSE(FileExists(path_));
  // A block of exactly the bound is sent (and the missing file is what fails).
  const std::string fits(112 - 1 - 8 - 2, 'x');
  const std::string message = Message([&] { store.Attach("SYSDBA", "", fits.c_str(), path_.c_str()); });
  EXPECT_EQ(message.find("Too long"), std::string::npos) << message;
  EXPECT_NE(message, "(nothing raised)");
}

// The singleton rule by on-disk structure: 10 and older fetch a row and one more, newer ones let the client
// execute the singleton. Both find one row, both report a second one.
TEST_F(IBStoreTest, TheSingleRowRuleFollowsTheReportedStructureVersion) {
  editor::TIBConfiguration creator;
  creator.CreateDatabase("SYSDBA", "", "", path_.c_str());
  // Two rows of one name exist only in a configuration made before names were unique by a constraint.
  creator.ExecuteStatement("ALTER TABLE REPL$DATABASES DROP CONSTRAINT UQ_REPL$DATABASES_DBNAME");
  Command(creator, [&] {
    for (const char* name : {"Twin", "Twin", "Single"}) {
      std::unique_ptr<editor::TDatabase> database(editor::CreateFBDatabase());
      database->Name = name;
      creator.AddDatabase(*database);
    }
  });
  creator.Finalize();
  struct Case {
    const char* ods;
    bool fetches;
  };
  for (const Case& c : {Case{"10", true}, Case{"", false}, Case{"11", false}, Case{"9", true}}) {
    SCOPED_TRACE(std::string("ODS ") + c.ods);
    ScopedEnv ods("YORVMIRROR_IBCLIENT_ODS", c.ods);
    editor::TIBConfiguration store;
    store.Attach("SYSDBA", "", "", path_.c_str());
    EXPECT_EQ(store.Dialect(), 1);
    int32_t number = 0;
    WriteFile(trace_, "");
    {
      ScopedEnv trace("YORVMIRROR_IBCLIENT_TRACE", trace_);
      Command(store, [&] { number = store.GetDatabaseNumberByName("Single"); });
      EXPECT_EQ(Message([&] { Command(store, [&] { store.LoadDatabaseByName("Twin"); }); }),
                "More than one database has name \"Twin\". I can't decide...");
    }
    EXPECT_EQ(number, 3);
    const std::string trace = Trace();
    if (c.fetches) {
      EXPECT_EQ(trace.find("isc_dsql_execute2\n"), std::string::npos) << trace;
      EXPECT_NE(trace.find("isc_dsql_execute\nisc_dsql_fetch\nisc_dsql_fetch\nisc_dsql_free_statement\n"),
                std::string::npos)
          << trace;
    } else {
      EXPECT_NE(trace.find("isc_dsql_execute2\n"), std::string::npos) << trace;
      EXPECT_EQ(trace.find("isc_dsql_fetch\n"), std::string::npos) << trace;
    }
    EXPECT_FALSE(store.InTransaction());
  }
}

// Generators and the next numbers come from statements prepared for the call: the client has no immediate select.
TEST_F(IBStoreTest, GeneratorValuesComeFromAPreparedStatement) {
  editor::TIBConfiguration store;
  store.CreateDatabase("SYSDBA", "", "", path_.c_str());
  WriteFile(trace_, "");
  editor::SchemaInfo first, second;
  first.Name = "One";
  second.Name = "Two";
  {
    ScopedEnv trace("YORVMIRROR_IBCLIENT_TRACE", trace_);
    Command(store, [&] {
      store.AddSchema(first);
      store.AddSchema(second);
    });
  }
  EXPECT_EQ(first.Number, 1);
  EXPECT_EQ(second.Number, 2);
  EXPECT_EQ(first.Order, 0);
  EXPECT_EQ(second.Order, 1);
  EXPECT_NE(Trace().find("isc_dsql_allocate_statement\nisc_dsql_prepare\nisc_dsql_execute2\nisc_dsql_free_statement\n"),
            std::string::npos)
      << Trace();
}

// A client call that fails inside a command fails that command only: the transaction is rolled back and the next
// command of the same store works.
TEST_F(IBStoreTest, ACallFailingInACommandLeavesTheNextCommandWorking) {
  editor::TIBConfiguration store;
  store.CreateDatabase("SYSDBA", "", "", path_.c_str());
  editor::SchemaInfo schema;
  schema.Name = "Lost";
  {
    ScopedEnv fail("YORVMIRROR_IBCLIENT_FAIL", "isc_dsql_execute_immediate:1");
    EXPECT_NE(Message([&] { Command(store, [&] { store.AddSchema(schema); }); })
                  .find("Injected failure of isc_dsql_execute_immediate"),
              std::string::npos);
  }
  EXPECT_FALSE(store.InTransaction());
  editor::SchemaInfo kept;
  kept.Name = "Kept";
  Command(store, [&] { store.AddSchema(kept); });
  std::unique_ptr<editor::SchemaInfo> loaded;
  Command(store, [&] { loaded = store.LoadSchemaByName("Kept"); });
  EXPECT_EQ(loaded->Number, kept.Number);
  EXPECT_EQ(Message([&] { Command(store, [&] { store.LoadSchemaByName("Lost"); }); }),
            "No schema with name \"Lost\" was found in configuration");
}

// A new database that cannot say what it is goes again, so that the next CREATE finds no half-made file.
TEST_F(IBStoreTest, ACreateWhoseDatabaseCannotBeAskedRemovesTheFile) {
  {
    ScopedEnv fail("YORVMIRROR_IBCLIENT_FAIL", "isc_database_info:1");
    editor::TIBConfiguration store;
    EXPECT_NE(Message([&] { store.CreateDatabase("SYSDBA", "", "", path_.c_str()); })
                  .find("Injected failure of isc_database_info"),
              std::string::npos);
    EXPECT_FALSE(store.Attached());
  }
  EXPECT_FALSE(FileExists(path_));
  editor::TIBConfiguration store;
  store.CreateDatabase("SYSDBA", "", "", path_.c_str());
  EXPECT_EQ(store.GetVersion(), 41);
}

}  // namespace
