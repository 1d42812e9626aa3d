// The fixture of the end-to-end tests that cross subsystems: a scripted configuration reader whose load function
// registers real databases (embedded Firebird files, File databases over real folders) and pairs through the
// model, the real replication run in the tests' run environment, and helpers to compare tables of two Firebird
// files.
//
// Each test registers what it needs in the function it hands to Load; Load may be called again to reload (the
// model is rebuilt, statistics in the script go on adding up). The Firebird driver and the File database are the real
// ones, registered by the families' registration functions as the server's main registers them (Firebird once for the
// program, File at every set-up, which restarts its file counter).
//
// Not thread-safe; one test at a time (the model and the creator tables are process-wide).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "drivers/fib/fib_engine.h"
#include "exchange/file_database.h"
#include "exchange/file_register.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/driver_registration.h"
#include "tests/support/engine_shutdown.h"
#include "tests/support/recording_database.h"
#include "tests/support/run_environment.h"
#include "tests/support/same_rows.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

namespace e2etest {

// A table of every Firebird 3 type the plug-in maps (a few twice: scales, blob kinds), and its data fields.
inline const char kAllTypes[] =
    "CREATE TABLE T_ALL (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, BI BIGINT, N NUMERIC(18,4), "
    "N9 NUMERIC(9,2), F FLOAT, D DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, "
    "C CHAR(5) CHARACTER SET WIN1252, CO CHAR(4) CHARACTER SET OCTETS, V VARCHAR(20) CHARACTER SET UTF8, "
    "B BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY, BO BOOLEAN)";
inline std::vector<std::pair<std::string, std::string>> AllTypesData() {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const char* f : {"S", "I", "BI", "N", "N9", "F", "D", "DT", "TM", "TS", "C", "CO", "V", "B", "BB", "BO"})
    fields.emplace_back(f, f);
  return fields;
}

class E2eRun : public ::testing::Test {
 protected:
  void SetUp() override {
    repl::RegisterFileDrivers();
    ASSERT_EQ(repl::DatabaseCreators[repl::DB_FIREBIRD], &repl::CreateFBDatabase);
    ASSERT_EQ(repl::DatabaseCreators[repl::DB_FILE], &repl::CreateFileDatabase);
  }
  // The model goes before the fixtures' own parts (the plug-in's host, sessions) are torn down.
  void TearDown() override { repl::ConfigFinal(); }

  // Loads a configuration whose registrations `load` makes (it runs inside the reader's Init).
  void Load(std::function<void(testsupport::ScriptedConfiguration&)> load) {
    script_.load = std::move(load);
    ASSERT_EQ(env_.Load(), 0) << Errors();
  }

  // A Firebird database of the embedded engine (SYSDBA, UTF8 connection).
  static void RegisterFirebird(uint32_t number, const std::string& path, const std::string& name) {
    repl::RegisterDatabase({.Kind = repl::DB_FIREBIRD,
                            .Number = number,
                            .ConnectionString = path,
                            .Name = name,
                            .Priority = 1,
                            .CharacterSet = "UTF8",
                            .AdminUser = "SYSDBA"});
  }
  // A File database; `params` are its extra parameters ("name=value" lines); `template_db` the number of the
  // database that answers for its columns (0: none).
  static void RegisterFile(testsupport::ScriptedConfiguration& cfg, uint32_t number, const std::string& name,
                           const std::string& params, uint32_t template_db = 0) {
    cfg.SetMoreParams(params);
    repl::RegisterDatabase(
        {.Kind = repl::DB_FILE, .Number = number, .Name = name, .Priority = 1, .Dialect = template_db});
    cfg.SetMoreParams("");
  }
  // A pair (master-slave, one batch per run for SQL sources) and its tables: each with its key fields; data
  // fields come from script_.fields by relation number.
  struct Table {
    int32_t number;
    std::string name;
    std::vector<std::string> keys;
  };
  static void RegisterPairWith(int32_t schema, uint32_t source, uint32_t target, const std::string& name,
                               const std::vector<Table>& tables, const std::vector<std::string>& sequences) {
    repl::RegisterPair({.SchemaNo = schema,
                        .SourceDbNo = static_cast<int32_t>(source),
                        .TargetDbNo = static_cast<int32_t>(target),
                        .Name = name,
                        .SourceUser = "SYSDBA",
                        .TargetUser = "SYSDBA",
                        .UseDefaultMethod = false,
                        .ConflictMethod = repl::CRS_MASTER_SLAVE});
    repl::REPLINFO* pair = repl::FindPair(schema, static_cast<int32_t>(target));
    ASSERT_NE(pair, nullptr);
    for (const Table& t : tables) {
      repl::RegisterRelation({.SchemaNo = schema,
                              .TargetDbNo = static_cast<int32_t>(target),
                              .Number = t.number,
                              .Name = t.name,
                              .TargetName = t.name,
                              .Separator = ';'});
      repl::TRelation* r = pair->InitKeyRegister(t.number);
      for (const std::string& k : t.keys) pair->AddKeyPair(r, k, k);
    }
    for (const std::string& s : sequences) repl::RegisterSequence(schema, static_cast<int32_t>(target), "", s, "", s);
  }

  // One replication run that must end without an error: no run error, exit code 0, no mail.
  void RunClean() {
    size_t mails = Mails().size();
    EXPECT_EQ(repl::Replicate(), 0) << Errors();
    EXPECT_EQ(repl::ExitCode, 0) << Errors();
    EXPECT_EQ(Mails().size(), mails) << Errors();
  }

  // The error mails so far ("subject: message").
  std::vector<std::string> Mails() const { return env_.MailLines(); }
  // The error and warning lines of the log and the mails, for failure messages.
  std::string Errors() const { return env_.Errors(); }
  static int Applied() {
    const repl::TStatistics& t = repl::RunTotals();
    return t.Inserts + t.Updates + t.Deletes;
  }

  // Every row of a table in key order, every column as the engine's text (blobs as their bytes).
  static std::vector<testsupport::FbSession::Row> Rows(testsupport::FbSession& db, const std::string& table,
                                                       const std::string& order) {
    return db.Query("SELECT * FROM " + table + " ORDER BY " + order);
  }
  static std::string Generator(testsupport::FbSession& db, const std::string& name) {
    return db.QueryText("SELECT GEN_ID(" + name + ", 0) FROM RDB$DATABASE");
  }
  // The rows of two tables side by side, column by column, so that a difference names its place.
  static void ExpectSameRows(const std::vector<testsupport::FbSession::Row>& source,
                             const std::vector<testsupport::FbSession::Row>& target) {
    testsupport::ExpectSameRows(source, target);
  }

  testsupport::RunEnvironment env_;
  testsupport::ConfigScript& script_ = env_.Script();
  testsupport::LogCapture& log_ = env_.Log();
};

}  // namespace e2etest
