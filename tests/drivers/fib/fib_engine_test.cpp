// The Firebird database driver over real embedded files: names and DML texts per dialect, catalogue look-ups,
// the manual log, generators and a connection that another attachment killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/dialup.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/model.h"
#include "core/scramble.h"
#include "drivers/fib/fib_engine.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

// Builds a driver without connecting it, which is enough for the tests that only compose texts;
// these pass a dummy path. Tests that need the database pass the path of a session's file and work
// through a second attachment beside that session.
std::unique_ptr<TFBDatabase> Driver(const std::string& path, uint32_t dialect = 3) {
  auto db = std::make_unique<TFBDatabase>();
  db->ConnectionString = path;
  db->Name = "DB";
  db->AdminUser = "SYSDBA";
  db->Dialect = dialect;
  return db;
}

// A relation with keys K1, K2 and data A, B, C (target names T_...).
std::unique_ptr<TRelation> Relation(const std::string& target = "ORDERS") {
  // Source and target names differ on purpose, so a text built from the wrong side is noticed:
  // selects read SRC, the changing statements go to ORDERS.
  auto r = std::make_unique<TRelation>(1);
  r->Name = "SRC";
  r->TargetName = target;
  r->KeySourceNames = {"K1", "K2"};
  r->KeyTargetNames = {"K1", "K2"};
  r->DataSourceNames = {"A", "B", "C"};
  r->DataTargetNames = {"A", "B", "C"};
  // The counts are set by hand and do not follow the name lists; a test that alters the lists
  // leaves them as they are.
  r->KeyCount = 2;
  r->DataCount = 3;
  return r;
}

// Dialect 3 puts a name in quotes and doubles a quote inside it, so a"b becomes "a""b". The lower
// dialects cannot quote, so a name goes in bare and must be a plain identifier: not empty, not
// starting with a digit, and without blanks or quotes.
TEST(FbDatabaseText, NamesAreQuotedInDialectThreeAndMustBePlainBelow) {
  struct Case {
    uint32_t dialect;
    const char* name;
    const char* quoted;  // nullptr: refused
  } cases[] = {
      {3, "ORDERS", "\"ORDERS\""},
      {3, "Mixed Case", "\"Mixed Case\""},
      {3, "a\"b", "\"a\"\"b\""},
      {1, "ORDERS", "ORDERS"},
      {1, "R$X_1", "R$X_1"},
      {1, "Mixed Case", nullptr},
      {1, "a\"b", nullptr},
      {2, "1ABC", nullptr},
      {1, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " dialect " + std::to_string(c.dialect));
    auto db = Driver("unused", c.dialect);
    if (c.quoted) {
      EXPECT_EQ(db->QuoteName(c.name), c.quoted);
    } else {
      EXPECT_THROW(db->QuoteName(c.name), ReplException);
    }
  }
  // Quoting does not lift the limit on length: 101 characters are refused in dialect 3 too.
  EXPECT_THROW(Driver("unused")->QuoteName(std::string(101, 'X')), ReplException);
}

// The order of the question marks is a contract with the code that binds the values. An update
// takes the new keys, the data and then the old keys, 2 + 3 + 2 = 7 parameters.
TEST(FbDatabaseText, DmlTextsFollowTheRelation) {
  auto db = Driver("unused", 3);
  auto r = Relation();
  EXPECT_EQ(db->MakeDelete(*r), "DELETE FROM \"ORDERS\" WHERE \"K1\"=? AND \"K2\"=?");
  EXPECT_EQ(db->MakeInsert(*r), "INSERT INTO \"ORDERS\"(\"K1\",\"K2\",\"A\",\"B\",\"C\") VALUES (?,?,?,?,?)");
  EXPECT_EQ(db->MakeUpdate(*r),
            "UPDATE \"ORDERS\" SET \"K1\"=?,\"K2\"=?,\"A\"=?,\"B\"=?,\"C\"=? WHERE \"K1\"=? AND \"K2\"=?");
  EXPECT_EQ(db->MakeSelect(*r), "SELECT \"A\",\"B\",\"C\" FROM \"SRC\" WHERE \"K1\"=? AND \"K2\"=?");
  // Eight parameters for two keys and three data columns: one leading value, both sets of keys and
  // the data, 1 + 2 + 2 + 3.
  EXPECT_EQ(db->MakeProcedure(*r), "EXECUTE PROCEDURE \"ORDERS\"(?,?,?,?,?,?,?,?)");
  auto one = Driver("unused", 1);
  // With no data columns the select still needs a list, so it asks for a constant and only tells
  // whether the row exists. DataCount is still 3 here, yet the procedure gets 1 + 2 + 2 = 5
  // parameters, so the texts go by the name lists.
  r->DataSourceNames.clear();
  r->DataTargetNames.clear();
  EXPECT_EQ(one->MakeSelect(*r), "SELECT 0 FROM SRC WHERE K1=? AND K2=?");
  EXPECT_EQ(one->MakeProcedure(*r), "EXECUTE PROCEDURE ORDERS(?,?,?,?,?)");
  r->TargetName = "Bad Name";
  EXPECT_THROW(one->MakeDelete(*r), ReplException);
}

// A column that the connection's set cannot describe whole is read and written as a text blob in that set; the
// key conditions and every other column stay as they were, and without a connection set (or NONE) nothing is cast.
TEST(FbDatabaseText, WideTextColumnsAloneAreCastToATextBlob) {
  auto db = Driver("unused", 3);
  auto r = Relation();
  const TNameList wide = {"B"};
  // An empty set and NONE in either case all count as no connection set, so the wide list has no
  // effect.
  for (const char* set : {"", "NONE", "none"}) {
    SCOPED_TRACE(set);
    db->CharacterSet = set;
    EXPECT_EQ(db->MakeInsert(*r, &wide), "INSERT INTO \"ORDERS\"(\"K1\",\"K2\",\"A\",\"B\",\"C\") VALUES (?,?,?,?,?)");
    EXPECT_EQ(db->MakeSelect(*r, &wide), "SELECT \"A\",\"B\",\"C\" FROM \"SRC\" WHERE \"K1\"=? AND \"K2\"=?");
  }
  // The set is given in lower case and must appear in the text in upper case.
  db->CharacterSet = "utf8";
  const std::string cast = "CAST(? AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8)";
  EXPECT_EQ(db->MakeInsert(*r, &wide),
            "INSERT INTO \"ORDERS\"(\"K1\",\"K2\",\"A\",\"B\",\"C\") VALUES (?,?,?," + cast + ",?)");
  EXPECT_EQ(db->MakeUpdate(*r, false, &wide),
            "UPDATE \"ORDERS\" SET \"K1\"=?,\"K2\"=?,\"A\"=?,\"B\"=" + cast + ",\"C\"=? WHERE \"K1\"=? AND \"K2\"=?");
  // Writing casts the parameter, reading casts the column itself; the place in the list stays the
  // same, so the binding order does not change.
  EXPECT_EQ(db->MakeSelect(*r, &wide),
            "SELECT \"A\",CAST(\"B\" AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8),\"C\" FROM \"SRC\" WHERE \"K1\"=? AND "
            "\"K2\"=?");
  // An empty list behaves like no list at all, even with a connection set.
  const TNameList none;
  EXPECT_EQ(db->MakeInsert(*r, &none), "INSERT INTO \"ORDERS\"(\"K1\",\"K2\",\"A\",\"B\",\"C\") VALUES (?,?,?,?,?)");
  // A set name that is not a plain word never reaches the text.
  db->CharacterSet = "UTF8) --";
  EXPECT_EQ(db->MakeInsert(*r, &wide), "INSERT INTO \"ORDERS\"(\"K1\",\"K2\",\"A\",\"B\",\"C\") VALUES (?,?,?,?,?)");
}

// Each test gets a database of its own in a temporary directory. The directory is declared before
// the session, so it is destroyed after it and the file is closed before its directory goes.
class FbDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(session_ = std::make_unique<FbSession>(dir_.File("db.fdb"), 3, true));
    // The flag is global to the process, so a value left by an earlier test would carry over into
    // this one.
    ExitFlag = 0;
  }
  TempDir dir_;
  std::unique_ptr<FbSession> session_;
};

// The driver is never connected explicitly; the look-ups have to attach by themselves. The key is
// declared as (B, A), against the column order, so the expected {A, B} is the reverse of the key
// positions and not of the columns. The procedure's output parameter is not listed.
TEST_F(FbDatabaseTest, CatalogueLookUpsListColumnsKeysAndParameters) {
  session_->Execute(
      "CREATE TABLE T (A INTEGER NOT NULL, B VARCHAR(5) NOT NULL, C INTEGER, D COMPUTED BY (C * 2),"
      " PRIMARY KEY (B, A))");
  session_->Execute(
      "CREATE TABLE U (X INTEGER NOT NULL, Y INTEGER NOT NULL, Z INTEGER, CONSTRAINT U1 UNIQUE (Y),"
      " CONSTRAINT U2 UNIQUE (X))");
  session_->Execute("CREATE PROCEDURE P (IN1 INTEGER, IN2 INTEGER) RETURNS (OUT1 INTEGER) AS BEGIN OUT1 = 1; END");
  auto db = Driver(session_->Path());
  // Names come head first, in the reverse of their position; computed columns are left out.
  EXPECT_EQ(db->GetCols("", "P", 'P'), (TNameList{"IN2", "IN1"}));
  EXPECT_EQ(db->GetCols("", "T", 'T'), (TNameList{"C", "B", "A"}));
  // Asked again after a table look-up, to show that switching between the two kinds and back does
  // not mix up their results.
  EXPECT_EQ(db->GetCols("", "P", 'P'), (TNameList{"IN2", "IN1"}));
  EXPECT_EQ(db->GetKey("", "T"), (TNameList{"A", "B"}));
  TNameList unique = db->GetKey("", "U");  // the segments of both unique constraints
  // The order between two separate constraints is not part of what is tested, so the names are
  // sorted first.
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(unique, (TNameList{"X", "Y"}));
  EXPECT_TRUE(db->GetKey("", "MISSING").empty());
  EXPECT_TRUE(db->GetCols("", "MISSING", 'T').empty());
  db->Disconnect(true);
}

// The expected old key is seven bytes: 00 FF 3B from the raw value, the separator, then "old". A
// separator inside a key value is stored as it is, without escaping. The 303 characters of error
// text are cut to 256.
TEST_F(FbDatabaseTest, ManualLogKeepsTheStoredKeyBytesAndCutsTheErrorText) {
  CreateCaptureObjects(*session_);
  auto db = Driver(session_->Path());
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  REPLINFO pair;
  pair.SchemaNo = 5;
  pair.TargetDbNo = 6;
  db->StartTransaction();
  db->PrepareAndExecuteLogSelect(pair);  // binds the pair's numbers
  TLogRowPtr end;
  EXPECT_FALSE(db->FetchLogRow(pair, end));
  TRelation r(9);
  r.Separator = ';';
  r.KeyCount = 2;
  r.DataCount = 0;
  TLogRow row(ROW_UPDATE);
  // The row only points to the relation, which must stay alive until MoveLogRow has run.
  row.Relation = &r;
  row.SeqNo = 77;
  row.ForceCount = 1;
  row.ErrorCode = 4;
  row.ErrorText = std::string(300, 'e') + "END";
  row.Values.resize(2);
  const char raw[] = {0, static_cast<char>(0xFF), ';'};
  row.Values[0].Old = std::make_unique<TRawValue>(3, raw);
  row.Values[1].Old = std::make_unique<TStringValue>("old");
  row.Values[0].New = std::make_unique<TRawValue>(1, "n");
  row.Values[1].New = std::make_unique<TStringValue>("new");
  db->MoveLogRow(row);
  // Committed before the query below, which runs in the session's own attachment and sees only
  // committed rows.
  ASSERT_TRUE(db->CommitTransaction(false));
  db->Disconnect(true);
  auto rows = session_->Query(
      "SELECT REPLNO, SUBDBNO, SEQNO, RELATIONNO, REPTYPE, OLDKEY, NEWKEY, ERROR_CODE, CHAR_LENGTH(ERROR_MSG), SEP,"
      " FORCECOUNT FROM REPL$MANUAL_LOG");
  ASSERT_EQ(rows.size(), 1u);
  // The old key starts with a zero byte, so the length has to be given; built from the bare
  // literal the string would be empty.
  FbSession::Row expected = {"5", "6", "77", "9", "U", std::string("\0\xFF;;old", 7), "n;new", "4", "256", ";", "1"};
  EXPECT_EQ(rows[0], expected);
}

// Connecting succeeds in both cases. The columns are checked when the log select is prepared,
// before any log row is fetched.
TEST_F(FbDatabaseTest, LogTableWithNullableNumbersOrOversizedKeysIsRefused) {
  struct Case {
    const char* ddl;
    const char* message;
  } cases[] = {
      {"CREATE TABLE REPL$LOG (REPLNO INTEGER NOT NULL, SUBDBNO INTEGER NOT NULL, RELATIONNO INTEGER, SEQNO BIGINT"
       " NOT NULL, REPTYPE CHAR(1), OLDKEY VARCHAR(10), NEWKEY VARCHAR(10), SEP CHAR(1), FORCECOUNT INTEGER)",
       "Nullable field RELATIONNO must not be nullable. Source database is corrupted"},
      {"CREATE TABLE REPL$LOG (REPLNO INTEGER NOT NULL, SUBDBNO INTEGER NOT NULL, RELATIONNO INTEGER NOT NULL, SEQNO"
       " BIGINT NOT NULL, REPTYPE CHAR(1), OLDKEY VARCHAR(16388) CHARACTER SET OCTETS, NEWKEY VARCHAR(10), SEP CHAR(1),"
       " FORCECOUNT INTEGER)",
       "Text fields in log table bigger than buffers. Brenvald cannot work with such system objects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      // The table may not exist in the first round, and in the second it is the one from the round
      // before, so a failing drop is ignored.
      session_->Execute("DROP TABLE REPL$LOG");
    } catch (const ReplException&) {
    }
    session_->Execute(c.ddl);
    auto db = Driver(session_->Path());
    ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
    REPLINFO pair;
    db->StartTransaction();
    try {
      db->PrepareAndExecuteLogSelect(pair);
      ADD_FAILURE() << "accepted";
    } catch (const ReplException& e) {
      EXPECT_STREQ(e.Message(), c.message);
    }
    // The driver lets go of the table before the next round drops it; an attachment still using it
    // could block the drop.
    db->Disconnect(true);
  }
}

TEST_F(FbDatabaseTest, GeneratorValuesAreReadAndSetOnlyAsIntegers) {
  session_->Execute("CREATE SEQUENCE G1");
  session_->Execute("ALTER SEQUENCE G1 RESTART WITH 41");
  auto db = Driver(session_->Path());
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  TSequence seq;
  seq.Name = "G1";
  seq.TargetName = "G1";
  db->StartTransaction();
  EXPECT_EQ(db->GetNewSequenceValue(seq)->Text(), "41");
  TParametrizedStatement* s = db->GetSequenceStatement(seq);
  // The number is too big for 32 bits, so the parameter has to carry the full 64.
  TDecimalValue(9000000000LL, 0).SetValueTo(*s, 0);
  EXPECT_EQ(s->Execute(), 1);
  // This way of setting takes a text, and whatever is not an integer is refused with an exception,
  // the empty text included. The value set before stays, as the last check shows.
  EXPECT_THROW(db->SetSequence(&seq, "1; DROP TABLE X"), ReplException);
  EXPECT_THROW(db->SetSequence(&seq, ""), ReplException);
  ASSERT_TRUE(db->CommitTransaction(false));
  db->Disconnect(true);
  // An increment of 0 reads the generator without moving it.
  EXPECT_EQ(session_->QueryText("SELECT GEN_ID(G1, 0) FROM RDB$DATABASE"), "9000000000");
}

TEST_F(FbDatabaseTest, ConnectionKilledByAnotherAttachmentIsEstablishedAgain) {
  session_->Execute("CREATE TABLE T (A INTEGER NOT NULL PRIMARY KEY)");
  auto db = Driver(session_->Path());
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  EXPECT_EQ(db->GetKey("", "T"), (TNameList{"A"}));
  ASSERT_TRUE(db->CommitTransaction(false));
  // Deleting from this monitoring table makes the engine close the attachments concerned; the
  // condition spares the session that runs the statement.
  session_->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  // The driver has not been told of the loss, so Connected() has to find it out and not just
  // report its last known state.
  EXPECT_FALSE(db->Connected());
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->GetKey("", "T"), (TNameList{"A"}));  // the look-up statement is prepared again
  db->Disconnect(true);
}

// Three connects need three disconnects, and only the last one detaches. A connect that fails, for
// a missing file or an empty connection string, returns 1 instead of throwing and leaves no use
// behind.
TEST_F(FbDatabaseTest, SharedAttachmentIsUseCountedAndAFailedConnectReportsOne) {
  auto db = Driver(session_->Path());
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  EXPECT_EQ(db->UseCount, 3);
  db->Disconnect(false);
  db->Disconnect(false);
  EXPECT_TRUE(db->Connected());
  db->Disconnect(false);
  EXPECT_FALSE(db->Attached());
  auto missing = Driver(dir_.File("missing.fdb"));
  EXPECT_EQ(missing->Connect("SYSDBA", "", ""), 1);
  EXPECT_EQ(missing->UseCount, 0);
  auto empty = Driver("");
  EXPECT_EQ(empty->Connect("SYSDBA", "", ""), 1);
}

// The dial-up entry of the database counts one use per user of the shared attachment: a user that leaves gives its
// use back and the last one hangs the line up, or, keeping its connection, leaves the line to the end of the run.
// A failed attach gives back the uses of every user of the attachment it replaced.
TEST_F(FbDatabaseTest, UsersOfTheSharedAttachmentGiveTheirDialUpUsesBackAndTheLastHangsUp) {
  // The library and its script are chosen through the environment, so the variables are set before
  // the first RAS call.
  ScopedEnv library("YORVMIRROR_RASAPI", BinaryPath("platform/rasapi/librasapi32.so"));
  ScopedEnv script("YORV_RASAPI_SCRIPT", dir_.File("ras.script"));
  ScopedEnv journal("YORV_RASAPI_JOURNAL", dir_.File("ras.journal"));
  WriteFile(dir_.File("ras.script"), "entry OFFICE\n");
  RAS* entry = RAS::Add("OFFICE");
  auto db = Driver(session_->Path());
  db->RASName = "OFFICE";
  db->RasEntry = entry;
  // The second round starts from the state the first left behind, so it also shows that the entry
  // can be dialled again after hanging up.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping the connection" : "not keeping it");
    db->KeepConnection = keep;
    ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
    ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
    // Two uses but a single dial: the journal below has one "dial" line for both connects.
    EXPECT_EQ(entry->UseCount(), 2);
    db->Disconnect(false);
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(entry->UseCount(), 1);
    EXPECT_TRUE(entry->Dialled());
    db->Disconnect(false);
    EXPECT_FALSE(db->Attached());
    EXPECT_EQ(entry->UseCount(), 0);
    // The count is 0 in both rounds; only the line differs, staying up when the connection is to
    // be kept.
    EXPECT_EQ(entry->Dialled(), keep);
    // Hangs up the kept line in the second round and finds nothing to do in the first, so both
    // rounds give the same journal.
    RASDisConnectAll();  // the end of the run
    EXPECT_FALSE(entry->Dialled());
    EXPECT_EQ(DialJournal(dir_.File("ras.journal")), "dial OFFICE user=\nhangup OFFICE\ngone OFFICE\n");
    // Removed so that the next round is compared with its own entries only.
    remove(dir_.File("ras.journal").c_str());
  }
  // Two users, then a third under another name must attach again, and that attach fails: the line is hung up for
  // all three.
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  ASSERT_EQ(db->Connect("SYSDBA", "", ""), 0);
  db->ConnectionString = dir_.File("missing.fdb");
  // The different user name keeps this connect from sharing the open attachment, so the driver
  // goes to the new path, where there is no file.
  ASSERT_EQ(db->Connect("OTHER", "", ""), 1);
  EXPECT_EQ(db->UseCount, 0);
  EXPECT_EQ(entry->UseCount(), 0);
  EXPECT_FALSE(entry->Dialled());
  // RASFreeAll frees the entry while the driver lives until the end of the test, so the driver's
  // pointer is cleared first. The library goes last, after the entries that were dialled through
  // it.
  db->RasEntry = nullptr;
  RASFreeAll();
  RASFreeLibrary();
}

}  // namespace
