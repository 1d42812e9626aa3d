// The server's configuration readers, one suite over every store (tests/drivers/config_stores.h): a Firebird
// configuration made by sql/Config.sql and a stand-in Oracle one made by the editor, both filled with the same
// rows by SQL and loaded through the core into the model. What each reader must do alike: the load, data fields
// on first use, extra parameters longer than one piece, key rows that belong nowhere, the version check, a
// configuration that is not there, statistics (also when their write fails), keywords and liveness. The editor's
// signals and what only one reader has are in config_reader_own_test.cpp, over the same stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/log_list.h"
#include "core/mail.h"
#include "core/model.h"
#include "core/scheduler.h"
#include "core/services.h"
#include "drivers/fib/fb_client.h"
#include "drivers/oracle/ora_register.h"
#include "tests/drivers/config_stores.h"
#include "tests/support/driver_registration.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/ora_server.h"
#include "tests/support/recording_database.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
using namespace config_stores;

class ReadersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    UseFirebirdRootInProcess();
    repl::LoadFBClient();
    repl::RegisterOracleDrivers();
    OraServer::BindClient();
  }
};
const ::testing::Environment* const kReadersEnvironment = ::testing::AddGlobalTestEnvironment(new ReadersEnvironment);

class ConfigReaderTest : public ::testing::TestWithParam<StoreCase>, protected ConfigReaderBase {
 protected:
  void SetUp() override { Start(GetParam()); }
  void TearDown() override { Stop(); }
};

TEST_P(ConfigReaderTest, LoadsSettingsDatabasesPairsTablesKeysSequencesAndScheduleAndDataFieldsOnFirstUse) {
  AddPair();
  store_->Exec(
      "UPDATE REPL$CONFIG SET CONFLICTMETHOD = 1, FKBEHAVIOR = 2, SCHEDULER_ENABLED = 'Y', MAIL_SYSDBA = 'Y', "
      "ERROR_HOSTNAME = 'mail.example:2525', ERROR_FROMADDRESS = 'repl@example', FPS_TIMEOUT = 7");
  store_->Exec(
      "INSERT INTO REPL$SEQUENCES (SEQNO, REPLNO, TGTDBNO, SOURCENAME, TARGETNAME) VALUES (1, 1, 2, 'GEN_A', 'GEN_B')");
  store_->Exec("INSERT INTO REPL$SCHEDULE (ID, FREQUENCY, ENABLED, INT_VALUE) VALUES (1, 1, 'Y', 60)");
  store_->Exec("INSERT INTO REPL$SCHEDULE (ID, FREQUENCY, ENABLED, TIME_VALUE) VALUES (2, 3, 'N', '10:00:00')");
  ASSERT_EQ(store_->Load(), 0);

  EXPECT_EQ(repl::DefaultConflictMethod, 1);
  EXPECT_EQ(repl::DefaultFKBehavior, 2);
  EXPECT_EQ(repl::SchedulerFlag.load(), 'Y');
  EXPECT_TRUE(repl::MailConfig().Enabled);
  EXPECT_EQ(repl::MailConfig().SmtpHost, "mail.example");
  EXPECT_EQ(repl::MailConfig().SmtpPort, 2525);
  EXPECT_EQ(repl::MailConfig().FromAddress, "repl@example");
  EXPECT_EQ(repl::MailConfig().FloodMinutes, 7u);
  EXPECT_EQ(repl::ConfigLogSettings.FileName, dir_.File("repl.log"));

  repl::TDatabase* source = repl::FindDatabase(1);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Name, "Source");
  EXPECT_EQ(source->ConnectionString, "src.fdb");
  EXPECT_EQ(source->Priority, 4u);
  EXPECT_TRUE(source->KeepConnection);
  EXPECT_EQ(source->AdminUser, "SYSDBA");

  ASSERT_EQ(repl::Pairs().size(), 1u);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  EXPECT_EQ(pair.Name, "Main");
  EXPECT_EQ(pair.CommitCount, 0);  // NULL COMMITCOUNT
  EXPECT_FALSE(pair.Disabled);     // NULL DISABLED
  ASSERT_EQ(pair.Relations.size(), 1u);
  repl::TRelation& table = *pair.Relations[0];
  EXPECT_EQ(table.Name, "ITEMS");
  EXPECT_EQ(table.TargetName, "ITEMS_COPY");
  EXPECT_EQ(table.TargetType, 'T');  // NULL TARGETTYPE
  EXPECT_EQ(table.KeySourceNames, (std::vector<std::string>{"ID"}));
  EXPECT_TRUE(table.DataSourceNames.empty());
  ASSERT_EQ(pair.Sequences.size(), 1u);
  EXPECT_EQ(pair.Sequences[0]->Name, "GEN_A");
  ASSERT_EQ(repl::ScheduleItems().size(), 1u);  // only the enabled item
  EXPECT_EQ(repl::ScheduleItems()[0].Value, 60);

  // Data fields come on first use, in field-number order; a second read reuses the prepared statement.
  repl::CurrentConfiguration()->ReadFields(pair, table);
  EXPECT_EQ(table.DataSourceNames, (std::vector<std::string>{"NAME", "PRICE"}));
  EXPECT_EQ(table.DataTargetNames, (std::vector<std::string>{"TITLE", "PRICE"}));
  repl::TRelation* other = pair.AddRelation(11, "", "OTHER", "", "", "OTHER", 'T', 1, -1, -1, '\t');
  EXPECT_NO_THROW(repl::CurrentConfiguration()->ReadFields(pair, *other));
  EXPECT_TRUE(other->DataSourceNames.empty());
}

// Each table's data fields are its own rows in field-number order, whichever table of the pair is used first and
// in whatever order the rows were entered; a second target's rows of the same table number stay that target's.
// A table that the editor adds while the server runs is no table of the loaded pair, and the tables used already
// keep their fields; once the configuration is loaded again (reloaded, or loaded after the load's end), the new
// table has its fields.
TEST_P(ConfigReaderTest, EachTableHasItsOwnDataFieldsAndATableAddedWhileLoadedHasThemAfterTheNextLoad) {
  AddPair();  // table 10 of target 2: NAME -> TITLE, PRICE -> PRICE
  store_->Exec(
      "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION) "
      "VALUES (3, 'other.fdb', 'Other', 1, 'NONE', 3, 0)");
  store_->Exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, SORT_KEY) VALUES (1, 3, 1)");
  auto add_table = [this](int target, int relation, const char* name) {
    store_->Exec("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME) VALUES (1, " +
                 std::to_string(target) + ", " + std::to_string(relation) + ", '" + name + "', '" + name + "')");
    store_->AddField({.target = target, .relation = relation, .name = "ID", .target_name = "ID"});
  };
  add_table(2, 11, "EMPTY");
  add_table(2, 12, "LINES");
  add_table(3, 10, "ITEMS");
  store_->AddField({.relation = 12, .number = 3, .data = true, .name = "C", .target_name = "C3"});
  store_->AddField({.relation = 12, .number = 1, .data = true, .name = "A", .target_name = "A1"});
  store_->AddField({.relation = 12, .number = 2, .data = true, .name = "B", .target_name = "B2"});
  store_->AddField({.target = 3, .relation = 10, .number = 7, .data = true, .name = "NAME", .target_name = "LABEL"});
  struct Case {
    int target, relation;
    std::vector<std::string> sources, targets;
  };
  // In the order of their first use.
  const std::vector<Case> loaded = {
      {2, 12, {"A", "B", "C"}, {"A1", "B2", "C3"}},
      {2, 11, {}, {}},
      {3, 10, {"NAME"}, {"LABEL"}},
      {2, 10, {"NAME", "PRICE"}, {"TITLE", "PRICE"}},
  };
  auto check = [](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE("target " + std::to_string(c.target) + ", table " + std::to_string(c.relation));
      repl::REPLINFO* pair = repl::FindPair(1, c.target);
      ASSERT_NE(pair, nullptr);
      repl::TRelation* table = pair->FindRelation(c.relation);
      ASSERT_NE(table, nullptr);
      pair->AssureFields(table);
      EXPECT_EQ(table->DataSourceNames, c.sources);
      EXPECT_EQ(table->DataTargetNames, c.targets);
      EXPECT_EQ(table->DataCount, static_cast<int>(c.sources.size()));
    }
  };
  ASSERT_EQ(store_->Load(), 0);
  check(loaded);

  struct Next {
    const char* how;
    int relation;
    bool reload;  // the load ends as a reload ends it (the reader keeps its connection for the next); else wholly
  } nexts[] = {{"reloaded", 13, true}, {"loaded after the end", 14, false}};
  std::vector<Case> expected = loaded;
  for (const Next& next : nexts) {
    SCOPED_TRACE(next.how);
    const std::string name = "ADDED" + std::to_string(next.relation);
    add_table(2, next.relation, name.c_str());
    store_->AddField({.relation = next.relation, .number = 2, .data = true, .name = "QTY", .target_name = "QTY"});
    store_->AddField({.relation = next.relation, .number = 1, .data = true, .name = "NOTE", .target_name = "MEMO"});
    const auto& tables = repl::FindPair(1, 2)->Relations;
    EXPECT_EQ(std::count_if(tables.begin(), tables.end(), [&](const auto& r) { return r->Number == next.relation; }), 0);
    check(expected);  // the tables used already keep what they had
    repl::ConfigFinal(next.reload);
    ASSERT_EQ(store_->Load(), 0);
    expected.insert(expected.begin(), {2, next.relation, {"NOTE", "QTY"}, {"MEMO", "QTY"}});
    check(expected);
  }
}

TEST_P(ConfigReaderTest, MoreParamsLongerThanOnePieceArriveWhole) {
  AddPair();
  // More than one 10,240-byte piece of NextMoreParamsChar, with characters of two bytes, so that the text
  // crosses piece boundaries and pieces and offsets differ.
  std::string text;
  for (int i = 0; i < 700; ++i) text += "Param" + std::to_string(i) + "=välue " + std::to_string(i) + "\n";
  text += "Last=end";  // a final line without line feed
  ASSERT_GT(text.size(), repl::kMoreParamsBuffer + 1000);
  store_->Exec("UPDATE REPL$DATABASES SET MOREPARAMS = '" + text + "' WHERE DBNO = 2");
  ASSERT_EQ(store_->Load(), 0);
  auto* target = dynamic_cast<RecordingDatabase*>(repl::FindDatabase(2));
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(target->Params.size(), 701u);
  EXPECT_EQ(target->Params[0], (std::pair<std::string, std::string>{"Param0", "välue 0"}));
  EXPECT_EQ(target->Params[699], (std::pair<std::string, std::string>{"Param699", "välue 699"}));
  EXPECT_EQ(target->Params[700], (std::pair<std::string, std::string>{"Last", "end"}));
  // The database without MOREPARAMS got none, and nothing of the text leaked into it.
  auto* source = dynamic_cast<RecordingDatabase*>(repl::FindDatabase(1));
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->Params.empty());
}

TEST_P(ConfigReaderTest, KeyRowsOfNoSchemaAreSkippedAndKeyRowsOfNoTableRefused) {
  AddPair();
  store_->LooseFields();
  // A key row of schema 5 and target 9, which do not exist.
  store_->AddField({.schema = 5, .target = 9, .relation = 1, .name = "ID", .target_name = "ID"});
  ASSERT_EQ(store_->Load(), 0);
  EXPECT_TRUE(Logged("No schema found, skipping key pair"));
  EXPECT_EQ(repl::Pairs()[0]->Relations[0]->KeySourceNames, (std::vector<std::string>{"ID"}));
  repl::ConfigFinal();

  // A key row of an existing pair whose table was never registered makes the configuration unusable, and a
  // failed load leaves nothing behind.
  store_->AddField({.relation = 77, .name = "ID", .target_name = "ID"});
  EXPECT_EQ(store_->Load(), 2);
  EXPECT_TRUE(Logged(std::string("happen during ") + store_->Says().init_name + " configuration initialization"));
  EXPECT_TRUE(repl::Pairs().empty());
  EXPECT_EQ(repl::CurrentConfiguration(), nullptr);
}

TEST_P(ConfigReaderTest, AnotherVersionOrNoSettingsRowIsRefused) {
  AddPair();
  store_->Exec("UPDATE REPL$CONFIG SET VERSION = 40");
  EXPECT_EQ(store_->Load(), 2);
  EXPECT_TRUE(Logged(std::string("Error (id \"CheckVersion\") happen during ") + store_->Says().init_name +
                     " configuration initialization"));
  EXPECT_TRUE(Logged("Wrong version of configuration (40) expected 41"));
  EXPECT_TRUE(repl::Pairs().empty());
  EXPECT_EQ(repl::CurrentConfiguration(), nullptr);

  // Without its settings row the configuration reads as version 0.
  store_->Exec("DELETE FROM REPL$CONFIG");
  EXPECT_EQ(store_->Load(), 2);
  EXPECT_TRUE(Logged("Wrong version of configuration (0) expected 41"));
}

// The error mail of a load that fails goes through the services table, as every driver's does, so that the
// window's and a test's mail recorders see it.
struct RecordedMail {
  std::string subject, second, message;
};
std::vector<RecordedMail> g_mails;
void RecordMail(const char* subject, const char* second, const char* message) {
  g_mails.push_back({subject ? subject : "", second ? second : "(none)", message ? message : ""});
}

TEST_P(ConfigReaderTest, AConfigurationThatFailsToOpenIsMailedThroughTheServices) {
  AddPair();
  store_->Exec("UPDATE REPL$CONFIG SET VERSION = 40");
  const repl::RunServices saved = repl::Services();
  repl::Services().MailError = &RecordMail;
  g_mails.clear();
  const int result = store_->Load();
  repl::Services() = saved;
  EXPECT_EQ(result, 2);
  ASSERT_EQ(g_mails.size(), 1u);
  EXPECT_EQ(g_mails[0].subject, std::string("Error (id \"CheckVersion\") happen during ") + store_->Says().init_name +
                                    " configuration initialization");
  EXPECT_EQ(g_mails[0].second, "(none)");
  EXPECT_EQ(g_mails[0].message, "Wrong version of configuration (40) expected 41");
}

TEST_P(ConfigReaderTest, AConfigurationThatIsNotThereAnswersOne) {
  EXPECT_EQ(store_->LoadMissing(), 1);
  EXPECT_TRUE(Logged(store_->Says().missing_tag));
  EXPECT_EQ(repl::CurrentConfiguration(), nullptr);
  // The load after the failure works.
  EXPECT_EQ(store_->Load(), 0);
}

TEST_P(ConfigReaderTest, StatisticsAreAddedAtEveryCommitAndKeptWhenTheWriteFails) {
  AddPair();
  store_->Exec(
      "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME, KEEPSTATS) "
      "VALUES (1, 2, 11, 'NOSTATS', 'NOSTATS', 0)");
  ASSERT_EQ(store_->Load(), 0);
  repl::REPLINFO& pair = *repl::Pairs()[0];
  repl::TRelation* items = pair.FindRelation(10);
  repl::TRelation* nostats = pair.FindRelation(11);
  ASSERT_NE(items, nullptr);
  ASSERT_NE(nostats, nullptr);
  auto set = [](repl::TRelation* r, int i, int u, int d, int e, int c) {
    r->Statistics.Inserts = i;
    r->Statistics.Updates = u;
    r->Statistics.Deletes = d;
    r->Statistics.Errors = e;
    r->Statistics.Conflicts = c;
  };
  const char kStats[] =
      "SELECT INSERTS || ',' || UPDATES || ',' || DELETES || ',' || ERRORS || ',' || CONFLICTS FROM REPL$RELATIONS "
      "WHERE RELATIONNO = ";
  set(items, 3, 2, 1, 1, 1);
  set(nostats, 5, 5, 5, 5, 5);
  repl::CurrentConfiguration()->UpdateRelationStats(pair);
  // Another session sees them at once.
  EXPECT_EQ(store_->Query(std::string(kStats) + "10"), "3,2,1,1,1");
  // The next commit point adds to the stored counters (the caller reset them after the first write).
  set(items, 1, 0, 0, 0, 0);
  repl::CurrentConfiguration()->UpdateRelationStats(pair);
  EXPECT_EQ(store_->Query(std::string(kStats) + "10"), "4,2,1,1,1");
  EXPECT_EQ(store_->Query(std::string(kStats) + "11"), "0,0,0,0,0");

  // The write fails (the configuration connection is gone): the error leaves, the counters stay for the caller
  // to write at the next commit.
  store_->Break();
  set(items, 9, 0, 0, 0, 0);
  repl::RunErrorFlag = 0;
  EXPECT_THROW(repl::CurrentConfiguration()->UpdateRelationStats(pair), repl::ReplException);
  EXPECT_EQ(items->Statistics.Inserts, 9);
  EXPECT_NE(repl::RunErrorFlag.load(), 0);
}

TEST_P(ConfigReaderTest, KeywordsOfOneKind) {
  ASSERT_EQ(store_->Load(), 0);
  const Store::Facts says = store_->Says();
  char buffer[16384];
  int32_t count = 0;
  int used = repl::CurrentConfiguration()->GetKeywords(says.keyword_kind, buffer, sizeof buffer, &count);
  ASSERT_GT(count, 50);
  std::vector<std::string> words;
  for (int pos = 0; pos < used; pos += static_cast<int>(words.back().size()) + 1) words.emplace_back(buffer + pos);
  EXPECT_EQ(static_cast<int32_t>(words.size()), count);
  EXPECT_NE(std::find(words.begin(), words.end(), says.own_word), words.end());
  if (*says.foreign_word) {
    EXPECT_EQ(std::find(words.begin(), words.end(), says.foreign_word), words.end());
  }

  // A buffer too small keeps the words that fit and warns.
  char small[20];
  count = 0;
  used = repl::CurrentConfiguration()->GetKeywords(says.keyword_kind, small, sizeof small, &count);
  EXPECT_LE(used, 20);
  EXPECT_GT(count, 0);
  EXPECT_TRUE(Logged(says.keyword_warning));
}

TEST_P(ConfigReaderTest, IsAliveUntilTheConnectionIsLost) {
  ASSERT_EQ(store_->Load(), 0);
  repl::TConfiguration* reader = repl::CurrentConfiguration();
  EXPECT_TRUE(reader->IsAlive());
  store_->Break();
  EXPECT_FALSE(reader->IsAlive());
  EXPECT_FALSE(reader->IsAlive());
}

INSTANTIATE_TEST_SUITE_P(Stores, ConfigReaderTest, ::testing::Values(FirebirdCase(), OracleCase()), StoreName);

}  // namespace
