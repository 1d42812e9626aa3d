// What the Firebird statements report: rows affected, unique violations, foreign keys, procedure results,
// generator values, and the descriptor and buffer that a relation's DML statements share.
#include <gtest/gtest.h>

#include "core/exceptions.h"
#include "core/values.h"
#include "drivers/fib/fib_engine_statement.h"
#include "tests/support/fb_session.h"

namespace {

using namespace repl;
using testsupport::FbSession;

// The database is created once for the suite, so rows that one test commits are still there for
// the next. The tests stay apart by using different keys and groups: ID 1 with G 10 in the first,
// IDs 11 to 13 with G 2 and 3 in the second. A new test that commits rows has to pick values which
// the counts of the others do not match.
class FBDmlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = FbSession::Fresh("dml.fdb", "").release();
    db_->Execute("CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, G INTEGER, V VARCHAR(10))");
    db_->Execute(
        "CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, PID INTEGER,"
        " CONSTRAINT C_PARENT FOREIGN KEY (PID) REFERENCES P (ID))");
    db_->Execute(
        "CREATE TABLE R (K1 INTEGER NOT NULL, K2 VARCHAR(5) NOT NULL, A INTEGER, B VARCHAR(5), C DOUBLE PRECISION,"
        " PRIMARY KEY (K1, K2))");
    // For the letter U the procedure answers its own first argument, so a test picks the result
    // code by the value it binds, NULL included. For a different letter it answers 99, whatever
    // the argument.
    db_->Execute(
        "CREATE PROCEDURE SP (A INTEGER, OP CHAR(1)) RETURNS (RESULT INTEGER) AS BEGIN"
        " IF (OP <> 'U') THEN RESULT = 99; ELSE RESULT = :A; END");
    db_->Execute("CREATE SEQUENCE G1");
  }
  static void TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
  }
  // Ends whatever a test left uncommitted, for instance after a statement that threw, so that it
  // does not reach the next test through the shared session.
  void TearDown() override { db_->Rollback(); }

  static FbSession* db_;
};
FbSession* FBDmlTest::db_ = nullptr;

TEST_F(FBDmlTest, InsertReportsOneThenZeroForTheSameKey) {
  auto* insert = new TFBInsertStatement(*db_);
  db_->Prepare(*insert, "INSERT INTO P (ID, G, V) VALUES (?, ?, ?)", "P", {"ID", "G", "V"});
  insert->SetAsDecimal(0, 1, 0);
  insert->SetAsDecimal(1, 10, 0);
  insert->SetAsString(2, 3, "one");
  EXPECT_EQ(insert->Execute(), 1);
  EXPECT_EQ(insert->Execute(), 0);  // primary key violation: conflict resolution takes over
  db_->Commit();
  // The refused insert undid only itself: the first row was still pending in the same transaction,
  // and the commit keeps it.
  EXPECT_EQ(db_->QueryText("SELECT COUNT(*) FROM P WHERE ID = 1"), "1");
}

TEST_F(FBDmlTest, UpdateReportsRowsAffectedAndDeleteReportsDone) {
  db_->Execute("INSERT INTO P (ID, G) VALUES (11, 2)");
  db_->Execute("INSERT INTO P (ID, G) VALUES (12, 2)");
  db_->Execute("INSERT INTO P (ID, G) VALUES (13, 3)");
  auto* update = new TFBUpdateStatement(*db_);
  db_->Prepare(*update, "UPDATE P SET V = ? WHERE G = ?", "P", {"V", "G"});
  // G = 9 matches no row, G = 3 matches ID 13 and G = 2 matches IDs 11 and 12, which gives the
  // counts 0, 1 and 2. Both parameters are bound again in each round.
  for (auto [g, rows] : {std::pair{9, 0}, {3, 1}, {2, 2}}) {
    update->SetAsString(0, 2, "up");
    update->SetAsDecimal(1, g, 0);
    EXPECT_EQ(update->Execute(), rows) << "G = " << g;
  }
  auto* remove = new TFBStatement(*db_);
  db_->Prepare(*remove, "DELETE FROM P WHERE ID = ?", "P", {"ID"});
  remove->SetAsDecimal(0, 13, 0);
  EXPECT_EQ(remove->Execute(), 1);
  db_->Commit();
  // Three rows were set to 'up' and the delete then took ID 13, so 11 and 12 remain.
  EXPECT_EQ(db_->QueryText("SELECT COUNT(*) FROM P WHERE V = 'up'"), "2");
}

TEST_F(FBDmlTest, SelectOfMissingKeyReportsNoRow) {
  auto* select = new TFBSelectStatement(*db_);
  db_->Prepare(*select, "SELECT G, V FROM P WHERE ID = ?", "P", {"ID"});
  select->SetAsDecimal(0, 424242, 0);
  EXPECT_EQ(select->Execute(), 0);
  // Field 0 is G, the first selected column, not the parameter ID. Its kind can be asked for
  // although no row was found.
  EXPECT_EQ(select->GetFieldKind(0), 2);
}

TEST_F(FBDmlTest, ForeignKeyViolationCarriesTheConstraintName) {
  auto* insert = new TFBInsertStatement(*db_);
  db_->Prepare(*insert, "INSERT INTO C (ID, PID) VALUES (?, ?)", "C", {"ID", "PID"});
  insert->SetAsDecimal(0, 1, 0);
  // P has no row with ID 777, so the insert breaks C_PARENT and not the primary key of C, which
  // would be reported as 0 rows instead of an exception.
  insert->SetAsDecimal(1, 777, 0);
  try {
    insert->Execute();
    FAIL() << "no violation";
  } catch (const FKViolation& e) {
    EXPECT_STREQ(e.Constraint(), "C_PARENT");
    EXPECT_EQ(e.Code(), CONFLICT_FK_VIOLATION);
    EXPECT_NE(std::string(e.Message()).find("FOREIGN KEY"), std::string::npos) << e.Message();
  }
}

TEST_F(FBDmlTest, OtherFailuresThrowWithTheCallSiteTag) {
  auto* insert = new TFBInsertStatement(*db_);
  // The divisor is a parameter, so the statement prepares without an error and fails only when it
  // is executed with 0.
  db_->Prepare(*insert, "INSERT INTO P (ID, G) VALUES (?, 1 / ?)", "P", {"ID"});
  insert->SetAsDecimal(0, 5000, 0);
  insert->SetAsDecimal(1, 0, 0);
  try {
    insert->Execute();
    FAIL() << "division by zero accepted";
  } catch (const FKViolation&) {
    FAIL() << "not a foreign key";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "TFBS::Execute");
    std::string text = e.Message();
    EXPECT_NE(text.find("\n"), std::string::npos);
    EXPECT_NE(text.find("divide by zero"), std::string::npos) << text;
  }
}

TEST_F(FBDmlTest, ProcedureResultsMapToDoneConflictAndError) {
  auto* call = new TFBProcedureStatement(*db_);
  // The statement has two markers but only A is named and bound by index. SetOperation supplies
  // the second.
  db_->Prepare(*call, "EXECUTE PROCEDURE SP (?, ?)", "SP", {"A"});
  call->SetOperation('U');
  call->SetAsDecimal(0, 0, 0);
  EXPECT_EQ(call->Execute(), 1);
  call->SetToNull(0);  // the procedure answers NULL: success
  EXPECT_EQ(call->Execute(), 1);
  // The procedure echoes the 1, which is reported as a conflict. The 7 bound further down is an
  // error that carries its code in the message.
  call->SetAsDecimal(0, 1, 0);
  try {
    call->Execute();
    FAIL() << "no conflict";
  } catch (const ReplConflict& e) {
    EXPECT_EQ(e.Code(), CONFLICT_PROCEDURE);
    EXPECT_STREQ(e.Message(), "SP reported conflict");
  }
  call->SetAsDecimal(0, 7, 0);
  try {
    call->Execute();
    FAIL() << "no error";
  } catch (const ReplConflict&) {
    FAIL() << "7 is not a conflict";
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "CustomSP");
    EXPECT_STREQ(e.Message(), "Custom replication SP returned error code 7.");
  }
  call->SetOperation('I');  // the letter reaches the procedure as its last parameter
  call->SetAsDecimal(0, 0, 0);
  // A is 0, which meant success under U. The exception therefore shows that the new letter arrived
  // and the procedure answered 99.
  EXPECT_THROW(call->Execute(), ReplException);
}

TEST_F(FBDmlTest, GeneratorValueIsSetFromTheValueText) {
  db_->SetGeneratorName("G1");
  auto* seq = new TFBSequenceStatement(*db_);
  seq->Bind(nullptr);
  TDecimalValue(123, 0).SetValueTo(*seq, 0);
  EXPECT_EQ(seq->Execute(), 1);
  db_->Commit();
  EXPECT_EQ(db_->QueryText("SELECT GEN_ID(G1, 0) FROM RDB$DATABASE"), "123");
  // This value does not fit in 32 bits and arrives as a string, so it checks the sign, the range
  // and the text path together.
  TStringValue("-5000000000").SetValueTo(*seq, 0);
  EXPECT_EQ(seq->Execute(), 1);
  db_->Commit();
  EXPECT_EQ(db_->QueryText("SELECT GEN_ID(G1, 0) FROM RDB$DATABASE"), "-5000000000");
  // The value is pasted into SQL text: anything but an integer is refused before it gets there.
  TStringValue("1; DROP").SetValueTo(*seq, 0);
  EXPECT_THROW(seq->Execute(), ReplException);
  // 15 with scale -1 is 1.5, a number but not an integer.
  TDecimalValue(15, -1).SetValueTo(*seq, 0);
  EXPECT_THROW(seq->Execute(), ReplException);
  EXPECT_EQ(db_->QueryText("SELECT GEN_ID(G1, 0) FROM RDB$DATABASE"), "-5000000000");
}

TEST_F(FBDmlTest, RelationStatementsShareOneDescriptorAndBuffer) {
  // 2 key fields, 3 data fields: one descriptor of 8 entries, named keys, data, keys again, the last unnamed.
  TFBStatement* tmpl = nullptr;
  const TNameList keys{"K1", "K2"}, data{"A", "B", "C"};
  auto* insert = new TFBInsertStatement(*db_);
  // The template pointer is null here and this call fills it in. The update below passes the same
  // pointer, now set, and gets the existing descriptor.
  insert->SetUpInSQLDA(tmpl, 2, 3);
  ASSERT_NE(tmpl, nullptr);
  db_->PrepareShared(*insert, "INSERT INTO R (K1, K2, A, B, C) VALUES (?, ?, ?, ?, ?)");
  // As the database does after describing the insert: the key descriptions also serve the update's WHERE keys.
  for (int i = 0; i < 2; ++i) {
    XSQLVAR& from = insert->InSQLDA()->sqlvar[i];
    // The repeated keys start after 2 keys and 3 data fields, so entry 0 is copied to 5 and entry
    // 1 to 6.
    XSQLVAR& to = insert->InSQLDA()->sqlvar[5 + i];
    to.sqltype = from.sqltype;
    to.sqlscale = from.sqlscale;
    to.sqlsubtype = from.sqlsubtype;
    to.sqllen = from.sqllen;
  }
  // The 7 counts keys, data and repeated keys (2 + 3 + 2) and leaves out the eighth entry. The
  // types of all seven are filled in by now.
  insert->SetUpBuffer(tmpl, 7, "R", keys, data);
  auto* update = new TFBUpdateStatement(*db_);
  update->SetUpInSQLDA(tmpl, 2, 3);
  EXPECT_EQ(update->InSQLDA(), insert->InSQLDA());
  XSQLDA* d = insert->InSQLDA();
  ASSERT_EQ(d->sqln, 8);
  const char* names[] = {"K1", "K2", "A", "B", "C", "K1", "K2", ""};  // the last serves a procedure's letter
  for (int i = 0; i < 8; ++i) EXPECT_EQ(std::string(d->sqlvar[i].sqlname, d->sqlvar[i].sqlname_length), names[i]);
  EXPECT_EQ(std::string(d->sqlvar[0].relname, d->sqlvar[0].relname_length), "R");
  EXPECT_FALSE(insert->OwnsParameters());
  EXPECT_TRUE(tmpl->OwnsParameters());

  insert->SetAsDecimal(0, 1, 0);
  insert->SetAsString(1, 2, "k2");
  insert->SetAsDecimal(2, 5, 0);
  insert->SetAsString(3, 3, "bee");
  insert->SetAsDouble(4, 0.5);
  EXPECT_EQ(insert->Execute(), 1);

  db_->PrepareShared(*update, "UPDATE R SET K1 = ?, K2 = ?, A = ?, B = ?, C = ? WHERE K1 = ? AND K2 = ?");
  update->SetUpBuffer(tmpl, 7, "R", keys, data);
  EXPECT_EQ(update->ParameterBuffer(), insert->ParameterBuffer());
  // The buffer is shared, so these values replace those bound for the insert, which has already
  // run. Entries 5 and 6 hold the keys that the WHERE clause looks for.
  update->SetAsDecimal(0, 1, 0);
  update->SetAsString(1, 2, "k2");
  update->SetAsDecimal(2, 6, 0);
  update->SetAsString(3, 1, "c");
  update->SetAsDouble(4, 1.5);
  update->SetAsDecimal(5, 1, 0);
  update->SetAsString(6, 2, "k2");
  EXPECT_EQ(update->Execute(), 1);
  db_->Commit();
  // The three columns are joined as text: 6, then c, then 1.5 written with fifteen decimals.
  EXPECT_EQ(db_->QueryText("SELECT A || B || C FROM R WHERE K1 = 1"), "6c1.500000000000000");

  // A cleared chain forgets handles and buffers; only the template released what it owned.
  db_->StatementChain()->ClearStatements();
  // The descriptor has been released, so the pointer d taken above must not be used from here on.
  EXPECT_EQ(insert->InSQLDA(), nullptr);
  EXPECT_EQ(tmpl->InSQLDA(), nullptr);
  EXPECT_EQ(insert->Handle(), 0u);
}

}  // namespace
