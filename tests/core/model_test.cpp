// The replication model: registration of pairs, tables, keys and data fields, the look-ups and row descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/model.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"

using namespace repl;
using namespace testsupport;

namespace {

// Fixture in which each test writes its registrations as a callback in script.load, and ConfigInit
// runs them as if they had been read from a real configuration. Both creators stand under
// DB_FIREBIRD, so the databases made are recording ones and the configuration is the scripted one.
// Tests then read the finished model through the global look-ups such as FindPair and Pairs. The
// model, the error flag and the default settings are process-wide, so SetUp and TearDown must
// bring them back for the next test.
class ModelTest : public ::testing::Test {
 protected:
  // The flag starts at zero, so a nonzero value seen later was set by the test at hand.
  void SetUp() override {
    UseScript(&script);
    RunErrorFlag = 0;
  }
  // Also runs after a fatal assertion in the test body. ConfigFinal comes first, while the script
  // is still installed; only then is the script taken away. The two defaults are globals that
  // RelationsTakeThePairsMethodAndTheDefaultBehaviour changes.
  void TearDown() override {
    ConfigFinal();
    UseScript(nullptr);
    RunErrorFlag = 0;
    DefaultConflictMethod = 0;
    DefaultFKBehavior = 0;
  }
  // Databases 1 and 2 and, unless told otherwise, a pair 1: 1 -> 2.
  void Load(std::function<void()> more = nullptr) {
    // The callback stays in script.load after this function returns, so it holds its own copy of
    // more. The databases are registered before more runs, because a pair can only name databases
    // that are already known.
    script.load = [more](ScriptedConfiguration&) {
      RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "a", .Name = "A"});
      RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 2, .ConnectionString = "b", .Name = "B"});
      RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 3, .ConnectionString = "c", .Name = "C"});
      if (more) more();
    };
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on after it.
    // The captured log is added to the failure text to show which registration was refused.
    ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "p", "cfg"), 0) << log.All();
  }
  // Schema 1 and source database 1 are fixed; the target and the method vary. UseDefaultMethod is
  // false so that the given method holds instead of DefaultConflictMethod. Both passwords contain
  // "secret", which lets one log search cover the two.
  static REPLINFO* Pair(int32_t target = 2, int32_t method = CRS_TIMESTAMP) {
    return RegisterPair({.SchemaNo = 1,
                         .SourceDbNo = 1,
                         .TargetDbNo = target,
                         .Name = "P",
                         .SourceUser = "su",
                         .SourcePassword = "secret-s",
                         .SourceRole = "sr",
                         .TargetUser = "tu",
                         .TargetPassword = "secret-t",
                         .TargetRole = "tr",
                         .UseDefaultMethod = false,
                         .ConflictMethod = method});
  }

  // Declared before the other members and therefore destroyed after them, so the script outlives
  // the creators and the log capture.
  ConfigScript script;
  ScopedCreator db_creator_{DB_FIREBIRD, &CreateRecordingDatabase};
  ScopedCreator config_creator_{DB_FIREBIRD, &CreateScriptedConfiguration};
  LogCapture log;
};

// A pair is identified by schema number and target number together. Pairs() keeps the order of
// registration, unlike the relations of a pair, which are listed newest first.
TEST_F(ModelTest, TwoPairsOfOneSchemaAreToldApartByTheirTarget) {
  Load([] {
    Pair(2);
    Pair(3);
  });
  ASSERT_EQ(Pairs().size(), 2u);
  EXPECT_EQ(FindPair(1, 2), Pairs()[0].get());
  EXPECT_EQ(FindPair(1, 3), Pairs()[1].get());
  EXPECT_EQ(FindPair(1, 3)->Target, FindDatabase(3));
  // Target 2 does exist under schema 1, so the null answer shows that the schema number must match
  // too.
  EXPECT_EQ(FindPair(2, 2), nullptr);
  // Credentials are kept, passwords never logged.
  EXPECT_EQ(FindPair(1, 2)->SourcePassword, "secret-s");
  EXPECT_FALSE(log.Contains("secret"));
}

// Sets script.load directly, because Load registers all three databases and insists that
// ConfigInit returns 0.
TEST_F(ModelTest, APairNamingAnUnregisteredDatabaseIsRefused) {
  script.load = [](ScriptedConfiguration&) {
    RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "a", .Name = "A"});
    RegisterPair({.SchemaNo = 1, .SourceDbNo = 1, .TargetDbNo = 9, .Name = "P"});
  };
  // A pair with an unknown database fails the whole initialisation with 2, whereas a relation or
  // sequence without its pair is only logged and skipped.
  EXPECT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "p", "cfg"), 2);
  EXPECT_TRUE(log.Contains("Schema 1 (\"P\") names target database 9, which is not registered"));
  EXPECT_TRUE(Pairs().empty());
}

// Pair 1 gives both sides their own logging and the target wins. Pair 2 differs in leaving
// TargetDefaultLogging unset, and then the target's file and levels are passed over for the
// source's, although they are filled in.
TEST_F(ModelTest, PairLoggingTakesTheTargetsSettingsOverTheSources) {
  ProgramDataFolder = "/data/";
  Load([] {
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "P",
                  .SourceDefaultLogging = 0,
                  .SourceFileLevel = 4,
                  .SourceWindowLevel = 5,
                  .SourceLogFile = "s.log",
                  .TargetDefaultLogging = 0,
                  .TargetFileLevel = 6,
                  .TargetWindowLevel = 7,
                  .TargetLogFile = "/var/t.log"});
    RegisterPair({.SchemaNo = 2,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "Q",
                  .SourceDefaultLogging = 0,
                  .SourceFileLevel = 4,
                  .SourceWindowLevel = 5,
                  .SourceLogFile = "s.log",
                  .TargetFileLevel = 6,
                  .TargetWindowLevel = 7,
                  .TargetLogFile = "/var/t.log"});
  });
  REPLINFO* p = FindPair(1, 2);
  EXPECT_FALSE(p->UseDefaultLogging);
  // An absolute file name is kept as it is.
  EXPECT_EQ(p->Log.FileName, "/var/t.log");
  EXPECT_EQ(p->Log.FileLevel, 6);
  EXPECT_EQ(p->Log.WindowLevel, 7);
  REPLINFO* q = FindPair(2, 2);
  // A relative name is put behind ProgramDataFolder: "/data/" and "s.log" give "/data/s.log".
  EXPECT_EQ(q->Log.FileName, "/data/s.log");
  EXPECT_EQ(q->Log.FileLevel, 4);
  // TearDown does not reset this global, so the test clears it itself.
  ProgramDataFolder.clear();
}

// The defaults are set before Load because they are applied while the relations and pairs are
// being registered. Relation 10 names neither a method nor a behaviour and gets the pair's
// CRS_TIMESTAMP and the global FK_IGNORE; relation 11 names both and keeps its own.
TEST_F(ModelTest, RelationsTakeThePairsMethodAndTheDefaultBehaviour) {
  DefaultFKBehavior = FK_IGNORE;
  DefaultConflictMethod = CRS_MASTER_SLAVE;
  Load([] {
    Pair(2, CRS_TIMESTAMP);
    // The time field is given in double quotes here and is stored without them, as the check for
    // TS below shows.
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = 10,
                      .Schema = "S",
                      .Name = "T",
                      .TimeField = "\"TS\"",
                      .TargetSchema = "TS_",
                      .TargetName = "TT",
                      .KeepStats = 1,
                      .Separator = ';'});
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = 11,
                      .Schema = "S",
                      .Name = "U",
                      .TimeField = "TS",
                      .TargetName = "UU",
                      .TargetType = 'P',
                      .ConflictMethod = CRS_PRIORITY,
                      .FKBehavior = FK_CONFLICT});
    // The missing pair costs just this one relation: Load still expects ConfigInit to return 0.
    RegisterRelation(
        {.SchemaNo = 1, .TargetDbNo = 9, .Number = 12, .Schema = "S", .Name = "V", .TargetName = "V"});  // no such pair
    RegisterSequence(5, 2, "S", "G", "", "G");                                                           // no such pair
    // UseDefaultMethod is not set to false here, and the pair ends up with DefaultConflictMethod,
    // not with 7.
    RegisterPair({.SchemaNo = 2, .SourceDbNo = 1, .TargetDbNo = 2, .Name = "D", .ConflictMethod = 7});
  });
  REPLINFO* p = FindPair(1, 2);
  ASSERT_EQ(p->Relations.size(), 2u);
  EXPECT_EQ(p->Relations[0]->Number, 11);  // newest first
  TRelation* r = p->FindRelation(10);
  EXPECT_EQ(r->ConflictMethod, CRS_TIMESTAMP);
  EXPECT_EQ(r->FKBehavior, FK_IGNORE);
  EXPECT_EQ(r->TimeFieldName, "TS");
  EXPECT_EQ(r->Separator, ';');
  TRelation* u = p->FindRelation(11);
  EXPECT_EQ(u->ConflictMethod, CRS_PRIORITY);
  EXPECT_EQ(u->FKBehavior, FK_CONFLICT);
  // The look-up goes by target names. Relation 11 was registered without a target schema, so it is
  // found under an empty schema and UU, not under its source name U.
  EXPECT_EQ(p->FindRelationByName("", "UU"), u);
  EXPECT_EQ(FindPair(2, 2)->ConflictMethod, CRS_MASTER_SLAVE);
  EXPECT_TRUE(log.Contains("Error: relation 12 (V->V) is ignored because replication pair 1,9 not exists"));
  EXPECT_TRUE(log.Contains("Error: sequence (G->G) is ignored because replication pair 5,2 not exists"));
}

// Keys may be added only between InitKeyRegister and the loading of the data fields, and
// InitKeyRegister may open a relation for keys just once.
TEST_F(ModelTest, KeysAndTheTimestampField) {
  Load([] {
    Pair();
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = 10,
                      .Schema = "S",
                      .Name = "T",
                      .TimeField = "TS",
                      .TargetSchema = "S",
                      .TargetName = "T"});
  });
  REPLINFO* p = FindPair(1, 2);
  TRelation* r = p->FindRelation(10);
  // The refused key leaves nothing behind: KeyCount is 2 after the two accepted ones below.
  EXPECT_THROW(p->AddKeyPair(r, "K", "K"), ReplException);  // before InitKeyRegister
  ASSERT_EQ(p->InitKeyRegister(10), r);
  p->AddKeyPair(r, "K", "K");
  p->AddKeyPair(r, "TS", "TS");
  EXPECT_EQ(r->KeyCount, 2);
  // Indexes count from zero over the keys, so TS, added second, gives 1.
  EXPECT_EQ(r->TimeFieldIndex, 1);
  try {
    // The relation has keys by now, so a second start is refused. The numbers in the message are
    // schema, target database and relation.
    p->InitKeyRegister(10);
    ADD_FAILURE();
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "RI::IKR");
    EXPECT_STREQ(e.Message(), "BUGCHECK!!! Relation 1 2 10 already has keys registered");
  }
}

TEST_F(ModelTest, FailedLookupsSetTheRunErrorFlag) {
  Load([] { Pair(); });
  REPLINFO* p = FindPair(1, 2);
  try {
    p->FindRelation(99);
    ADD_FAILURE();
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "SchemaError");
    EXPECT_STREQ(e.Message(), "Unable to find relation 99 (1 2)");
  }
  // The flag is raised along with the exception, so a failed look-up is still on record after
  // somebody catches the exception.
  EXPECT_NE(RunErrorFlag.load(), 0);
  // Reset so that the next look-up has to raise the flag by itself.
  RunErrorFlag = 0;
  EXPECT_THROW(p->FindRelationByName("S", "X"), ReplException);
  EXPECT_NE(RunErrorFlag.load(), 0);
  // An unknown sequence is answered with null and no exception, unlike an unknown relation, so
  // callers must test the result.
  EXPECT_EQ(p->FindSequence("S", "X"), nullptr);
}

// The star stands for the columns that source and target share, less the keys and less targets
// already in use. They are appended walking the target's columns from last to first: for relation
// 11 that is F, then E, behind the configured D.
TEST_F(ModelTest, StarPairsTheCommonColumnsAfterTheConfiguredOnes) {
  script.fields[10] = {{"*", "*"}};
  script.fields[11] = {{"D", "D2"}, {"*", "*"}};
  Load([] {
    Pair();
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = 10,
                      .Schema = "S",
                      .Name = "T",
                      .TimeField = "C",
                      .TargetSchema = "S",
                      .TargetName = "T"});
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = 11,
                      .Schema = "S",
                      .Name = "U",
                      .TargetSchema = "S",
                      .TargetName = "U"});
  });
  auto* source = dynamic_cast<RecordingDatabase*>(FindDatabase(1));
  auto* target = dynamic_cast<RecordingDatabase*>(FindDatabase(2));
  // The column lists can be filled in after Load because they are not asked for until
  // AssureFields.
  target->Columns["S.T"] = {"A", "B", "C"};
  source->Columns["S.T"] = {"C", "B", "X"};
  target->Columns["S.U"] = {"A", "D2", "E", "F"};
  source->Columns["S.U"] = {"A", "D", "E", "F", "D2"};
  REPLINFO* p = FindPair(1, 2);
  TRelation* t = p->InitKeyRegister(10);
  // Keys must be known before AssureFields, since the star leaves them out.
  p->AddKeyPair(t, "A", "A");
  p->AssureFields(t);
  EXPECT_EQ(t->DataSourceNames, (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(t->DataCount, 2);
  // Data fields are numbered after the keys: one key takes index 0, so C, the first data field,
  // has index 1.
  EXPECT_EQ(t->TimeFieldIndex, 1);
  TRelation* u = p->InitKeyRegister(11);
  p->AddKeyPair(u, "A", "A");
  p->AssureFields(u);
  // D2 is already the target of D; A is the key.
  EXPECT_EQ(u->DataSourceNames, (std::vector<std::string>{"D", "F", "E"}));
  EXPECT_EQ(u->DataTargetNames, (std::vector<std::string>{"D2", "F", "E"}));
  // Loaded once.
  int reads = script.read_fields;
  // A relation whose fields are loaded is not read again, so repeated calls cost no configuration
  // access.
  p->AssureFields(u);
  EXPECT_EQ(script.read_fields, reads);
}

// One row to describe: its operation, its target schema, the key values in order and the text
// expected from Describe.
struct DescribeCase {
  uint32_t type;
  std::string schema;
  std::vector<std::string> keys;  // "" leaves the value missing
  std::string expected;
};

TEST_F(ModelTest, DescriptionsNameTheTargetAndTheKeys) {
  // Key values are joined with an asterisk and a missing one shows as <?>. An empty schema drops
  // the dot as well. The percent sign must come through unchanged, and a key of 6,000 characters
  // is left out together with its separator while the following key is kept.
  const DescribeCase cases[] = {
      {ROW_UPDATE, "S", {"1", "x"}, "Update S.T 1*x"},
      {ROW_INSERT, "", {"5"}, "Insert into T 5"},
      {ROW_DELETE, "S", {"1", ""}, "Delete from S.T 1*<?>"},
      {ROW_INSERT, "S", {"100%"}, "Insert into S.T 100%"},
      {ROW_INSERT, "S", {std::string(6000, 'k'), "2"}, "Insert into S.T 2"},
  };
  for (const DescribeCase& c : cases) {
    TRelation relation(1);
    relation.TargetSchema = c.schema;
    relation.TargetName = "T";
    // The counts are set before NewLogRow because the row gets one value slot per key and per data
    // field.
    relation.KeyCount = static_cast<int16_t>(c.keys.size());
    relation.DataCount = 1;
    TLogRowPtr row = NewLogRow(&relation, c.type);
    ASSERT_EQ(row->ValueCount(), relation.KeyCount + 1);
    for (size_t i = 0; i < c.keys.size(); ++i) {
      if (c.keys[i].empty()) continue;
      // An insert is described by its new key values, an update or a delete by the old ones, which
      // identify the row in the target.
      auto& slot = c.type == ROW_INSERT ? row->Values[i].New : row->Values[i].Old;
      slot = std::make_unique<TStringValue>(c.keys[i]);
    }
    EXPECT_EQ(row->Describe(), c.expected);
  }
  TSequence sequence;
  sequence.TargetSchema = "S";
  sequence.TargetName = "G";
  TLogRowPtr seq = NewSequenceRow(&sequence);
  // A sequence row carries its number in the first slot as a new value.
  seq->Values[0].New = std::make_unique<TDecimalValue>(7, 0);
  EXPECT_EQ(seq->Describe(), "Synchronize S.G 7");
  EXPECT_EQ(TLogRow(ROW_COMMIT_POINT).Describe(), "Commit");
  EXPECT_EQ(TLogRow(ROW_FINAL_COMMIT).Describe(), "Commit");
  EXPECT_EQ(TLogRow(ROW_ROLLBACK).Describe(), "Rollback");
}

// GetRepType turns a row type into its letter and GetOpType turns the letter back. Each raises
// under its own tag, one quoting the number and the other the letter.
TEST_F(ModelTest, RowTypeLetters) {
  EXPECT_EQ(GetRepType(ROW_INSERT), 'I');
  EXPECT_EQ(GetRepType(ROW_UPDATE), 'U');
  EXPECT_EQ(GetRepType(ROW_DELETE), 'D');
  try {
    GetRepType(5);
    ADD_FAILURE();
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "GetRepType");
    EXPECT_STREQ(e.Message(), "Unrecognized operation '5'");
  }
  EXPECT_EQ(TSQLDatabase::GetOpType('U'), 1u);
  try {
    TSQLDatabase::GetOpType('X');
    ADD_FAILURE();
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "TSQLDB::GOT");
    EXPECT_STREQ(e.Message(), "Unrecognized operation 'X'");
  }
}

// A change log knows the data letters only; a sequence's 'S' belongs to change files (exchange/).
TEST_F(ModelTest, ChangeLogLettersAreTheDataRowsOnly) {
  struct Case {
    uint32_t type;
    const char* letter;  // GetRepType's answer, or null when it raises
  } types[] = {{ROW_INSERT, "I"},       {ROW_UPDATE, "U"},           {ROW_DELETE, "D"},
               {ROW_SEQUENCE, nullptr}, {ROW_COMMIT_POINT, nullptr}, {ROW_FINAL_COMMIT, nullptr},
               {ROW_ROLLBACK, nullptr}, {ROW_END_OF_PAIR, nullptr}};
  // For a type with a letter both directions are checked, so the two functions cannot drift apart;
  // for the others an exception is required.
  for (const Case& c : types) {
    SCOPED_TRACE(c.type);
    if (c.letter) {
      EXPECT_EQ(GetRepType(c.type), c.letter[0]);
      EXPECT_EQ(TSQLDatabase::GetOpType(c.letter[0]), c.type) << "the letter maps back";
      continue;
    }
    try {
      GetRepType(c.type);
      ADD_FAILURE();
    } catch (const ReplException& e) {
      EXPECT_EQ(std::string(e.Message()), "Unrecognized operation '" + std::to_string(c.type) + "'");
    }
  }
  // The lower-case i shows that case matters. The trace prints the letter as a number because a
  // zero character would not be readable.
  for (char letter : {'S', 'i', '\0', 'C', '{'}) {
    SCOPED_TRACE(static_cast<int>(letter));
    try {
      TSQLDatabase::GetOpType(letter);
      ADD_FAILURE();
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Kind(), "TSQLDB::GOT");
    }
  }
}

// New items go to the front, so kind 1, registered second, comes first. TearDown calls ConfigFinal
// once more, so it must bear being called twice.
TEST_F(ModelTest, ScheduleItemsAreKeptNewestFirstUntilConfigFinal) {
  Load([] {
    RegisterScheduleItem(3, 0, "09:30", "");
    RegisterScheduleItem(1, 60, "", "");
  });
  ASSERT_EQ(ScheduleItems().size(), 2u);
  EXPECT_EQ(ScheduleItems()[0].Kind, 1);
  EXPECT_EQ(ScheduleItems()[1].TimeText, "09:30");
  ConfigFinal();
  EXPECT_TRUE(ScheduleItems().empty());
}

}  // namespace
