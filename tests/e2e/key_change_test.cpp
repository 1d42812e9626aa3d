// Key changes end to end: sequences of key changes, updates and deletes made on a Firebird source between two
// runs, replicated by one run into a Firebird target directly and through change files (Firebird -> File, then
// File -> Firebird in the same run). Every target must equal the source afterwards, with no error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace {

using namespace repl;
using testsupport::FbSession;

constexpr int32_t kDirect = 1, kToFiles = 2, kFromFiles = 3;

const char kTable[] = "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))";

struct KeyChangeCase {
  const char* name;
  std::vector<std::string> changes;  // each in its own transaction, between the two runs
  std::string source;                // the source's rows afterwards, "id:value|..."
};

class KeyChanges : public e2etest::E2eRun {
 protected:
  // Fresh databases and folder for one case: row 1 and a bystander row 10 in every database.
  void MakeDatabases(int round) {
    std::string n = std::to_string(round);
    relay_ = dir_.File("relay" + n);
    ASSERT_EQ(mkdir(relay_.c_str(), 0770), 0);
    source_ = std::make_unique<FbSession>(dir_.File("source" + n + ".fdb"), 3, true);
    direct_ = std::make_unique<FbSession>(dir_.File("direct" + n + ".fdb"), 3, true);
    relayed_ = std::make_unique<FbSession>(dir_.File("relayed" + n + ".fdb"), 3, true);
    for (FbSession* db : {source_.get(), direct_.get(), relayed_.get()}) db->Execute(kTable);
    testsupport::CreateCaptureObjects(*source_);
    testsupport::CreateCaptureTrigger(*source_, {1, 2, kDirect, "T", {"ID"}, ';', "IUD", ""});
    testsupport::CreateCaptureTrigger(*source_, {1, 3, kToFiles, "T", {"ID"}, ';', "IUD", ""});
    source_->Execute("INSERT INTO T VALUES (1, 'one')");
    source_->Execute("INSERT INTO T VALUES (10, 'bystander')");
  }

  // Firebird (1) -> Firebird (2); Firebird (1) -> File (3, outbound = relay); File (4, inbound = relay) ->
  // Firebird (5); in this order in one run.
  void LoadPairs() {
    for (int32_t r : {kDirect, kToFiles, kFromFiles}) script_.fields[r] = {{"V", "V"}};
    std::string source = source_->Path(), direct = direct_->Path(), relayed = relayed_->Path(), relay = relay_;
    Load([=](testsupport::ScriptedConfiguration& cfg) {
      RegisterFirebird(1, source, "SRC");
      RegisterFirebird(2, direct, "DIRECT");
      RegisterFile(cfg, 3, "OUT", "Outbound folder=" + relay + "\n", 1);
      RegisterFile(cfg, 4, "IN", "Inbound folder=" + relay + "\nAfter apply=Delete\n", 5);
      RegisterFirebird(5, relayed, "RELAYED");
      RegisterPairWith(1, 1, 2, "direct", {{kDirect, "T", {"ID"}}}, {});
      RegisterPairWith(1, 1, 3, "to files", {{kToFiles, "T", {"ID"}}}, {});
      RegisterPairWith(2, 4, 5, "from files", {{kFromFiles, "T", {"ID"}}}, {});
    });
  }

  std::string Content(FbSession& db) {
    return db.QueryText("SELECT LIST(ID || ':' || COALESCE(V, '-'), '|') FROM (SELECT ID, V FROM T ORDER BY ID)");
  }

  testsupport::TempDir dir_;
  std::string relay_;
  std::unique_ptr<FbSession> source_, direct_, relayed_;
};

TEST_F(KeyChanges, EverySequenceEndsWithTheTargetsEqualToTheSource) {
  const KeyChangeCase cases[] = {
      {"a key changed, then the row deleted",
       {"UPDATE T SET ID = 2, V = 'two' WHERE ID = 1", "DELETE FROM T WHERE ID = 2"},
       "10:bystander"},
      {"a key changed twice",
       {"UPDATE T SET ID = 2 WHERE ID = 1", "UPDATE T SET ID = 3, V = 'three' WHERE ID = 2"},
       "3:three|10:bystander"},
      {"a key changed and changed back",
       {"UPDATE T SET ID = 2 WHERE ID = 1", "UPDATE T SET ID = 1, V = 'back' WHERE ID = 2"},
       "1:back|10:bystander"},
      {"an update, then a delete, without a key change",
       {"UPDATE T SET V = 'changed' WHERE ID = 1", "DELETE FROM T WHERE ID = 1"},
       "10:bystander"},
      {"an insert, then its key changed",
       {"INSERT INTO T VALUES (5, 'five')", "UPDATE T SET ID = 6, V = 'six' WHERE ID = 5"},
       "1:one|6:six|10:bystander"},
      {"a key changed onto a freed key, the first key used again",
       {"UPDATE T SET ID = 2 WHERE ID = 1", "INSERT INTO T VALUES (1, 'new one')", "DELETE FROM T WHERE ID = 2"},
       "1:new one|10:bystander"},
  };
  int round = 0;
  for (const KeyChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(MakeDatabases(++round));
    LoadPairs();
    RunClean();
    EXPECT_EQ(Content(*direct_), "1:one|10:bystander");
    EXPECT_EQ(Content(*relayed_), "1:one|10:bystander");

    for (const std::string& sql : c.changes) source_->Execute(sql);
    ASSERT_EQ(Content(*source_), c.source);
    RunClean();
    EXPECT_EQ(Content(*direct_), c.source) << Errors();
    EXPECT_EQ(Content(*relayed_), c.source) << Errors();
    EXPECT_EQ(source_->QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
    // Applied once: a later run finds nothing to do and changes nothing.
    RunClean();
    EXPECT_EQ(Applied(), 0);
    EXPECT_EQ(Content(*direct_), c.source);
    EXPECT_EQ(Content(*relayed_), c.source);
    ConfigFinal();
    source_.reset();
    direct_.reset();
    relayed_.reset();
  }
}

}  // namespace
