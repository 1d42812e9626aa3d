// A replication run killed with SIGKILL between the target's commit and the source's commit, and the next run
// that must converge: a real child process (this test program, running the disabled child test) replicates a
// Firebird source into a Firebird target and kills itself right after the target's transaction of a chosen
// commit point has committed, before the source has committed the deletion of that batch from its log. The
// target then holds changes whose log rows are still in the source. The parent runs replication once more in
// its own process: every change must be in the target exactly once (or parked in the manual log), and the
// source log must end empty.
//
// Both processes open the same embedded files, which needs the private SuperClassic Firebird root.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/model.h"
#include "core/replicate.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/fb_database.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_run.h"
#include "tests/support/firebird_root.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

constexpr int kItems = 1, kParts = 2;
constexpr int kCommitCount = 2;
constexpr const char* kChildTest = "FbCrashChild.DISABLED_ReplicatesUntilKilled";

const char* const kTables[] = {
    "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), QTY INTEGER)",
    "CREATE TABLE PARTS (P1 INTEGER NOT NULL, P2 VARCHAR(10) NOT NULL, V INTEGER, PRIMARY KEY (P1, P2))",
};

// Rows in both databases before the capture triggers exist, so that a key change of one of them is its only
// log row: its re-read finds the row under the new key on every run, and the batches keep their rows.
const char* const kSeeded[] = {
    "INSERT INTO ITEMS VALUES (6, 'six', 60)",
    "INSERT INTO ITEMS VALUES (7, 'seven', 70)",
    "INSERT INTO ITEMS VALUES (8, 'eight', 80)",
    "INSERT INTO PARTS VALUES (3, 'x', 900)",
};

// More changes than one batch holds, of every kind, so that the batch re-applied after the kill holds
// inserts, updates and deletes whatever commit point the kill comes at. Each batch that a kill leaves in the log
// ends with a key-changing update (of the single key, with and without data, and of one part of the composite
// key): its replay finds the old key gone from the target and the new one there already. (The inserts of keys
// deleted later are dropped by the re-read and hold no place in a batch.)
const char* const kWorkload[] = {
    "INSERT INTO ITEMS VALUES (1, 'one', 10)",
    "INSERT INTO ITEMS VALUES (2, 'two', 20)",
    "UPDATE ITEMS SET ID = 16, QTY = 61 WHERE ID = 6",  // ends the batch of commit point 1
    "INSERT INTO PARTS VALUES (1, 'a', 100)",
    "INSERT INTO ITEMS VALUES (3, 'three', 30)",
    "UPDATE ITEMS SET QTY = 21 WHERE ID = 2",
    "UPDATE PARTS SET P2 = 'y' WHERE P1 = 3 AND P2 = 'x'",  // commit point 3
    "DELETE FROM ITEMS WHERE ID = 1",
    "INSERT INTO PARTS VALUES (1, 'b', 200)",
    "UPDATE PARTS SET V = 101 WHERE P1 = 1 AND P2 = 'a'",
    "INSERT INTO ITEMS VALUES (4, 'four', 40)",
    "UPDATE ITEMS SET ID = 17 WHERE ID = 7",  // commit point 5
    "DELETE FROM PARTS WHERE P2 = 'b'",
    "UPDATE ITEMS SET NAME = 'THREE' WHERE ID = 3",
    "INSERT INTO ITEMS VALUES (5, 'five', 50)",
    "UPDATE ITEMS SET QTY = 41 WHERE ID = 4",
    "INSERT INTO PARTS VALUES (2, 'c', 300)",
    "DELETE FROM ITEMS WHERE ID = 5",
    "UPDATE PARTS SET V = 301 WHERE P1 = 2",
};

struct CrashCase {
  int kill_at;           // the target commit after which the child dies
  const char* replayed;  // the key-changing update of the killed batch: its log row stays, its new key is there
  const char* log_row;   // that row in REPL$LOG: relation, old key, new key
  const char* new_key;   // the count of the new key in the target
};

void PrintTo(const CrashCase& c, std::ostream* os) {
  *os << "kill after target commit " << c.kill_at << ", " << c.replayed;
}

const CrashCase kCases[] = {
    {1, "ID 6 to 16", "RELATIONNO = 1 AND OLDKEY = '6' AND NEWKEY = '16'", "SELECT COUNT(*) FROM ITEMS WHERE ID = 16"},
    {3, "P2 x to y", "RELATIONNO = 2 AND OLDKEY = '3;x' AND NEWKEY = '3;y'",
     "SELECT COUNT(*) FROM PARTS WHERE P1 = 3 AND P2 = 'y'"},
    {5, "ID 7 to 17", "RELATIONNO = 1 AND OLDKEY = '7' AND NEWKEY = '17'", "SELECT COUNT(*) FROM ITEMS WHERE ID = 17"},
};

// Registers the pair Source -> Target with both tables. Master-slave conflict resolution is what makes a
// re-applied change converge: an insert that finds its row already there becomes an update with the source's
// current values, an update that finds no row becomes an insert, and a delete that finds no row is passed over.
// (Priority or timestamp resolution could refuse such a row and park it; master-slave always applies.)
void LoadPair(ConfigScript& script, const std::string& source, const std::string& target) {
  LoadItemsAndPartsPair(script, source, target, kCommitCount, {{"NAME", "NAME"}, {"QTY", "QTY"}}, {{"V", "V"}});
}

// Run by the parent only (through the environment); skipped in a normal test run.
TEST(FbCrashChild, DISABLED_ReplicatesUntilKilled) {
  const char* source = getenv("YORV_CRASH_SOURCE");
  const char* target = getenv("YORV_CRASH_TARGET");
  const char* kill_at = getenv("YORV_CRASH_KILL_AT");
  if (!source || !target || !kill_at) GTEST_SKIP() << "run by the crash test as its child";
  RunEnvironment env;
  LoadFBClient();
  ArmKillPoint(source, target, {KillAt::kTargetCommit, atoi(kill_at)});
  LoadPair(env.Script(), source, target);
  ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
  Replicate();
  // Reaching this line means the run ended before the chosen commit: the parent reports it.
  DisarmKillPoint();
  ADD_FAILURE() << "the run ended after " << KillPointEvents(KillAt::kTargetCommit) << " target commits";
}

// ---- the parent ----

class FbCrashTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    src_ = std::make_unique<FbSession>(dir_.File("source.fdb"), 3, true);
    tgt_ = std::make_unique<FbSession>(dir_.File("target.fdb"), 3, true);
    for (const char* ddl : kTables) {
      src_->Execute(ddl);
      tgt_->Execute(ddl);
    }
    for (const char* sql : kSeeded) {
      src_->Execute(sql);
      tgt_->Execute(sql);
    }
    CreateCaptureObjects(*src_);
    CreateCaptureTrigger(*src_, {1, 2, kItems, "ITEMS", {"ID"}, ';', "IUD", ""});
    CreateCaptureTrigger(*src_, {1, 2, kParts, "PARTS", {"P1", "P2"}, ';', "IUD", ""});
  }

  ProcessResult RunChild(int kill_at) {
    ProcessOptions options;
    options.env = root_->Environment();
    options.env["YORV_CRASH_SOURCE"] = src_->Path();
    options.env["YORV_CRASH_TARGET"] = tgt_->Path();
    options.env["YORV_CRASH_KILL_AT"] = std::to_string(kill_at);
    options.timeout = std::chrono::seconds(120);
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) ADD_FAILURE() << "cannot find this test program";
    return RunProcess({self, std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"}, options);
  }

  std::string Rows(FbSession& db, const std::string& table, const std::string& order) {
    std::string text;
    for (const auto& row : db.Query("SELECT * FROM " + table + " ORDER BY " + order)) {
      for (const auto& field : row) text += (field ? *field : "<null>") + "|";
      text += "\n";
    }
    return text;
  }
  // Fresh attachments after the child: one made before the child's writes went on reading what it had seen.
  void Reattach() {
    const std::string source = src_->Path(), target = tgt_->Path();
    src_.reset();
    tgt_.reset();
    src_ = std::make_unique<FbSession>(source, 3, false);
    tgt_ = std::make_unique<FbSession>(target, 3, false);
  }
  int Count(FbSession& db, const std::string& sql) { return std::stoi(db.QueryText(sql)); }

  const FirebirdRoot* root_ = nullptr;
  TempDir dir_;
  std::unique_ptr<FbSession> src_, tgt_;
};

TEST_P(FbCrashTest, KilledBetweenTargetAndSourceCommitConvergesOnTheNextRun) {
  const CrashCase& c = GetParam();
  const int kill_at = c.kill_at;
  for (const char* sql : kWorkload) src_->Execute(sql);
  const int logged = Count(*src_, "SELECT COUNT(*) FROM REPL$LOG");
  ASSERT_EQ(logged, static_cast<int>(std::size(kWorkload)));

  ProcessResult child = RunChild(kill_at);
  Reattach();
  ASSERT_FALSE(child.timed_out);
  ASSERT_EQ(child.signal, SIGKILL) << "exit " << child.exit_status << "\n" << child.out << child.err;
  EXPECT_NE(child.err.find(KilledMark({KillAt::kTargetCommit, kill_at})), std::string::npos) << child.err;

  // The target got ahead of the source: it holds the killed batch, whose log rows are still in the source; the
  // source committed only the batches before it.
  const int left = Count(*src_, "SELECT COUNT(*) FROM REPL$LOG");
  EXPECT_GT(left, 0);
  if (kill_at > 1) {
    EXPECT_LT(left, logged);
  }
  EXPECT_GT(Count(*tgt_, "SELECT COUNT(*) FROM ITEMS") + Count(*tgt_, "SELECT COUNT(*) FROM PARTS"),
            static_cast<int>(std::size(kSeeded)));
  // The key change of the killed batch reached the target and its log row waits to be replayed.
  EXPECT_EQ(Count(*tgt_, c.new_key), 1) << c.replayed;
  EXPECT_EQ(Count(*src_, std::string("SELECT COUNT(*) FROM REPL$LOG WHERE ") + c.log_row), 1) << c.replayed;
  const std::string target_items = Rows(*tgt_, "ITEMS", "ID"), target_parts = Rows(*tgt_, "PARTS", "P1, P2");
  EXPECT_FALSE(target_items == Rows(*src_, "ITEMS", "ID") && target_parts == Rows(*src_, "PARTS", "P1, P2"))
      << "the kill came after the run had finished";

  // The next run, in this process, re-applies the rows of the killed batch over what the target has already.
  RunEnvironment env;
  LogCapture log;
  LoadPair(env.Script(), src_->Path(), tgt_->Path());
  ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
  EXPECT_EQ(Replicate(), 0) << log.All();
  // A pair error leaves Replicate's result alone and shows in the exit code.
  EXPECT_EQ(ExitCode, 0) << log.All();

  EXPECT_EQ(Rows(*tgt_, "ITEMS", "ID"), Rows(*src_, "ITEMS", "ID"));
  EXPECT_EQ(Rows(*tgt_, "PARTS", "P1, P2"), Rows(*src_, "PARTS", "P1, P2"));
  // Nothing twice: every key once (the target's primary keys hold this too; the count says it to the reader).
  EXPECT_EQ(Count(*tgt_, "SELECT COUNT(*) FROM ITEMS"), Count(*tgt_, "SELECT COUNT(DISTINCT ID) FROM ITEMS"));
  EXPECT_EQ(Count(*tgt_, "SELECT COUNT(*) FROM PARTS"),
            Count(*tgt_, "SELECT COUNT(*) FROM (SELECT DISTINCT P1, P2 FROM PARTS)"));
  // Every change either applied or parked: nothing is left in the log, and master-slave parks nothing.
  EXPECT_EQ(Count(*src_, "SELECT COUNT(*) FROM REPL$LOG"), 0);
  EXPECT_EQ(Count(*src_, "SELECT COUNT(*) FROM REPL$MANUAL_LOG"), 0);
  EXPECT_EQ(env.Script().table_totals[kItems].Errors + env.Script().table_totals[kParts].Errors, 0);

  // A further run finds nothing to do.
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(Rows(*tgt_, "ITEMS", "ID"), Rows(*src_, "ITEMS", "ID"));
}

// The commit point after which the child is killed: the first, a middle one and a late one of the run.
INSTANTIATE_TEST_SUITE_P(CommitPoints, FbCrashTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return "AfterTargetCommit" + std::to_string(info.param.kill_at);
                         });

}  // namespace
