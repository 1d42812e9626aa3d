// The configuration scripts as the editor runs them (statement by statement, each committed): the line rules of
// the runner, creation in both SQL dialects, what the schema promises the server and the editor (defaults,
// cascades, the notification codes), dropping, and the upgrade of a version-40 database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "drivers/fib/fb_client.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

TEST(SqlScriptRunner, FollowsTheEditorsLineRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> statements;
  };
  const std::vector<Case> cases = {
      {"statements end at their caret",
       "SELECT 1\n  FROM X^\nSELECT 2 FROM Y^ ignored\n",
       {"SELECT 1\n  FROM X", "SELECT 2 FROM Y"}},
      {"SET TERM is skipped", "SET TERM ^ ;\nCREATE T^\nset term ; ^\n", {"CREATE T"}},
      {"a comment line is dropped whole", "/* note */ CREATE A^\nCREATE B^\n", {"CREATE B"}},
      {"a lone first-column character is dropped, an indented one kept",
       "CREATE T (A INT\n)\n  )^\n",
       {"CREATE T (A INT\n  )"}},
      {"text after the last caret is ignored", "CREATE A^\nCREATE B\n", {"CREATE A"}},
      {"blank lines vanish", "\n   \nCREATE A^\n", {"CREATE A"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSqlScript(c.text), c.statements) << c.name;
  EXPECT_THROW(SplitSqlScript(std::string(70000, 'x') + "\n^\n"), repl::ReplException);
}

class ConfigScriptTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    repl::LoadFBClient();
    path_ = dir_.File("config.fdb");
    db_ = CreateConfigurationFile(path_, GetParam());
  }
  void TearDown() override { db_.reset(); }

  void Exec(const std::string& sql) { ExecuteSql(*db_, sql); }
  void Run(const std::string& script) { RunSqlScript(*db_, ConfigScriptPath(script)); }

  // The first column of the first row as text ("" when none or NULL).
  std::string Value(const std::string& sql) {
    try {
      return db_->QueryText(sql);
    } catch (const repl::ReplException& e) {
      ADD_FAILURE() << sql << ": " << e.Message();
      return "";
    }
  }

  int Count(const std::string& from_where) { return std::stoi(Value("SELECT COUNT(*) FROM " + from_where)); }
  // The foreign keys of the configuration tables with what they do on a delete.
  static constexpr const char* kForeignKeys =
      "SELECT LIST(NAME, ',') FROM (SELECT TRIM(C.RDB$CONSTRAINT_NAME) || ':' || TRIM(R.RDB$DELETE_RULE) AS NAME "
      "FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$REF_CONSTRAINTS R ON R.RDB$CONSTRAINT_NAME = C.RDB$CONSTRAINT_NAME "
      "WHERE C.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' ORDER BY 1)";
  int ObjectCount() {
    return Count("RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$'") +
           Count("RDB$GENERATORS WHERE RDB$GENERATOR_NAME STARTING WITH 'REPL$'") +
           Count("RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME STARTING WITH 'REPL$'");
  }

  // Schema 1 with target database 2, which the tables below belong to.
  void AddTarget() {
    Exec("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO) VALUES (1, 'S', 1)");
    Exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO) VALUES (1, 2)");
  }
  void AddTableWithFields(int relation) {
    if (Count("REPL$SUBSCRIBEDDB WHERE REPLNO = 1 AND DBNO = 2") == 0) AddTarget();
    std::string r = std::to_string(relation);
    Exec("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME) VALUES (1, 2, " + r + ", 'T')");
    Exec("INSERT INTO REPL$KEYFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME) VALUES (1, 2, " + r +
         ", 0, 'ID')");
    Exec("INSERT INTO REPL$DATAFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME) VALUES (1, 2, " + r +
         ", 0, 'NAME')");
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<FbSession> db_;
};

TEST_P(ConfigScriptTest, CreatesVersion41WithTheGlobalDefaultsAndKeywords) {
  Run("Config.sql");
  EXPECT_EQ(Value("SELECT VERSION FROM REPL$CONFIG"), "41");
  EXPECT_EQ(Count("REPL$CONFIG"), 1);
  EXPECT_EQ(Value("SELECT SCHEDULER_ENABLED FROM REPL$CONFIG"), "N");
  // The server's own default log file, so that a fresh install writes one log, not two.
  EXPECT_EQ(Value("SELECT LOGFILENAME FROM REPL$CONFIG"), "Replicate.log");
  Exec("DELETE FROM REPL$CONFIG");
  Exec("INSERT INTO REPL$CONFIG (VERSION) VALUES (41)");
  EXPECT_EQ(Value("SELECT LOGFILENAME FROM REPL$CONFIG"), "Replicate.log");
  for (int kind = 0; kind <= 3; ++kind)
    EXPECT_GT(Count("REPL$KEYWORDS WHERE DBMS = " + std::to_string(kind)), 100) << "kind " << kind;
  EXPECT_EQ(Count("REPL$KEYWORDS WHERE DBMS = 1 AND WORD = 'VARCHAR2'"), 1);
  EXPECT_EQ(Count("REPL$KEYWORDS WHERE DBMS = 3 AND WORD = 'VARCHAR2'"), 0);
  for (const char* gen : {"REPL$DBGEN", "REPL$GEN", "REPL$RELATIONGEN", "REPL$SCHED_GEN"})
    EXPECT_EQ(Value(std::string("SELECT GEN_ID(") + gen + ", 1) FROM RDB$DATABASE"), "1") << gen;
}

TEST_P(ConfigScriptTest, StatisticsStartAtZeroAndFieldsFollowTheirTable) {
  Run("Config.sql");
  AddTableWithFields(10);
  AddTableWithFields(11);
  EXPECT_EQ(Value("SELECT INSERTS + UPDATES + DELETES + ERRORS + CONFLICTS FROM REPL$RELATIONS "
                  "WHERE RELATIONNO = 10"),
            "0");
  EXPECT_THROW(Exec("UPDATE REPL$RELATIONS SET INSERTS = NULL"), repl::ReplException);
  // A field row without its table is refused.
  EXPECT_THROW(Exec("INSERT INTO REPL$KEYFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO) VALUES (1, 2, 99, 0)"),
               repl::ReplException);
  // Renumbering a table renumbers its fields; removing it removes them.
  Exec("UPDATE REPL$RELATIONS SET RELATIONNO = 20 WHERE RELATIONNO = 10");
  EXPECT_EQ(Count("REPL$KEYFIELDS WHERE RELATIONNO = 20"), 1);
  EXPECT_EQ(Count("REPL$DATAFIELDS WHERE RELATIONNO = 20"), 1);
  Exec("DELETE FROM REPL$RELATIONS WHERE RELATIONNO = 20");
  EXPECT_EQ(Count("REPL$KEYFIELDS"), 1);
  EXPECT_EQ(Count("REPL$DATAFIELDS"), 1);
}

// A target, a table or a sequence is refused without the schema or target it belongs to, and goes with it.
TEST_P(ConfigScriptTest, TargetsTablesAndSequencesBelongToTheirSchema) {
  Run("Config.sql");
  const char* orphans[] = {
      "INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO) VALUES (5, 2)",
      "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO) VALUES (1, 2, 1)",
      "INSERT INTO REPL$SEQUENCES (SEQNO, REPLNO, TGTDBNO) VALUES (3, 1, 2)",
  };
  for (const char* sql : orphans) EXPECT_THROW(Exec(sql), repl::ReplException) << sql;
  AddTableWithFields(10);
  Exec("INSERT INTO REPL$SEQUENCES (SEQNO, REPLNO, TGTDBNO) VALUES (3, 1, 2)");
  Exec("DELETE FROM REPL$SCHEMATA WHERE REPLNO = 1");
  EXPECT_EQ(Count("REPL$SUBSCRIBEDDB") + Count("REPL$RELATIONS") + Count("REPL$SEQUENCES") +
                Count("REPL$KEYFIELDS") + Count("REPL$DATAFIELDS"),
            0);
}

// A version-41 database made before those constraints gets them from UPGRADE's script of its own version, which
// removes the rows that were left behind without their schema or target; run twice, the second run changes nothing.
TEST_P(ConfigScriptTest, AVersion41DatabaseWithoutTheSchemaConstraintsIsCompleted) {
  Run("Config.sql");
  const std::string created = Value(kForeignKeys);
  EXPECT_EQ(created,
            "FK_REPL$DATAFIELDS:CASCADE,FK_REPL$KEYFIELDS:CASCADE,FK_REPL$RELATIONS:CASCADE,"
            "FK_REPL$SEQUENCES:CASCADE,FK_REPL$SUBSCRIBEDDB:CASCADE");
  for (const char* fk : {"REPL$SUBSCRIBEDDB DROP CONSTRAINT FK_REPL$SUBSCRIBEDDB",
                         "REPL$RELATIONS DROP CONSTRAINT FK_REPL$RELATIONS",
                         "REPL$SEQUENCES DROP CONSTRAINT FK_REPL$SEQUENCES"}) {
    Exec(std::string("ALTER TABLE ") + fk);
  }
  AddTableWithFields(10);
  Exec("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME) VALUES (7, 2, 11, 'LEFT')");
  Exec("INSERT INTO REPL$KEYFIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, FIELDNAME) VALUES (7, 2, 11, 0, 'ID')");
  Exec("INSERT INTO REPL$SEQUENCES (SEQNO, REPLNO, TGTDBNO) VALUES (12, 7, 2)");
  Exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO) VALUES (8, 2)");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Run("from41.sql");
    EXPECT_EQ(Value(kForeignKeys), created);
    EXPECT_EQ(Value("SELECT VERSION FROM REPL$CONFIG"), "41");
    EXPECT_EQ(Value("SELECT LIST(REPLNO || '/' || RELATIONNO) FROM REPL$RELATIONS"), "1/10");
    EXPECT_EQ(Count("REPL$KEYFIELDS") + Count("REPL$SEQUENCES"), 1);
    EXPECT_EQ(Value("SELECT LIST(REPLNO || '/' || DBNO) FROM REPL$SUBSCRIBEDDB"), "1/2");
  }
}

TEST_P(ConfigScriptTest, NotifyTakesEveryCode) {
  Run("Config.sql");
  // Which codes post an event is checked with a listening server in the reader's tests; here every code the
  // editor and the server send is accepted.
  for (int code : {1, 2, 4, 7, 8, 0, -1})
    EXPECT_NO_THROW(Exec("EXECUTE PROCEDURE REPL$NOTIFY " + std::to_string(code)));
}

TEST_P(ConfigScriptTest, DropRemovesEverything) {
  Run("Config.sql");
  EXPECT_EQ(ObjectCount(), 10 + 4 + 1);
  AddTableWithFields(10);
  Run("ConfigDrop.sql");
  EXPECT_EQ(ObjectCount(), 0);
}

TEST_P(ConfigScriptTest, UpgradesAVersion40Database) {
  RunSqlScript(*db_, SourcePath("tests/sql/Config40.sql"));
  ASSERT_EQ(Value("SELECT VERSION FROM REPL$CONFIG"), "40");
  // A table whose target is gone was never read; it goes with the upgrade.
  Exec("INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, CONDITION, SEP, KEEPSTATS, OPS, "
       "CONFLICTMETHOD) VALUES (1, 9, 5, 'LOST', '', 9, 1, 'IUD', -1)");
  Run("from40.sql");
  EXPECT_EQ(Value("SELECT VERSION FROM REPL$CONFIG"), "41");
  EXPECT_EQ(Value("SELECT FKBEHAVIOR FROM REPL$CONFIG"), "0");
  // The data is kept; NULL statistics became 0 and stay NOT NULL.
  EXPECT_EQ(Value("SELECT INSERTS || ',' || UPDATES || ',' || FKBEHAVIOR FROM REPL$RELATIONS"), "7,0,-1");
  EXPECT_THROW(Exec("UPDATE REPL$RELATIONS SET UPDATES = NULL"), repl::ReplException);
  EXPECT_EQ(Count("REPL$SEQUENCES"), 0);
  EXPECT_EQ(Count("REPL$KEYFIELDS"), 1);  // the rows of the removed table are gone
  // A name is registered once: the upgraded database refuses a second row of it, as a created one does.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS WHERE RDB$CONSTRAINT_NAME = "
                  "'UQ_REPL$DATABASES_DBNAME'"),
            "1");
  Exec("UPDATE REPL$DATABASES SET MOREPARAMS = 'Key size=300' WHERE DBNO = 1");
  // The upgraded database orders its tables by the index the creation script makes (name, kind, column).
  const std::string kOrderIndex =
      "SELECT LIST(TRIM(I.RDB$INDEX_NAME) || ':' || COALESCE(I.RDB$INDEX_TYPE, 0) || ':' || TRIM(S.RDB$FIELD_NAME)) "
      "FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
      "WHERE I.RDB$RELATION_NAME = 'REPL$RELATIONS' AND I.RDB$INDEX_NAME NOT IN "
      "(SELECT RDB$INDEX_NAME FROM RDB$RELATION_CONSTRAINTS WHERE RDB$INDEX_NAME IS NOT NULL)";
  {
    std::unique_ptr<FbSession> created = CreateConfigurationFile(dir_.File("created.fdb"), GetParam());
    RunSqlScript(*created, ConfigScriptPath("Config.sql"));
    EXPECT_EQ(created->QueryText(kOrderIndex), "IX_REPL$RELATIONS_ORDER:1:SORT_KEY");
    EXPECT_EQ(Value(kOrderIndex), created->QueryText(kOrderIndex));
  }
  // The upgraded database is what the creation script builds: the cascades hold and dropping works.
  {
    std::unique_ptr<FbSession> created = CreateConfigurationFile(dir_.File("keys.fdb"), GetParam());
    RunSqlScript(*created, ConfigScriptPath("Config.sql"));
    EXPECT_EQ(Value(kForeignKeys), created->QueryText(kForeignKeys));
  }
  Exec("DELETE FROM REPL$RELATIONS");
  EXPECT_EQ(Count("REPL$KEYFIELDS") + Count("REPL$DATAFIELDS"), 0);
  Run("ConfigDrop.sql");
  EXPECT_EQ(ObjectCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ConfigScriptTest, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Dialect" + std::to_string(info.param);
                         });

}  // namespace
