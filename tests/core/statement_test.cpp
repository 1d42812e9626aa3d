/*
 * Checks who owns a statement, in which order a database clears and deletes the ones chained to
 * it, and how a row of values becomes parameter calls on a statement. JournalStatement links
 * itself to the chain passed to its constructor and reports its clear and its destruction to a
 * vector that the test owns. That vector must outlive the database, because the chain's destructor
 * triggers the last entries; the chain tests therefore declare the journal first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/statement.h"
#include "core/values.h"
#include "tests/support/recording_statement.h"

using namespace repl;

namespace {

// A statement that notes its clear and its death in a shared journal.
class JournalStatement : public testsupport::RecordingStatement {
 public:
  JournalStatement(TStatementChain* chain, std::string name, std::vector<std::string>* journal)
      : RecordingStatement(chain), name_(std::move(name)), journal_(journal) {}
  ~JournalStatement() override { journal_->push_back("delete " + name_); }
  void clear() override {
    RecordingStatement::clear();
    journal_->push_back("clear " + name_);
  }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
};

// Stands for a database: its chain dies with it.
struct FakeDatabase : TStatementChain {};

}  // namespace

TEST(StatementChain, DatabaseDeletesItsStatementsNewestFirst) {
  std::vector<std::string> journal;
  {
    FakeDatabase db;
    // No delete follows: the chain owns the statement from here on and destroys it together with
    // the database.
    new JournalStatement(&db, "first", &journal);
    new JournalStatement(&db, "second", &journal);
    auto* third = new JournalStatement(&db, "third", &journal);
    EXPECT_EQ(db.ChainHead(), static_cast<TChainedStatement*>(third));
    db.ClearStatements();
    EXPECT_EQ(journal, (std::vector<std::string>{"clear third", "clear second", "clear first"}));
    // Drops the three clear entries, so the comparison after the scope sees the destructor's
    // entries alone.
    journal.clear();
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"delete third", "delete second", "delete first"}));
}

TEST(StatementChain, StatementWithoutDatabaseBelongsToItsCreator) {
  std::vector<std::string> journal;
  // With a null chain nothing but this unique_ptr deletes the statement, so its entry appears only
  // after reset().
  auto own = std::make_unique<JournalStatement>(nullptr, "own", &journal);
  {
    FakeDatabase db;
    new JournalStatement(&db, "chained", &journal);
    db.ClearStatements();
  }
  EXPECT_EQ(journal, (std::vector<std::string>{"clear chained", "delete chained"}));
  EXPECT_EQ(own->NextStatement(), nullptr);
  own.reset();
  EXPECT_EQ(journal.back(), "delete own");
}

TEST(StatementChain, DeleteStatementsEmptiesTheChain) {
  std::vector<std::string> journal;
  FakeDatabase db;
  new JournalStatement(&db, "a", &journal);
  db.DeleteStatements();
  EXPECT_EQ(db.ChainHead(), nullptr);
  EXPECT_EQ(journal, (std::vector<std::string>{"delete a"}));
  db.ClearStatements();  // nothing left to clear
  EXPECT_EQ(journal.size(), 1u);
}

TEST(Statement, OneRowSetsEveryParameterThenExecutes) {
  testsupport::RecordingStatement st;
  st.SetExecuteResult(0);
  std::vector<TValuePtr> row;
  row.push_back(std::make_unique<TStringValue>("K1"));
  row.push_back(std::make_unique<TNullValue>());
  row.push_back(std::make_unique<TDecimalValue>(250, -2));
  // The position in the row is the field number, so three values fill 0 to 2 and the directly set
  // letter takes 3.
  for (size_t i = 0; i < row.size(); ++i) row[i]->SetValueTo(st, static_cast<int16_t>(i));
  st.SetAsString(3, 1, "I");  // the operation letter, set directly by a driver
  EXPECT_EQ(st.Execute(), 0);
  EXPECT_EQ(st.Text(),
            "SetAsString(0, 2, \"K1\")\n"
            "SetToNull(1)\n"
            "SetAsDecimal(2, 250, -2)\n"
            "SetAsString(3, 1, \"I\")\n"
            "Execute()");
}
