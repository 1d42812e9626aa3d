// The one description of the configuration tables (core/config_schema.h) held against the scripts that make
// them: a Firebird configuration made by sql/Config.sql and a stand-in Oracle one made by sql/OraConfig.sql,
// read back from their system catalogs. Every described column must exist in its store with a type that holds
// its kind, the columns that name a row must be the table's primary key, and every column of a configuration
// table must be described: a column a script adds and the stores forget, or a description naming a column no
// script makes, fails here before any store runs a statement with it.
//
// Then every setting the server reads, written by each editor store with a value of its own (no two settings
// alike, so that two columns swapped in a statement or a reader show), loaded by the server's reader of that
// store and found where it belongs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/config_schema.h"
#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/model.h"
#include "core/scheduler.h"
#include "core/scramble.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/fb_register.h"
#include "drivers/oracle/ora_database.h"
#include "drivers/oracle/ora_register.h"
#include "editor/creators.h"
#include "editor/databases.h"
#include "editor/fib_store.h"
#include "editor/ora_store.h"
#include "editor/records.h"
#include "editor/state.h"
#include "tests/editor/ora_session.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using repl::config::Column;
using repl::config::ColumnType;
using repl::config::Store;
using repl::config::Table;

// A column as a catalog shows it: its type in the store's own words and its length in characters or bytes.
struct CatalogColumn {
  std::string type;
  int length = 0;
};
// Table name -> column name -> column.
using Catalog = std::map<std::string, std::map<std::string, CatalogColumn>>;

const char* KindName(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "an integer";
    case ColumnType::Text:
      return "a text";
    case ColumnType::Letter:
      return "one letter";
    case ColumnType::Password:
      return "a scrambled password";
    case ColumnType::Params:
      return "the extra parameters";
  }
  return "?";
}

// Whether a store's column type holds values of the described kind the way the stores read and write them.
bool Holds(Store store, ColumnType type, const CatalogColumn& column) {
  const std::string& t = column.type;
  const bool oracle = store == Store::Oracle;
  switch (type) {
    case ColumnType::Integer:
      return oracle ? t == "NUMBER" : (t == "INTEGER" || t == "SMALLINT" || t == "BIGINT");
    case ColumnType::Text:
      return oracle ? (t == "VARCHAR2" || t == "CHAR") : (t == "VARCHAR" || t == "CHAR");
    case ColumnType::Letter:
      return t == "CHAR" && column.length == 1;
    case ColumnType::Password:
      return oracle ? t == "RAW" : t == "VARCHAR";
    case ColumnType::Params:
      return oracle ? t == "CLOB" : t == "BLOB SUB_TYPE TEXT";
  }
  return false;
}

std::string FirebirdType(int type, int sub_type) {
  switch (type) {
    case 7:
      return "SMALLINT";
    case 8:
      return "INTEGER";
    case 16:
      return "BIGINT";
    case 14:
      return "CHAR";
    case 37:
      return "VARCHAR";
    case 261:
      return sub_type == 1 ? "BLOB SUB_TYPE TEXT" : "BLOB";
    default:
      return "type " + std::to_string(type);
  }
}

// The user tables of a Firebird configuration with their columns, and each table's primary-key columns.
void ReadFirebirdCatalog(testsupport::FbSession& db, Catalog& catalog,
                         std::map<std::string, std::set<std::string>>& primary_keys) {
  for (const auto& row : db.Query(
           "SELECT TRIM(R.RDB$RELATION_NAME), TRIM(R.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_SUB_TYPE, "
           "0), COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH), COALESCE(F.RDB$FIELD_SCALE, 0) FROM "
           "RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE JOIN RDB$RELATIONS T ON "
           "T.RDB$RELATION_NAME = R.RDB$RELATION_NAME WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0")) {
    CatalogColumn column{FirebirdType(std::stoi(*row[2]), std::stoi(*row[3])), std::stoi(*row[4])};
    if (std::stoi(*row[5]) != 0) column.type += " with a scale";
    catalog[*row[0]][*row[1]] = column;
  }
  for (const auto& row : db.Query(
           "SELECT TRIM(C.RDB$RELATION_NAME), TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C JOIN "
           "RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME WHERE C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'")) {
    primary_keys[*row[0]].insert(*row[1]);
  }
}

// The tables of the first user of a stand-in Oracle configuration with their columns, walked in name order.
Catalog ReadOracleCatalog(oratest::OraSession& session) {
  Catalog catalog;
  auto quoted = [](const std::string& text) { return "'" + text + "'"; };
  std::string table = session.Value("SELECT MIN(TABLE_NAME) FROM USER_TABLES");
  while (table != "<null>" && table != "<no row>") {
    const std::string of_table = " FROM USER_TAB_COLUMNS WHERE TABLE_NAME=" + quoted(table);
    std::string name = session.Value("SELECT MIN(COLUMN_NAME)" + of_table);
    auto& columns = catalog[table];
    while (name != "<null>" && name != "<no row>") {
      const std::string of_column = of_table + " AND COLUMN_NAME=" + quoted(name);
      columns[name] = {session.Value("SELECT DATA_TYPE" + of_column),
                       std::stoi(session.Value("SELECT DATA_LENGTH" + of_column))};
      name = session.Value("SELECT MIN(COLUMN_NAME)" + of_table + " AND COLUMN_NAME>" + quoted(name));
    }
    table = session.Value("SELECT MIN(TABLE_NAME) FROM USER_TABLES WHERE TABLE_NAME>" + quoted(table));
  }
  return catalog;
}

// Every described table of the store exists with every described column in a type that holds its kind, and
// every configuration table (a REPL$ name) is described column by column.
void ExpectDescribes(Store store, const Catalog& catalog) {
  const char* where = store == Store::Oracle ? "sql/OraConfig.sql" : "sql/Config.sql";
  std::set<std::string> described;
  for (const Table* table : repl::config::AllTables()) {
    if (!table->In(store)) continue;
    described.insert(table->name);
    const auto found = catalog.find(table->name);
    if (found == catalog.end()) {
      ADD_FAILURE() << where << " makes no table " << table->name;
      continue;
    }
    std::set<std::string> columns;
    for (const Column& column : table->columns) {
      if (!column.In(store)) continue;
      const std::string name = column.Name(store);
      columns.insert(name);
      const auto made = found->second.find(name);
      if (made == found->second.end()) {
        ADD_FAILURE() << where << " makes no column " << table->name << "." << name;
        continue;
      }
      EXPECT_TRUE(Holds(store, column.type, made->second))
          << table->name << "." << name << " is described as " << KindName(column.type) << ", " << where << " makes it "
          << made->second.type << "(" << made->second.length << ")";
    }
    for (const auto& [name, column] : found->second) {
      EXPECT_TRUE(columns.count(name)) << where << " makes " << table->name << "." << name << " (" << column.type
                                       << "), which the description of the table leaves out";
    }
  }
  for (const auto& [name, columns] : catalog) {
    if (name.rfind("REPL$", 0) != 0) continue;
    EXPECT_TRUE(described.count(name)) << where << " makes the configuration table " << name
                                       << ", which no description covers";
  }
}

class ConfigSchemaTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
};

TEST_F(ConfigSchemaTest, TheDescriptionMatchesTheFirebirdScript) {
  repl::LoadFBClient();
  auto db = testsupport::CreateConfigurationFile(dir_.File("config.fdb"), 3);
  testsupport::RunSqlScript(*db, testsupport::SourcePath("sql/Config.sql"));
  Catalog catalog;
  std::map<std::string, std::set<std::string>> primary_keys;
  ReadFirebirdCatalog(*db, catalog, primary_keys);
  ASSERT_TRUE(catalog.count("REPL$RELATIONS")) << "the catalog query found no configuration table";
  ExpectDescribes(Store::Firebird, catalog);

  // An update finds its row by the described keys: they must be the table's primary key, where it has one.
  for (const Table* table : repl::config::AllTables()) {
    if (!table->In(Store::Firebird)) continue;
    std::set<std::string> keys;
    for (const Column* key : repl::config::Keys(*table)) keys.insert(key->name);
    EXPECT_EQ(keys, primary_keys[table->name]) << "the keys of " << table->name;
  }
}

TEST_F(ConfigSchemaTest, TheDescriptionMatchesTheOracleScript) {
  const std::string saved_root = editor::RootDirectory;
  editor::RootDirectory = testsupport::SourcePath("sql/");
  const std::string folder = dir_.Path() + "/oracle";
  std::filesystem::create_directories(folder);
  {
    editor::TOraConfiguration store;
    store.CreateDatabase(oratest::kUser, "", oratest::kPassword, folder.c_str());
  }
  editor::RootDirectory = saved_root;
  oratest::OraSession session(folder);
  const Catalog catalog = ReadOracleCatalog(session);
  ASSERT_TRUE(catalog.count("REPL$RELATIONS")) << "the dictionary shows no configuration table";
  ExpectDescribes(Store::Oracle, catalog);
}

// ---- every setting through the editor's store and the server's reader ------------------------------------------

// Writes one configuration in which no two settings the server reads are alike: two databases, one schema with
// two targets (the first logging on its own, the second with the schema's own logging), one table, one sequence
// and one enabled schedule item.
void WriteDistinctConfiguration(editor::TConfiguration& store) {
  auto source = std::unique_ptr<editor::TDatabase>(editor::CreateFBDatabase());
  source->Name = "Quelle \u00e4";
  source->ConnectionString = "/data/quelle.fdb";
  source->AdminUser = "SRC_ADMIN";
  source->AdminPassword = "src-admin-pw";
  source->Role = "SRC_ROLE";
  source->Priority = 11;
  source->Charset = "WIN1252";
  source->Dialect = 1;
  source->KeepConnection = true;
  source->DialUser = "dial-user";
  source->DialPassword = "dial-pw";
  source->RasName = "ras-entry";
  source->Number = 13;
  auto first = std::unique_ptr<editor::TDatabase>(editor::CreateFBDatabase());
  first->Name = "Ziel eins";
  first->ConnectionString = "/data/ziel1.fdb";
  first->Number = 17;
  auto second = std::unique_ptr<editor::TDatabase>(editor::CreateFBDatabase());
  second->Name = "Ziel zwei";
  second->ConnectionString = "/data/ziel2.fdb";
  second->Number = 19;
  store.StartTransaction();
  store.AddDatabase(*source);
  store.AddDatabase(*first);
  store.AddDatabase(*second);

  editor::GlobalSettings global;
  global.ConflictMethod = 1;
  global.FKBehavior = 2;
  global.LogFileName = "/logs/global.log";
  global.FileLogLevel = 3;
  global.WindowLogLevel = 4;
  global.SchedulerEnabled = true;
  global.Beep = true;
  global.MailEnabled = true;
  global.MailHost = "mail.example:2626";
  global.MailFrom = "from@example";
  global.MailName = "Absender";
  global.MailTo = "to@example";
  global.MailPeriod = 23;
  store.SaveGlobal(global);

  editor::SchemaInfo schema;
  schema.Name = "Schema \u00f6";
  schema.Number = 29;
  schema.Source = source->Number;
  schema.UserName = "SRC_USER";
  schema.Password = "src-pw";
  schema.UserRole = "SRC_USER_ROLE";
  schema.UseDefaultConflict = false;
  schema.ConflictMethod = 2;
  schema.UseDefaultLogging = false;
  schema.FileLogLevel = 5;
  schema.WindowLogLevel = 6;
  schema.LogFileName = "/logs/schema.log";
  schema.Disabled = true;
  store.AddSchema(schema);
  editor::TargetInfo own;
  own.Schema = schema.Number;
  own.Database = first->Number;
  own.UserName = "TGT_USER";
  own.Password = "tgt-pw";
  own.UserRole = "TGT_ROLE";
  own.CommitCount = 31;
  own.UseDefaultLogging = false;
  own.FileLogLevel = 7;
  own.WindowLogLevel = 1;
  own.LogFileName = "/logs/target.log";
  store.AddTarget(own);
  editor::TargetInfo plain;
  plain.Schema = schema.Number;
  plain.Database = second->Number;
  plain.CommitCount = 37;
  store.AddTarget(plain);

  editor::RelationInfo table(schema.Number, first->Number);
  table.Number = 41;
  table.SourceSchema = "SRC_S";
  table.SourceName = "ARTIKEL";
  table.TimeField = "GEAENDERT";
  table.TargetSchema = "TGT_S";
  table.TargetName = "ARTICLES";
  table.TargetType = 'P';
  table.Separator = ';';
  table.KeepStats = true;
  table.ConflictMethod = 0;
  table.FKBehavior = 1;
  store.AddRelation(table);
  for (bool key : {true, false}) {
    editor::FieldInfo field(key);
    field.Schema = schema.Number;
    field.Target = first->Number;
    field.Table = table.Number;
    field.Name = key ? "NR" : "BEZEICHNUNG";
    field.TargetName = key ? "ID" : "TITLE";
    store.AddField(field);
  }
  editor::SequenceInfo sequence;
  sequence.Schema = schema.Number;
  sequence.Target = first->Number;
  sequence.Number = 43;
  sequence.SourceSchema = "SEQ_SRC_S";
  sequence.SourceName = "GEN_QUELLE";
  sequence.TargetSchema = "SEQ_TGT_S";
  sequence.TargetName = "GEN_ZIEL";
  store.AddSequence(sequence);
  editor::ScheduleItem item;
  item.Frequency = editor::SCHEDULE_WEEKLY;
  item.Value = 47;
  item.Time = "11:22";
  item.Date = "12/31/2026";
  store.AddScheduleItem(item);
  store.Commit();
}

struct StoreCase {
  const char* name;
  int32_t kind;  // of the server's reader
};

void PrintTo(const StoreCase& store, std::ostream* out) { *out << store.name; }

class EverySettingTest : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    saved_root_ = editor::RootDirectory;
    editor::RootDirectory = testsupport::SourcePath("sql/");
    repl::LoadFBClient();
    repl::RegisterFirebirdDrivers();
    repl::RegisterOracleDrivers();
  }
  void TearDown() override {
    repl::ConfigFinal();
    repl::FreeDatabases();
    repl::ServiceMode = true;
    repl::SchedulerFlag = 'N';
    editor::RootDirectory = saved_root_;
  }
  testsupport::TempDir dir_;
  std::string saved_root_;
};

TEST_P(EverySettingTest, ArrivesWhereItBelongs) {
  const bool oracle = GetParam().kind == repl::DB_ORACLE;
  std::string name, user, password;
  if (oracle) {
    name = dir_.Path() + "/oracle";
    std::filesystem::create_directories(name);
    user = oratest::kUser;
    password = oratest::kPassword;
    editor::TOraConfiguration store;
    store.CreateDatabase(user.c_str(), "", password.c_str(), name.c_str());
    WriteDistinctConfiguration(store);
    store.Finalize();
  } else {
    name = dir_.File("config.fdb");
    user = "SYSDBA";
    editor::TFBConfiguration store;
    store.CreateDatabase(user.c_str(), "", "", name.c_str());
    WriteDistinctConfiguration(store);
    store.Finalize();
  }
  repl::ServiceMode = false;
  ASSERT_EQ(repl::ConfigInit(GetParam().kind, user, "", password, name), 0);

  EXPECT_EQ(repl::DefaultConflictMethod, 1);
  EXPECT_EQ(repl::DefaultFKBehavior, 2);
  EXPECT_EQ(repl::ConfigLogSettings.FileName, "/logs/global.log");
  EXPECT_EQ(repl::ConfigLogSettings.FileLevel, 3);
  EXPECT_EQ(repl::ConfigLogSettings.WindowLevel, 4);
  EXPECT_EQ(repl::SchedulerFlag.load(), 'Y');
  EXPECT_EQ(repl::ReplBeep, 'Y');

  const repl::TDatabase* source = repl::FindDatabase(13);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Kind, repl::DB_FIREBIRD);
  EXPECT_EQ(source->Name, "Quelle \u00e4");
  EXPECT_EQ(source->ConnectionString, "/data/quelle.fdb");
  EXPECT_EQ(source->AdminUser, "SRC_ADMIN");
  EXPECT_EQ(source->AdminRole, "SRC_ROLE");
  EXPECT_EQ(source->AdminPassword, repl::ScramblePassword("src-admin-pw"));
  EXPECT_EQ(source->Priority, 11u);
  EXPECT_EQ(source->CharacterSet, "WIN1252");
  EXPECT_EQ(source->Dialect, 1u);
  EXPECT_TRUE(source->KeepConnection);
  EXPECT_EQ(source->DialUser, "dial-user");
  EXPECT_EQ(source->DialPassword, "dial-pw");
  EXPECT_EQ(source->RASName, "ras-entry");

  const repl::REPLINFO* own = repl::FindPair(29, 17);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Name, "Schema \u00f6");
  EXPECT_EQ(own->SourceDbNo, 13);
  EXPECT_EQ(own->SourceUser, "SRC_USER");
  EXPECT_EQ(own->SourcePassword, repl::ScramblePassword("src-pw"));
  EXPECT_EQ(own->SourceRole, "SRC_USER_ROLE");
  EXPECT_EQ(own->TargetUser, "TGT_USER");
  EXPECT_EQ(own->TargetPassword, repl::ScramblePassword("tgt-pw"));
  EXPECT_EQ(own->TargetRole, "TGT_ROLE");
  EXPECT_EQ(own->CommitCount, 31);
  EXPECT_EQ(own->ConflictMethod, 2);  // the schema's own, not the default 1
  EXPECT_TRUE(own->Disabled);
  EXPECT_FALSE(own->UseDefaultLogging);
  EXPECT_EQ(own->Log.FileLevel, 7);  // the target's own logging wins over the schema's
  EXPECT_EQ(own->Log.WindowLevel, 1);
  EXPECT_EQ(own->Log.FileName, "/logs/target.log");
  const repl::REPLINFO* plain = repl::FindPair(29, 19);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->CommitCount, 37);
  EXPECT_FALSE(plain->UseDefaultLogging);
  EXPECT_EQ(plain->Log.FileLevel, 5);  // the schema's own logging
  EXPECT_EQ(plain->Log.WindowLevel, 6);
  EXPECT_EQ(plain->Log.FileName, "/logs/schema.log");

  ASSERT_EQ(own->Relations.size(), 1u);
  const repl::TRelation& table = *own->Relations[0];
  EXPECT_EQ(table.Number, 41);
  EXPECT_EQ(table.Schema, "SRC_S");
  EXPECT_EQ(table.Name, "ARTIKEL");
  EXPECT_EQ(table.TimeFieldName, "GEAENDERT");
  EXPECT_EQ(table.TargetSchema, "TGT_S");
  EXPECT_EQ(table.TargetName, "ARTICLES");
  EXPECT_EQ(table.TargetType, 'P');
  EXPECT_EQ(table.Separator, ';');
  EXPECT_EQ(table.KeepStats, 1);
  EXPECT_EQ(table.ConflictMethod, 0);
  EXPECT_EQ(table.FKBehavior, 1);
  EXPECT_EQ(table.KeySourceNames, (std::vector<std::string>{"NR"}));
  EXPECT_EQ(table.KeyTargetNames, (std::vector<std::string>{"ID"}));
  ASSERT_EQ(own->Sequences.size(), 1u);
  EXPECT_EQ(own->Sequences[0]->Schema, "SEQ_SRC_S");
  EXPECT_EQ(own->Sequences[0]->Name, "GEN_QUELLE");
  EXPECT_EQ(own->Sequences[0]->TargetSchema, "SEQ_TGT_S");
  EXPECT_EQ(own->Sequences[0]->TargetName, "GEN_ZIEL");
  ASSERT_EQ(repl::ScheduleItems().size(), 1u);
  EXPECT_EQ(repl::ScheduleItems()[0].Kind, editor::SCHEDULE_WEEKLY);
  EXPECT_EQ(repl::ScheduleItems()[0].Value, 47);
  EXPECT_EQ(repl::ScheduleItems()[0].TimeText, "11:22");
  EXPECT_EQ(repl::ScheduleItems()[0].DateText, "12/31/2026");
}

INSTANTIATE_TEST_SUITE_P(Stores, EverySettingTest,
                         ::testing::Values(StoreCase{"Firebird", repl::DB_FIREBIRD},
                                           StoreCase{"Oracle", repl::DB_ORACLE}),
                         [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

}  // namespace
