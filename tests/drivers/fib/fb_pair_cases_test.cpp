// Firebird to Firebird runs over real embedded files for the cases that only Firebird has or where its values and
// keys used to go wrong: scaled numerics across dialects, CHAR padding in multibyte and single-byte sets, key
// values that hold the key separator, a dialect-1 source and a dialect-1 target, a procedure target and changes
// made by a user who does not own the tables. (What every kind of target must do is in the target suite.)
//
// Every run is checked the way a DBA sees it: Replicate()'s result and the run's exit code, the rows in the target,
// the rows left in the source log and the rows parked in the manual log.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_engine.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/driver_registration.h"
#include "tests/support/recording_database.h"
#include "tests/support/run_environment.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

// One replicated table: the same name in source and target unless a target name is given.
struct TableSetup {
  std::string source_ddl;
  std::string target_ddl;
  std::string name;
  std::vector<std::string> keys;
  std::vector<std::string> data;
  std::string time_field;
  char target_type = 'T';
  std::string target_name;  // "" = name
};

TableSetup Table(const std::string& source_ddl, const std::string& target_ddl, const std::string& name,
                 std::vector<std::string> keys, std::vector<std::string> data, const std::string& time_field = "") {
  TableSetup t;
  t.source_ddl = source_ddl;
  t.target_ddl = target_ddl;
  t.name = name;
  t.keys = std::move(keys);
  t.data = std::move(data);
  t.time_field = time_field;
  return t;
}

struct PairSetup {
  int method = CRS_MASTER_SLAVE;
  uint32_t source_priority = 1, target_priority = 1;
  int commit_count = 0;
  int source_dialect = 3, target_dialect = 3;
  std::string charset = "UTF8";  // both databases' default set and the registered connection set
  std::string source_user = "SYSDBA";
};

struct CharCase {
  const char* charset;
  const char* value;  // a literal of the source's connection set
  const char* arrived;
};

class FbPairTest : public ::testing::Test {
 protected:
  // Fresh source and target files with the tables and the capture objects of the source.
  void Make(const PairSetup& setup, const std::vector<TableSetup>& tables) {
    ConfigFinal();
    script_ = ConfigScript();
    src_.reset();
    tgt_.reset();
    setup_ = setup;
    tables_ = tables;
    env_.ClearMails();
    ExitCode = 0;
    ++round_;
    src_ = std::make_unique<FbSession>(dir_.File("src" + std::to_string(round_) + ".fdb"), setup.source_dialect, true,
                                       setup.charset);
    tgt_ = std::make_unique<FbSession>(dir_.File("tgt" + std::to_string(round_) + ".fdb"), setup.target_dialect, true,
                                       setup.charset);
    for (const TableSetup& t : tables) {
      src_->Execute(t.source_ddl);
      tgt_->Execute(t.target_ddl);
    }
    CreateCaptureObjects(*src_, 128, setup.source_user);
    for (size_t i = 0; i < tables.size(); ++i) Capture(static_cast<int>(i));
  }
  void Capture(int i) {
    CreateCaptureTrigger(*src_, {1, 2, i + 1, tables_[static_cast<size_t>(i)].name,
                                 tables_[static_cast<size_t>(i)].keys, ';', "IUD", ""});
  }
  void StopCapture(int i) { src_->Execute("DROP TRIGGER REPL$1_2_" + std::to_string(i + 1)); }

  void Load() {
    ConfigFinal();
    for (size_t i = 0; i < tables_.size(); ++i) {
      auto& fields = script_.fields[static_cast<int32_t>(i + 1)];
      fields.clear();
      for (const std::string& d : tables_[i].data) fields.emplace_back(d, d);
    }
    PairSetup s = setup_;
    std::vector<TableSetup> tables = tables_;
    std::string src = src_->Path(), tgt = tgt_->Path();
    script_.load = [s, tables, src, tgt](ScriptedConfiguration&) {
      RegisterDatabase({.Kind = DB_FIREBIRD,
                        .Number = 1,
                        .ConnectionString = src,
                        .Name = "SRC",
                        .Priority = s.source_priority,
                        .CharacterSet = s.charset,
                        .AdminUser = "SYSDBA"});
      RegisterDatabase({.Kind = DB_FIREBIRD,
                        .Number = 2,
                        .ConnectionString = tgt,
                        .Name = "TGT",
                        .Priority = s.target_priority,
                        .CharacterSet = s.charset,
                        .AdminUser = "SYSDBA"});
      RegisterPair({.SchemaNo = 1,
                    .SourceDbNo = 1,
                    .TargetDbNo = 2,
                    .Name = "P",
                    .SourceUser = s.source_user,
                    .TargetUser = "SYSDBA",
                    .CommitCount = s.commit_count,
                    .UseDefaultMethod = false,
                    .ConflictMethod = s.method});
      REPLINFO* pair = FindPair(1, 2);
      for (size_t i = 0; i < tables.size(); ++i) {
        const TableSetup& t = tables[i];
        const int n = static_cast<int>(i + 1);
        RegisterRelation({.SchemaNo = 1,
                          .TargetDbNo = 2,
                          .Number = n,
                          .Name = t.name,
                          .TimeField = t.time_field,
                          .TargetName = t.target_name.empty() ? t.name : t.target_name,
                          .TargetType = t.target_type,
                          .Separator = ';'});
        TRelation* r = pair->InitKeyRegister(n);
        for (const std::string& k : t.keys) pair->AddKeyPair(r, k, k);
      }
    };
    ASSERT_EQ(env_.Load(), 0) << Errors();
  }

  // A run that must end clean: Replicate() answers 0 and the run's exit code stays 0 (pair errors set only the
  // latter).
  void RunClean() {
    EXPECT_EQ(Replicate(), 0) << Errors();
    EXPECT_EQ(ExitCode.load(), 0u) << Errors();
  }

  std::string Errors() { return env_.Errors(); }
  void OneCharCase(const CharCase& c);
  std::string LogCount() { return src_->QueryText("SELECT COUNT(*) FROM REPL$LOG"); }
  std::string ManualCount() { return src_->QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"); }
  // The rows of a query as "a|b|c" lines.
  static std::string Lines(FbSession& db, const std::string& sql) {
    std::string text;
    for (const auto& row : db.Query(sql)) {
      for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + (row[i] ? *row[i] : std::string("<null>"));
      text += "\n";
    }
    return text;
  }

  TempDir dir_;
  std::unique_ptr<FbSession> src_, tgt_;
  PairSetup setup_;
  std::vector<TableSetup> tables_;
  int round_ = 0;
  RunEnvironment env_;
  ConfigScript& script_ = env_.Script();
};

// A value of a source column into a target column; the databases' dialects decide how the engine stores them
// (a dialect-1 NUMERIC(15,2) is a double, a dialect-3 one a scaled 64-bit integer).
struct NumericCase {
  int source_dialect;
  const char* source_type;
  const char* target_type;  // in a dialect-3 target
  const char* value;        // as inserted into the source
  const char* arrived;      // as the target shows it
};

TEST_F(FbPairTest, ScaledNumericsArriveRoundedToTheTargetScale) {
  const NumericCase cases[] = {
      {1, "NUMERIC(15,2)", "NUMERIC(15,2)", "0.29", "0.29"},
      {1, "NUMERIC(15,2)", "NUMERIC(15,2)", "2.30", "2.30"},
      {1, "NUMERIC(15,2)", "NUMERIC(15,2)", "19.99", "19.99"},
      {1, "NUMERIC(15,2)", "NUMERIC(15,2)", "-19.99", "-19.99"},
      {1, "NUMERIC(15,2)", "NUMERIC(18,4)", "1234567.89", "1234567.8900"},
      {1, "NUMERIC(15,2)", "INTEGER", "12.5", "13"},
      {1, "NUMERIC(15,2)", "INTEGER", "-12.5", "-13"},
      {1, "NUMERIC(15,2)", "INTEGER", "12.49", "12"},
      {1, "DOUBLE PRECISION", "NUMERIC(9,2)", "0.285", "0.28"},  // the double lies below 0.285
      {1, "NUMERIC(9,2)", "NUMERIC(9,2)", "19.99", "19.99"},     // a scaled integer in dialect 1 too
      {3, "NUMERIC(9,1)", "INTEGER", "12.5", "13"},
      {3, "NUMERIC(9,1)", "INTEGER", "-12.5", "-13"},
      {3, "NUMERIC(9,3)", "NUMERIC(9,2)", "1.005", "1.01"},
      {3, "NUMERIC(9,3)", "NUMERIC(9,2)", "1.004", "1.00"},
      {3, "DOUBLE PRECISION", "NUMERIC(15,2)", "0.29", "0.29"},
      {3, "DOUBLE PRECISION", "NUMERIC(15,2)", "2.3", "2.30"},
      {3, "NUMERIC(15,2)", "NUMERIC(15,2)", "19.99", "19.99"},
  };
  for (int dialect : {1, 3}) {
    SCOPED_TRACE("source dialect " + std::to_string(dialect));
    std::string source = "CREATE TABLE NUMS (ID INTEGER NOT NULL PRIMARY KEY";
    std::string target = source;
    std::vector<std::string> columns;
    std::vector<const NumericCase*> used;
    for (const NumericCase& c : cases) {
      if (c.source_dialect != dialect) continue;
      std::string column = "C" + std::to_string(columns.size());
      source += ", " + column + " " + c.source_type;
      target += ", " + column + " " + c.target_type;
      columns.push_back(column);
      used.push_back(&c);
    }
    Make({.source_dialect = dialect}, {Table(source + ")", target + ")", "NUMS", {"ID"}, columns)});
    std::string insert = "INSERT INTO NUMS VALUES (1";
    for (const NumericCase* c : used) insert += std::string(", ") + c->value;
    src_->Execute(insert + ")");
    Load();
    RunClean();
    EXPECT_EQ(LogCount(), "0");
    auto rows = tgt_->Query("SELECT * FROM NUMS");
    ASSERT_EQ(rows.size(), 1u);
    for (size_t i = 0; i < used.size(); ++i) {
      SCOPED_TRACE(std::string(used[i]->source_type) + " " + used[i]->value + " into " + used[i]->target_type);
      EXPECT_EQ(rows[0][i + 1].value_or("<null>"), used[i]->arrived);
    }
  }
}

// CHAR values arrive with their declared length in characters, whatever the bytes per character of their set.
TEST_F(FbPairTest, CharValuesKeepTheirDeclaredLengthInCharacters) {
  const CharCase cases[] = {
      {"UTF8", "'ab'", "ab   "},
      {"UTF8", "_UTF8 '\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9'", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9"},
      {"UTF8", "_UTF8 '\xE2\x82\xAC'", "\xE2\x82\xAC    "},
      {"UTF8", "''", "     "},
      {"ASCII", "'ab'", "ab   "},
      {"NONE", "'ab'", "ab   "},
      {"NONE", "'\xE4\xF6'", "\xE4\xF6   "},  // bytes of a single-byte set the engine does not interpret
  };
  for (const CharCase& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.value);
    try {
      OneCharCase(c);
    } catch (const ReplException& e) {
      ADD_FAILURE() << e.Kind() << ": " << e.Message();
    }
  }
}

void FbPairTest::OneCharCase(const CharCase& c) {
  Make({.charset = c.charset}, {Table("CREATE TABLE CH (ID INTEGER NOT NULL PRIMARY KEY, C CHAR(5), VC CHAR(5))",
                                      "CREATE TABLE CH (ID INTEGER NOT NULL PRIMARY KEY, C CHAR(5), VC VARCHAR(5))",
                                      "CH", {"ID"}, {"C", "VC"})});
  src_->Execute(std::string("INSERT INTO CH VALUES (1, ") + c.value + ", " + c.value + ")");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(tgt_->QueryText("SELECT VC FROM CH"), c.arrived);
  EXPECT_EQ(tgt_->QueryText("SELECT C FROM CH"), c.arrived);
  EXPECT_EQ(tgt_->QueryText("SELECT CHAR_LENGTH(VC) FROM CH"), "5");
}

// Over a UTF8 connection the engine describes a WIN1252 VARCHAR(32765) in UTF8, where 32,765 bytes hold 8,191
// characters: every value the column holds arrives all the same, on the source's re-read and into the target,
// through an insert and an update, with the single-byte set's characters beyond ASCII (E9 is 'é', 80 is '€').
// The narrower columns beside it arrive as before, and so does a table of narrow columns only that the run meets
// first: each table's wide columns are its own, in every run.
TEST_F(FbPairTest, SingleByteTextsLongerThanAUtf8ParameterArriveWhole) {
  const char ddl[] =
      "CREATE TABLE LONGTEXT (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(32765) CHARACTER SET WIN1252, "
      "C CHAR(9000) CHARACTER SET WIN1252, S VARCHAR(20) CHARACTER SET WIN1252, U VARCHAR(100) CHARACTER SET UTF8)";
  const char narrow_ddl[] =
      "CREATE TABLE SHORTTEXT (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(20) CHARACTER SET WIN1252)";
  // "" when the texts are equal, else where they first differ (the texts are too long to be shown).
  auto differs = [](const std::string& got, const std::string& want) -> std::string {
    if (got == want) return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return std::to_string(got.size()) + " bytes, " + std::to_string(want.size()) + " expected, first difference at " +
           std::to_string(i) + ": " + got.substr(0, 300);
  };
  // RPAD(head, n, pad) as the engine makes it: the head, then the pad repeated and cut at n bytes.
  auto rpad = [](std::string head, size_t n, const std::string& pad) {
    while (head.size() < n) head += pad;
    head.resize(n);
    return head;
  };
  // The WIN1252 bytes of a column, whatever the connection's set.
  auto bytes = [](FbSession& db, const char* column) {
    try {
      return db.QueryText(std::string("SELECT CAST(CAST(") + column +
                          " AS VARCHAR(32765) CHARACTER SET OCTETS) AS BLOB SUB_TYPE 0) FROM LONGTEXT WHERE ID = 1");
    } catch (const ReplException& e) {
      return std::string(e.Kind()) + ": " + e.Message();
    }
  };
  try {
    Make({}, {Table(narrow_ddl, narrow_ddl, "SHORTTEXT", {"ID"}, {"S"}),
              Table(ddl, ddl, "LONGTEXT", {"ID"}, {"V", "C", "S", "U"})});
    src_->Execute("INSERT INTO SHORTTEXT VALUES (1, _WIN1252 X'E980')");
    src_->Execute(
        "INSERT INTO LONGTEXT VALUES (1, RPAD(_WIN1252 X'E980', 32765, _WIN1252 X'61E962'), "
        "RPAD(_WIN1252 X'80', 9000, _WIN1252 X'E9'), _WIN1252 X'E98061', _UTF8 '\xE2\x82\xAC\xF0\x9F\x98\x80')");
  } catch (const ReplException& e) {
    FAIL() << e.Kind() << ": " << e.Message();
  }
  const std::string inserted = rpad("\xE9\x80", 32765, "a\xE9" "b");
  ASSERT_EQ(differs(bytes(*src_, "V"), inserted), "");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(ManualCount(), "0");
  EXPECT_EQ(differs(bytes(*tgt_, "V"), inserted), "");
  EXPECT_EQ(differs(bytes(*tgt_, "C"), rpad("\x80", 9000, "\xE9")), "");
  EXPECT_EQ(bytes(*tgt_, "S"), "\xE9\x80" "a");
  EXPECT_EQ(tgt_->QueryText("SELECT U FROM LONGTEXT"), "\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(tgt_->QueryText("SELECT CAST(S AS VARCHAR(20) CHARACTER SET OCTETS) FROM SHORTTEXT"), "\xE9\x80");

  src_->Execute("UPDATE SHORTTEXT SET S = _WIN1252 X'61'");
  src_->Execute("UPDATE LONGTEXT SET V = RPAD(_WIN1252 X'80', 32765, _WIN1252 X'7A80E9'), S = _WIN1252 X'80'");
  const std::string updated = rpad("\x80", 32765, "z\x80\xE9");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(ManualCount(), "0");
  EXPECT_EQ(differs(bytes(*tgt_, "V"), updated), "");
  EXPECT_EQ(bytes(*tgt_, "S"), "\x80");
  EXPECT_EQ(tgt_->QueryText("SELECT CHAR_LENGTH(V) FROM LONGTEXT"), "32765");
  EXPECT_EQ(tgt_->QueryText("SELECT S FROM SHORTTEXT"), "a");
}

// A column widened between two runs of one load, at the source, at the target or at both, is wide at the second
// run: each run attaches anew and reads the wide columns again. The first run's value fits the column as it was;
// the second run's insert and update carry values at the widened column's limit (32,765 characters of 1, 2 and 3
// bytes in UTF-8: 'a', E9 'é', 80 '€'; WIN1252 has no character of 4), beside a UTF8 column of 4-byte characters
// at its limit.
TEST_F(FbPairTest, AColumnWidenedBetweenTwoRunsOfALoadIsWideAtTheSecond) {
  struct Case {
    const char* name;
    bool source, target;  // widened between the runs; else wide from the start
  } cases[] = {{"source", true, false}, {"target", false, true}, {"both", true, true}};
  const std::string narrow = "VARCHAR(8000) CHARACTER SET WIN1252", wide = "VARCHAR(32765) CHARACTER SET WIN1252";
  auto ddl = [](const std::string& type) {
    return "CREATE TABLE GROWS (ID INTEGER NOT NULL PRIMARY KEY, V " + type + ", U VARCHAR(2) CHARACTER SET UTF8)";
  };
  // The WIN1252 bytes of each row's V, whatever the connection's set, and its length in characters.
  auto rows = [](FbSession& db) {
    return Lines(db,
                 "SELECT ID, CHAR_LENGTH(V), CAST(CAST(V AS VARCHAR(32765) CHARACTER SET OCTETS) AS BLOB SUB_TYPE 0), U "
                 "FROM GROWS ORDER BY ID");
  };
  const std::string smileys = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Make({}, {Table(ddl(c.source ? narrow : wide), ddl(c.target ? narrow : wide), "GROWS", {"ID"}, {"V", "U"})});
      src_->Execute("INSERT INTO GROWS VALUES (1, RPAD(_WIN1252 X'E980', 8000, _WIN1252 X'61'), _UTF8 '" + smileys +
                    "')");
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
    Load();
    RunClean();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(tgt_->QueryText("SELECT CHAR_LENGTH(V) FROM GROWS"), "8000");
    try {
      if (c.source) src_->Execute("ALTER TABLE GROWS ALTER V TYPE " + wide);
      if (c.target) tgt_->Execute("ALTER TABLE GROWS ALTER V TYPE " + wide);
      src_->Execute("INSERT INTO GROWS VALUES (2, RPAD(_WIN1252 X'80', 32765, _WIN1252 X'61E980'), _UTF8 '" +
                    smileys + "')");
      src_->Execute("UPDATE GROWS SET V = RPAD(_WIN1252 X'E9', 32765, _WIN1252 X'8061') WHERE ID = 1");
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
    RunClean();  // the same load
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(ManualCount(), "0");
    const std::string arrived = rows(*tgt_);
    EXPECT_EQ(arrived, rows(*src_)) << arrived.substr(0, 300);
    EXPECT_EQ(tgt_->QueryText("SELECT LIST(CHAR_LENGTH(V)) FROM GROWS"), "32765,32765");
  }
}

// A table statement's parameters are described by an information request sized for the statement; the insert and
// the update of a table of 700 columns more than the request can answer (its answer is cut short at 32,767 bytes)
// are described by the client's describe call instead, and the row arrives, is changed and goes as any other:
// its 4-byte UTF-8 text at the column's limit and its 18-digit decimal too.
TEST_F(FbPairTest, ARowOfMoreColumnsThanTheShortDescriptionHoldsArrivesChangesAndGoes) {
  constexpr int kColumns = 700;
  // Four characters of 4, 3, 2 and 1 bytes, and four of 4 bytes: each fills VARCHAR(4).
  const std::string mixed = "\xF0\x9F\x98\x80" "\xE2\x82\xAC" "\xC3\xA9" "a";
  const std::string wide = "\xF0\x9F\x98\x80" "\xF0\x9F\x98\x81" "\xF0\x9F\x98\x82" "\xF0\x9F\x98\x83";
  std::string ddl = "CREATE TABLE WIDE (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(4) CHARACTER SET UTF8, N NUMERIC(18,4)";
  std::string values = "INSERT INTO WIDE VALUES (1, _UTF8 '" + mixed + "', 99999999999999.9999";
  std::vector<std::string> data = {"V", "N"};
  for (int i = 1; i <= kColumns; ++i) {
    data.push_back("C" + std::to_string(i));
    ddl += ", " + data.back() + " SMALLINT";
    values += ", " + std::to_string(i);
  }
  // Every column's value, fifty columns a query (the session reads at most 64).
  auto rows = [&data](FbSession& db) {
    std::string text = Lines(db, "SELECT ID FROM WIDE");
    for (size_t first = 0; first < data.size(); first += 50) {
      std::string select = "SELECT ";
      for (size_t i = first; i < first + 50 && i < data.size(); ++i) select += (i > first ? ", " : "") + data[i];
      text += Lines(db, select + " FROM WIDE");
    }
    return text;
  };
  try {
    Make({}, {Table(ddl + ")", ddl + ")", "WIDE", {"ID"}, data)});
    src_->Execute(values + ")");
  } catch (const ReplException& e) {
    FAIL() << e.Kind() << ": " << e.Message();
  }
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(ManualCount(), "0");
  EXPECT_EQ(rows(*tgt_), rows(*src_));
  EXPECT_EQ(tgt_->QueryText("SELECT V FROM WIDE"), mixed);
  EXPECT_EQ(tgt_->QueryText("SELECT N FROM WIDE"), "99999999999999.9999");
  EXPECT_EQ(tgt_->QueryText("SELECT C700 FROM WIDE"), "700");

  src_->Execute("UPDATE WIDE SET V = _UTF8 '" + wide + "', N = -99999999999999.9999, C1 = -1, C700 = -700");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(ManualCount(), "0");
  EXPECT_EQ(rows(*tgt_), rows(*src_));
  EXPECT_EQ(tgt_->QueryText("SELECT V FROM WIDE"), wide);
  EXPECT_EQ(tgt_->QueryText("SELECT N FROM WIDE"), "-99999999999999.9999");

  src_->Execute("DELETE FROM WIDE");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(tgt_->QueryText("SELECT COUNT(*) FROM WIDE"), "0");
}

// A key value that holds the separator makes the stored key text ambiguous: the row is parked with a message that
// names the separator and the table, its log row goes, and the pair goes on with the rows after it.
TEST_F(FbPairTest, KeyValuesHoldingTheSeparatorAreParkedAndThePairGoesOn) {
  const char ddl[] =
      "CREATE TABLE PARTS (A VARCHAR(10) NOT NULL, B VARCHAR(10) NOT NULL, V INTEGER, PRIMARY KEY (A, B))";
  struct SeparatorCase {
    const char* name;
    const char* a;
    const char* b;
  };
  const SeparatorCase cases[] = {
      {"in the first key value", "x;y", "z"},
      {"in the last key value", "x", "y;z"},
      {"in both key values", ";", ";"},
  };
  for (const SeparatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make({.commit_count = 1}, {Table(ddl, ddl, "PARTS", {"A", "B"}, {"V"})});
    StopCapture(0);
    src_->Execute("INSERT INTO PARTS VALUES ('old', 'b', 0)");
    tgt_->Execute("INSERT INTO PARTS VALUES ('old', 'b', 0)");
    Capture(0);
    const std::string key = std::string(c.a) + ";" + c.b;
    src_->Execute("INSERT INTO PARTS VALUES ('before', 'b', 1)");
    src_->Execute(std::string("INSERT INTO PARTS VALUES ('") + c.a + "', '" + c.b + "', 2)");
    src_->Execute("INSERT INTO PARTS VALUES ('after', 'b', 3)");
    src_->Execute("UPDATE PARTS SET A = 'moved' WHERE V = 2");   // the old key text is ambiguous
    src_->Execute("UPDATE PARTS SET B = 'k;' WHERE A = 'old'");  // the new one is
    Load();
    RunClean();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(Lines(*tgt_, "SELECT A, B, V FROM PARTS ORDER BY V"), "old|b|0\nbefore|b|1\nafter|b|3\n");
    const std::string message =
        "|9|A key value of table PARTS holds the key separator ';': the key cannot be split|1\n";
    const std::string parked =
        "SELECT REPTYPE, OLDKEY, NEWKEY, ERROR_CODE, ERROR_MSG, FORCECOUNT FROM "
        "REPL$MANUAL_LOG ORDER BY SEQNO";
    EXPECT_EQ(Lines(*src_, parked),
              "I|<null>|" + key + message + "U|" + key + "|moved;" + c.b + message + "U|old;b|old;k;" + message);
    EXPECT_EQ(script_.table_totals[1].Inserts, 2);
    EXPECT_EQ(script_.table_totals[1].Conflicts, 3);
    EXPECT_EQ(env_.Mails().size(), 3u);

    // A parked row alone in the log leaves it too, and nothing is parked twice.
    src_->Execute("INSERT INTO PARTS VALUES ('p;q', 'r', 4)");
    EXPECT_EQ(LogCount(), "1");
    RunClean();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(ManualCount(), "4");
    RunClean();
    EXPECT_EQ(ManualCount(), "4");
  }
}

// A key whose column holds NULL (a unique key of nullable columns) makes the capture trigger log a NULL key text;
// a key text a DBA edited may not read as its column's type. Such a row is parked with its own code and message,
// counted as a conflict and mailed, and the pair's other rows arrive.
TEST_F(FbPairTest, KeyTextsThatCannotBeReadAreParkedAndThePairGoesOn) {
  const char source[] = "CREATE TABLE U (N INTEGER, T VARCHAR(10), V INTEGER NOT NULL)";
  const char target[] = "CREATE TABLE U (N INTEGER, T VARCHAR(10), V INTEGER NOT NULL, UNIQUE (N, T))";
  Make({.commit_count = 2}, {Table(source, target, "U", {"N", "T"}, {"V"})});
  src_->Execute("INSERT INTO U VALUES (1, 'x', 1)");
  src_->Execute("INSERT INTO U VALUES (NULL, 'a', 2)");   // a numeric key part NULL
  src_->Execute("INSERT INTO U VALUES (3, NULL, 3)");     // a text key part NULL
  src_->Execute("INSERT INTO U VALUES (4, 'q', 4)");
  src_->Execute("UPDATE U SET V = 20 WHERE V = 2");
  src_->Execute("DELETE FROM U WHERE V = 3");
  src_->Execute("INSERT INTO U VALUES (5, 'y', 5)");
  // A key text that does not read as the numeric column it is for.
  src_->Execute("UPDATE REPL$LOG SET NEWKEY = 'four;q' WHERE NEWKEY = '4;q'");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(Lines(*tgt_, "SELECT N, T, V FROM U ORDER BY V"), "1|x|1\n5|y|5\n");
  const std::string null_key = "|10|A key value of table U is NULL: the log row holds no key to apply it by\n";
  EXPECT_EQ(Lines(*src_, "SELECT REPTYPE, ERROR_CODE, ERROR_MSG FROM REPL$MANUAL_LOG ORDER BY SEQNO"),
            "I" + null_key + "I" + null_key +
                "I|10|A key value of table U cannot be read from the log's key text: Conversion error: \"four\" is "
                "not a number for field N\n"
                "U" + null_key + "D" + null_key);
  EXPECT_EQ(script_.table_totals[1].Inserts, 2);
  EXPECT_EQ(script_.table_totals[1].Conflicts, 5);
  EXPECT_EQ(env_.Mails().size(), 5u);
  // Nothing is parked twice.
  RunClean();
  EXPECT_EQ(ManualCount(), "5");
}

// An old key text is read as its column's type too, wherever the row needs it: a delete and a key change name the
// target's row by it, an update that keeps its key by the same text as its new key. Each such row is parked with
// the message of an insert's new key, and the rows around it arrive.
TEST_F(FbPairTest, OldKeyTextsThatCannotBeReadAreParkedAsNewOnesAre) {
  const char source[] = "CREATE TABLE U (N INTEGER NOT NULL, T VARCHAR(10) NOT NULL, V INTEGER NOT NULL, PRIMARY KEY (N, T))";
  struct OldKeyCase {
    const char* name;
    const char* change;    // the change made at the source to the row 4;q
    const char* edit;      // what a DBA did to its log row
    const char* reptype;
    const char* arrived;   // the target's rows after the run
  };
  const OldKeyCase cases[] = {
      {"a delete", "DELETE FROM U WHERE V = 4", "UPDATE REPL$LOG SET OLDKEY = 'four;q' WHERE REPTYPE = 'D'", "D",
       "1|x|1\n4|q|4\n5|y|5\n"},
      {"a key change by its old key", "UPDATE U SET N = 6 WHERE V = 4",
       "UPDATE REPL$LOG SET OLDKEY = 'four;q' WHERE REPTYPE = 'U'", "U", "1|x|1\n4|q|4\n5|y|5\n"},
      {"a key change by its new key", "UPDATE U SET N = 6 WHERE V = 4",
       "UPDATE REPL$LOG SET NEWKEY = 'six;q' WHERE REPTYPE = 'U'", "U", "1|x|1\n4|q|4\n5|y|5\n"},
      {"an update that keeps its key", "UPDATE U SET V = 40 WHERE V = 4",
       "UPDATE REPL$LOG SET OLDKEY = 'four;q', NEWKEY = 'four;q' WHERE REPTYPE = 'U'", "U", "1|x|1\n4|q|4\n5|y|5\n"},
  };
  for (const OldKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Make({.commit_count = 2}, {Table(source, source, "U", {"N", "T"}, {"V"})});
    StopCapture(0);
    src_->Execute("INSERT INTO U VALUES (4, 'q', 4)");
    tgt_->Execute("INSERT INTO U VALUES (4, 'q', 4)");
    Capture(0);
    src_->Execute("INSERT INTO U VALUES (1, 'x', 1)");
    src_->Execute(c.change);
    src_->Execute("INSERT INTO U VALUES (5, 'y', 5)");
    src_->Execute(c.edit);
    Load();
    RunClean();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(Lines(*tgt_, "SELECT N, T, V FROM U ORDER BY V"), c.arrived);
    const std::string word = std::string(c.edit).find("six") != std::string::npos ? "six" : "four";
    EXPECT_EQ(Lines(*src_, "SELECT REPTYPE, ERROR_CODE, ERROR_MSG FROM REPL$MANUAL_LOG ORDER BY SEQNO"),
              std::string(c.reptype) +
                  "|10|A key value of table U cannot be read from the log's key text: Conversion error: \"" + word +
                  "\" is not a number for field N\n");
    EXPECT_EQ(script_.table_totals[1].Inserts, 2);
    EXPECT_EQ(script_.table_totals[1].Conflicts, 1);
    EXPECT_EQ(env_.Mails().size(), 1u);
  }
}

// Surplus separators do not make a key ambiguous where the columns decide the split: a CHAR of a single-byte set
// (OCTETS too) always has its length, a number never holds the separator.
TEST_F(FbPairTest, KeyValuesHoldingTheSeparatorArriveWhereTheColumnsDecideTheSplit) {
  const char ddl[] =
      "CREATE TABLE FIXED (C CHAR(4) CHARACTER SET OCTETS NOT NULL, N INTEGER NOT NULL, B VARCHAR(10) NOT NULL,"
      " V INTEGER, PRIMARY KEY (C, N, B))";
  try {
    Make({}, {Table(ddl, ddl, "FIXED", {"C", "N", "B"}, {"V"})});
    src_->Execute("INSERT INTO FIXED VALUES (x'3B413B42', 5, 'p;q', 1)");
    src_->Execute("INSERT INTO FIXED VALUES (x'3B3B3B3B', -7, ';', 2)");
    src_->Execute("UPDATE FIXED SET B = ';;', V = 3 WHERE V = 2");
  } catch (const ReplException& e) {
    FAIL() << e.Kind() << ": " << e.Message();
  }
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(ManualCount(), "0");
  EXPECT_EQ(Lines(*tgt_, "SELECT C, N, B, V FROM FIXED ORDER BY V"), ";A;B|5|p;q|1\n;;;;|-7|;;|3\n");
}

// A CHAR of UTF8 or UNICODE_FSS has its length in characters, however many bytes they take: the split is taken
// where the first key value has that many, and the rows arrive as they would from a single-byte source.
TEST_F(FbPairTest, MultibyteCharKeysHoldingTheSeparatorSplitByTheirLengthInCharacters) {
  for (const char* charset : {"UTF8", "UNICODE_FSS"}) {
    SCOPED_TRACE(charset);
    const std::string ddl = std::string("CREATE TABLE WIDE (C CHAR(3) CHARACTER SET ") + charset +
                            " NOT NULL, B VARCHAR(10) NOT NULL, V INTEGER, PRIMARY KEY (C, B))";
    try {
      Make({}, {Table(ddl, ddl, "WIDE", {"C", "B"}, {"V"})});
      src_->Execute("INSERT INTO WIDE VALUES ('\xC3\xA9', 'a;b', 1)");         // "é  ;a;b"
      src_->Execute("INSERT INTO WIDE VALUES ('\xE2\x82\xAC;', ';x', 2)");    // "€; ;;x"
      src_->Execute("INSERT INTO WIDE VALUES ('\xE2\x82\xAC\xC3\xA9;', 'q', 3)");  // "€é;;q"
      src_->Execute("UPDATE WIDE SET V = 4 WHERE V = 2");
    } catch (const ReplException& e) {
      FAIL() << e.Kind() << ": " << e.Message();
    }
    Load();
    RunClean();
    EXPECT_EQ(LogCount(), "0");
    EXPECT_EQ(ManualCount(), "0") << Lines(*src_, "SELECT OLDKEY, NEWKEY, ERROR_MSG FROM REPL$MANUAL_LOG");
    EXPECT_EQ(Lines(*tgt_, "SELECT C, B, V FROM WIDE ORDER BY V"),
              "\xC3\xA9  |a;b|1\n\xE2\x82\xAC\xC3\xA9;|q|3\n\xE2\x82\xAC; |;x|4\n");
  }
}

// A dialect-1 source: its numerics are doubles, its DATE is a timestamp, its log's SEQNO a 32-bit number, and
// no name is quoted.
TEST_F(FbPairTest, DialectOneSourceReplicatesIntoDialectThree) {
  Make({.source_dialect = 1},
       {Table("CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, NOTE VARCHAR(20),"
              " AMOUNT NUMERIC(15,2), DUE DATE, PRIMARY KEY (K1, K2))",
              "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, NOTE VARCHAR(20),"
              " AMOUNT NUMERIC(15,2), DUE TIMESTAMP, PRIMARY KEY (K1, K2))",
              "ORDERS", {"K1", "K2"}, {"NOTE", "AMOUNT", "DUE"})});
  StopCapture(0);
  src_->Execute("INSERT INTO ORDERS VALUES (9, 'old', 'gone soon', 1, '1-JAN-2024')");
  tgt_->Execute("INSERT INTO ORDERS VALUES (9, 'old', 'gone soon', 1, TIMESTAMP '2024-01-01 00:00:00')");
  Capture(0);
  src_->Execute("INSERT INTO ORDERS VALUES (1, 'a', 'first', 19.99, '29-FEB-2024 10:30:00')");
  src_->Execute("INSERT INTO ORDERS VALUES (2, 'b', 'second', 0.29, '31-DEC-2023')");
  src_->Execute("UPDATE ORDERS SET NOTE = 'changed', AMOUNT = 2.30 WHERE K1 = 2");
  src_->Execute("DELETE FROM ORDERS WHERE K1 = 9");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(Lines(*tgt_, "SELECT K1, K2, NOTE, AMOUNT, CAST(DUE AS VARCHAR(30)) FROM ORDERS ORDER BY K1"),
            "1|a|first|19.99|2024-02-29 10:30:00.0000\n2|b|changed|2.30|2023-12-31 00:00:00.0000\n");
  EXPECT_EQ(script_.table_totals[1].Inserts, 2);
  EXPECT_EQ(script_.table_totals[1].Updates, 1);
  EXPECT_EQ(script_.table_totals[1].Deletes, 1);
}

// A dialect-1 target: its numerics are doubles, its DATE a timestamp, and no name is quoted.
TEST_F(FbPairTest, DialectOneTargetReceivesTheRows) {
  const char orders[] =
      "CREATE TABLE ORDERS (K1 INTEGER NOT NULL, K2 VARCHAR(10) NOT NULL, QTY INTEGER, NOTE VARCHAR(300),"
      " CHANGED TIMESTAMP, PRIMARY KEY (K1, K2))";
  const char events[] = "CREATE TABLE EVENTS (HAPPENED TIMESTAMP NOT NULL PRIMARY KEY, V INTEGER)";
  try {
    Make({.commit_count = 2, .target_dialect = 1},
         {Table(orders, orders, "ORDERS", {"K1", "K2"}, {"QTY", "NOTE", "CHANGED"}, "CHANGED"),
          Table(events, events, "EVENTS", {"HAPPENED"}, {"V"})});
    src_->Execute("INSERT INTO ORDERS VALUES (1, 'a', 1, 'x', TIMESTAMP '2024-01-01 00:00:00')");
    src_->Execute("INSERT INTO EVENTS VALUES (TIMESTAMP '2024-03-01 12:00:00', 7)");
    src_->Execute("UPDATE ORDERS SET QTY = 2");
  } catch (const ReplException& e) {
    FAIL() << e.Kind() << ": " << e.Message();
  }
  Load();
  RunClean();
  EXPECT_EQ(tgt_->QueryText("SELECT QTY FROM ORDERS WHERE K1 = 1"), "2");
  EXPECT_EQ(tgt_->QueryText("SELECT V FROM EVENTS"), "7");
  EXPECT_EQ(LogCount(), "0");
}

// A procedure target: the driver calls it with the new keys, the new data, the old keys and the operation letter.
TEST_F(FbPairTest, ProcedureTargetIsCalledWithNewValuesOldKeysAndTheOperation) {
  const char source[] = "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))";
  TableSetup items =
      Table(source, "CREATE TABLE AUDIT (SEQ INTEGER, ID INTEGER, V VARCHAR(10), OLD_ID INTEGER, OP CHAR(1))", "ITEMS",
            {"ID"}, {"V"});
  items.target_type = 'P';
  items.target_name = "P_ITEMS";
  Make({}, {items});
  tgt_->Execute("CREATE GENERATOR AUDIT_GEN");
  tgt_->Execute(
      "CREATE PROCEDURE P_ITEMS (NEW_ID INTEGER, NEW_V VARCHAR(10), OLD_ID INTEGER, OP CHAR(1)) AS BEGIN "
      "INSERT INTO AUDIT VALUES (GEN_ID(AUDIT_GEN, 1), :NEW_ID, :NEW_V, :OLD_ID, :OP); END");
  StopCapture(0);
  src_->Execute("INSERT INTO ITEMS VALUES (3, 'three')");
  Capture(0);
  src_->Execute("INSERT INTO ITEMS VALUES (1, 'a')");
  src_->Execute("INSERT INTO ITEMS VALUES (2, 'x')");
  src_->Execute("UPDATE ITEMS SET V = 'b' WHERE ID = 1");
  src_->Execute("DELETE FROM ITEMS WHERE ID = 3");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(Lines(*tgt_, "SELECT ID, V, OLD_ID, OP FROM AUDIT ORDER BY SEQ"),
            "1|b|<null>|I\n2|x|<null>|I\n1|b|1|U\n<null>|<null>|3|D\n");
}

// Runs one statement as another user of an embedded database (no password: the engine checks only rights).
void ExecuteAs(const std::string& path, const std::string& user, const std::string& sql) {
  FbSession(path, 3, false, "", user).Execute(sql);
}

// The changes are made by a user who owns nothing (the capture triggers and the log's generator act with their own
// rights), and the pair reads the source as yet another user who has only the rights the capture objects grant.
TEST_F(FbPairTest, ChangesOfAUserWhoIsNotTheOwnerAreCapturedAndReplicated) {
  const char ddl[] = "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))";
  Make({.source_user = "REPLUSER"}, {Table(ddl, ddl, "ITEMS", {"ID"}, {"V"})});
  src_->Execute("GRANT SELECT ON ITEMS TO USER REPLUSER");
  src_->Execute("GRANT SELECT, INSERT, UPDATE, DELETE ON ITEMS TO USER CLERK");
  try {
    ExecuteAs(src_->Path(), "CLERK", "INSERT INTO ITEMS VALUES (1, 'a')");
    ExecuteAs(src_->Path(), "CLERK", "INSERT INTO ITEMS VALUES (2, 'b')");
    ExecuteAs(src_->Path(), "CLERK", "UPDATE ITEMS SET V = 'c' WHERE ID = 2");
    ExecuteAs(src_->Path(), "CLERK", "DELETE FROM ITEMS WHERE ID = 1");
  } catch (const ReplException& e) {
    FAIL() << e.Kind() << ": " << e.Message();
  }
  EXPECT_EQ(LogCount(), "4");
  Load();
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(Lines(*tgt_, "SELECT ID, V FROM ITEMS ORDER BY ID"), "2|c\n");
}

}  // namespace
