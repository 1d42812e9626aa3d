// The File database's change files applied to an ODBC target: a Firebird source writes change files through a
// pair Firebird -> File (outbound folder), and a pair File (inbound = that folder) -> ODBC replays them into
// SQLite or PostgreSQL in the same run. The target must equal the source, and a later run applies nothing twice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/drivers/odbc/odbc_target.h"
#include "tests/e2e/e2e_fixture.h"

namespace {

using namespace repl;
using namespace odbctest;
using testsupport::FbSession;

// Relation numbers of the two pairs. Both index the one script_.fields table, so they must differ
// from each other; kOut is also the number the capture trigger is given.
constexpr int32_t kOut = 1, kIn = 2;

class FileToOdbc : public e2etest::E2eRun, public ::testing::WithParamInterface<Driver> {
 protected:
  void SetUp() override {
    E2eRun::SetUp();
    target_ = OdbcTarget::Make(GetParam());
    if (!target_) GTEST_SKIP() << DriverName(GetParam()) << " ODBC target is not available here";
    relay_ = dir_.File("relay");
    ASSERT_EQ(mkdir(relay_.c_str(), 0770), 0);
    ASSERT_NO_THROW(source_ = std::make_unique<FbSession>(dir_.File("source.fdb"), 3, true));
    source_->Execute(
        "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), QTY NUMERIC(9,2), "
        "BODY BLOB SUB_TYPE TEXT, SEEN TIMESTAMP)");
    // The relations name the table and columns in capitals, so the names are quoted: PostgreSQL
    // would otherwise fold them to lower case. MariaDB gets DATETIME(6) because a time type
    // without a precision would drop the .1234 of the test's time.
    target_->Execute(
        "CREATE TABLE \"ITEMS\" (\"ID\" INTEGER NOT NULL PRIMARY KEY, \"NAME\" VARCHAR(20), \"QTY\" NUMERIC(9,2), "
        "\"BODY\" TEXT, \"SEEN\" " + std::string(GetParam() == Driver::kMaria ? "DATETIME(6)" : "TIMESTAMP") + ")");
    testsupport::CreateCaptureObjects(*source_);
    // Changes are captured from the moment the trigger exists, so this comes before a test's first
    // INSERT. Its 1, 2 and kOut must match the outbound pair that LoadRelay registers.
    testsupport::CreateCaptureTrigger(*source_, {1, 2, kOut, "ITEMS", {"ID"}, ';', "IUD", ""});
  }

  // Registers databases 1 to 4 and the pairs 1 to 2 and 3 to 4; databases 2 and 3 are joined by
  // nothing but the folder they share. Needs the source_ and target_ that SetUp made.
  void LoadRelay() {
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"NAME", "NAME"}, {"QTY", "QTY"}, {"BODY", "BODY"}, {"SEEN", "SEEN"}};
    script_.fields[kOut] = fields;
    script_.fields[kIn] = fields;
    // Local copies, because [=] would reach the members through this instead of copying them.
    std::string source = source_->Path(), relay = relay_, dsn = target_->Dsn();
    const std::string user = DriverUser(GetParam());
    Load([=](testsupport::ScriptedConfiguration& cfg) {
      RegisterFirebird(1, source, "SRC");
      RegisterFile(cfg, 2, "OUT", "Outbound folder=" + relay + "\n", 1);
      RegisterFile(cfg, 3, "IN", "Inbound folder=" + relay + "\nAfter apply=delete\n", 4);
      RegisterDatabase(
          {.Kind = DB_ODBC, .Number = 4, .ConnectionString = dsn, .Name = "TGT", .Priority = 1, .AdminUser = user});
      RegisterPairWith(1, 1, 2, "to files", {{kOut, "ITEMS", {"ID"}}}, {});
      RegisterPair({.SchemaNo = 2,
                    .SourceDbNo = 3,
                    .TargetDbNo = 4,
                    .Name = "from files",
                    .SourceUser = "SYSDBA",
                    .TargetUser = user,
                    .UseDefaultMethod = false,
                    .ConflictMethod = CRS_MASTER_SLAVE});
      REPLINFO* pair = FindPair(2, 4);
      ASSERT_NE(pair, nullptr);
      RegisterRelation(
          {.SchemaNo = 2, .TargetDbNo = 4, .Number = kIn, .Name = "ITEMS", .TargetName = "ITEMS", .Separator = ';'});
      // ID is registered as the key here, apart from the data fields, which is why the field list
      // above leaves it out.
      pair->AddKeyPair(pair->InitKeyRegister(kIn), "ID", "ID");
    });
  }

  // Shows BODY by its length, which keeps a null text apart from an empty one, whose length is 0.
  std::string TargetRows() {
    return target_->Rows(
        "SELECT \"ID\", \"NAME\", \"QTY\", length(\"BODY\"), \"SEEN\" FROM \"ITEMS\" ORDER BY \"ID\"");
  }

  // Declared first and so destroyed last, after source_ has let go of the database file inside it.
  testsupport::TempDir dir_;
  std::string relay_;
  std::unique_ptr<FbSession> source_;
  std::unique_ptr<OdbcTarget> target_;
};

TEST_P(FileToOdbc, ChangeFilesArriveOnceInTheOdbcTarget) {
  source_->Execute("INSERT INTO ITEMS VALUES (1, 'one', 1.25, 'body', TIMESTAMP '2024-02-29 12:34:56.1234')");
  source_->Execute("INSERT INTO ITEMS VALUES (2, 'two', -7.5, NULL, NULL)");
  source_->Execute("INSERT INTO ITEMS VALUES (3, 'three', 0, '', NULL)");
  source_->Execute("UPDATE ITEMS SET NAME = 'zwei', ID = 20 WHERE ID = 2");
  source_->Execute("DELETE FROM ITEMS WHERE ID = 3");
  LoadRelay();
  RunClean();
  // Row 2 ends as 20 with its quantity untouched, and row 3 is gone. SQLite gives back -7.5 as a
  // plain number, while the other two pad NUMERIC(9,2) to -7.50.
  const bool lite = GetParam() == Driver::kSqlite;
  // MariaDB's date and time type is DATETIME, which writes all six digits of its fraction.
  const std::string expected = lite ? "1|one|1.25|4|2024-02-29 12:34:56.1234\n20|zwei|-7.5|<null>|<null>\n"
                               : GetParam() == Driver::kMaria
                                   ? "1|one|1.25|4|2024-02-29 12:34:56.123400\n20|zwei|-7.50|<null>|<null>\n"
                                   : "1|one|1.25|4|2024-02-29 12:34:56.1234\n20|zwei|-7.50|<null>|<null>\n";
  EXPECT_EQ(TargetRows(), expected) << Errors();
  // An empty log shows that no captured change is left for the second run to write out.
  EXPECT_EQ(source_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
  // Nothing new: nothing is applied again.
  RunClean();
  EXPECT_EQ(TargetRows(), expected);
}

INSTANTIATE_TEST_SUITE_P(Drivers, FileToOdbc, ::testing::Values(Driver::kSqlite, Driver::kPostgres, Driver::kMaria),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(DriverName(info.param)); });

}  // namespace
