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
  int ObjectCount() {
    return Count("RDB$RELATIONS WHERE RDB$RELATION_NAME STARTING WITH 'REPL$'") +
           Count("RDB$GENERATORS WHERE RDB$GENERATOR_NAME STARTING WITH 'REPL$'") +
           Count("RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME STARTING WITH 'REPL$'");
  }

  void AddTableWithFields(int relation) {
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
  Run("from40.sql");
  EXPECT_EQ(Value("SELECT VERSION FROM REPL$CONFIG"), "41");
  EXPECT_EQ(Value("SELECT FKBEHAVIOR FROM REPL$CONFIG"), "0");
  // The data is kept; NULL statistics became 0 and stay NOT NULL.
  EXPECT_EQ(Value("SELECT INSERTS || ',' || UPDATES || ',' || FKBEHAVIOR FROM REPL$RELATIONS"), "7,0,-1");
  EXPECT_THROW(Exec("UPDATE REPL$RELATIONS SET UPDATES = NULL"), repl::ReplException);
  EXPECT_EQ(Count("REPL$SEQUENCES"), 0);
  EXPECT_EQ(Count("REPL$KEYFIELDS"), 1);  // the rows of the removed table are gone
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
