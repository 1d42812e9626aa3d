// Change files whose rows name a parent that only a later file brings, replayed into a Firebird target whose
// foreign key refuses the child until its parent is there. The files were written by a server whose source sent
// each row with its current values: the first file inserts a child under a parent the second file inserts. The
// child must wait across the file boundary, both files must arrive whole in one run and be disposed of only once
// the target committed them both, and a kill at any step must neither lose nor apply anything twice.
//
// The kills are real: this test program runs its disabled child case, which replays the folder and ends itself
// with SIGKILL right after the target's commit of the two files, between the disposal of the first and of the
// second, or right before the commit once both files carry their note that the commit comes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/fib/fb_client.h"
#include "platform/fileio.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/exchange/exchange_support.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/support/fb_run.h"
#include "tests/support/firebird_root.h"
#include "tests/support/target_adapter.h"

namespace {

using namespace repl;
using exchangetest::Blocks;
using exchangetest::Enc;
using testsupport::FbSession;
using testsupport::KillAt;
using testsupport::SuiteTable;

constexpr const char* kChildTest = "FileForeignKey.DISABLED_ReplaysTheFolderUntilKilled";

const char kParentsDdl[] = "CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30) CHARACTER SET UTF8)";
const char kChildrenDdl[] =
    "CREATE TABLE CHILDREN (ID INTEGER NOT NULL PRIMARY KEY, PARENT INTEGER NOT NULL, V NUMERIC(18,4), "
    "FOREIGN KEY (PARENT) REFERENCES PARENTS (ID))";
// The target's trigger notes every child it inserts: a child applied twice would show as two lines.
const char kChildLogDdl[] = "CREATE TABLE CHILD_LOG (CHILD INTEGER, PARENT INTEGER)";
const char kChildTrigger[] =
    "CREATE TRIGGER CHILDREN_AI FOR CHILDREN AFTER INSERT AS BEGIN "
    "INSERT INTO CHILD_LOG VALUES (NEW.ID, NEW.PARENT); END";

std::vector<SuiteTable> Tables() {
  return {{1, "PARENTS", kParentsDdl, {"ID"}, {"NAME"}, "", -1},
          {2, "CHILDREN", kChildrenDdl, {"ID"}, {"PARENT", "V"}, "", -1}};
}

// Items of a version 4 record: an integer, a UTF8 text, an 18-digit decimal of scale -4, an integer old value.
Enc& Int(Enc& e, const char* field, int v) { return e.name(field).u8(0xFD).u8(9).u16(0).u32(static_cast<uint32_t>(v)); }
Enc& OldInt(Enc& e, const char* field, int v) {
  return e.name(field).u8(0xFE).u8(9).u16(0).u32(static_cast<uint32_t>(v));
}
Enc& Utf8(Enc& e, const char* field, const std::string& s) {
  return e.name(field).u8(0xFD).u8(3).u8(4).u16(static_cast<unsigned>(s.size())).raw(s);
}
Enc& Decimal(Enc& e, const char* field, int64_t v) {
  return e.name(field).u8(0xFD).u8(19).u16(static_cast<uint16_t>(-4)).u64(static_cast<uint64_t>(v));
}

const char kFirst[] = "R0000000000000001.dat";
const char kSecond[] = "R0000000000000002.dat";

// The first file: a parent, and a child already under the parent of the second file. The second: that parent,
// and the child's later change.
void WriteFiles(const std::string& in) {
  ASSERT_EQ(mkdir(in.c_str(), 0770), 0);
  Enc first;
  first.header(4);
  Utf8(Int(first.u8('I').name("").name("PARENTS"), "ID", 1), "NAME", "one").u8(0xFF);
  Decimal(Int(Int(first.u8('I').name("").name("CHILDREN"), "ID", 10), "PARENT", 2), "V", 123456789012345678)
      .u8(0xFF);
  first.u8('{');
  testsupport::WriteFile(in + "/" + kFirst, Blocks(first.b, 4));
  Enc second;
  second.header(4);
  Utf8(Int(second.u8('I').name("").name("PARENTS"), "ID", 2), "NAME", "zw\xC3\xB6lf \xD0\xB4\xD0\xB2\xD0\xB0")
      .u8(0xFF);
  // An update carries every field (an absent field is NULL): the key's old and new value, then the data.
  Enc& update = OldInt(second.u8('U').name("").name("CHILDREN"), "ID", 10);
  update.u8(0xFD).u8(9).u16(0).u32(10);
  Decimal(Int(update, "PARENT", 2), "V", 999999999999999999).u8(0xFF);
  second.u8('{');
  testsupport::WriteFile(in + "/" + kSecond, Blocks(second.b, 4));
}

// Where the child dies.
struct KillCase {
  const char* name;
  const char* kill;
  bool committed;                   // the target holds the files' rows
  std::vector<std::string> left;    // the inbound folder then
};
const KillCase kKills[] = {
    {"after the target's commit", "commit", true,
     {std::string(kFirst), std::string(kFirst) + ".applied", std::string(kSecond), std::string(kSecond) + ".applied"}},
    {"between the two disposals", "between", true,
     {std::string(kFirst) + ".done", std::string(kSecond), std::string(kSecond) + ".applied"}},
    {"before the target's commit", "marked", false,
     {std::string(kFirst), std::string(kFirst) + ".applied", std::string(kSecond), std::string(kSecond) + ".applied"}},
};

std::string g_inbound;
constexpr const char kKilledMark[] = "killed by the file hook";
[[noreturn]] void Die() {
  fprintf(stderr, "%s\n", kKilledMark);
  fflush(stderr);
  raise(SIGKILL);
  _exit(99);
}
// The second file's disposal: the first one's is done.
int KillAtSecondDisposal(platform::FileOp op, const std::string& path) {
  if ((op == platform::FileOp::Rename || op == platform::FileOp::Remove) && path == g_inbound + "/" + kSecond) Die();
  return 0;
}
// The sync of the folder that ends writing the second note: both files are noted, the commit comes next.
int KillOnceBothMarked(platform::FileOp op, const std::string& path) {
  if (op == platform::FileOp::Sync && path == g_inbound && cdctest::FilesWithSuffix(g_inbound, ".applied").size() == 2)
    Die();
  return 0;
}

class FileForeignKey : public e2etest::E2eRun {
 protected:
  // File (1, inbound "in", renamed after apply) -> Firebird (2, with the foreign key and the trigger).
  void LoadPair(const std::string& folder) {
    const std::vector<SuiteTable> tables = Tables();
    testsupport::SetSuiteFields(script_, tables);
    const std::string in = folder + "/in", target = folder + "/target.fdb";
    Load([=](testsupport::ScriptedConfiguration& cfg) {
      RegisterFile(cfg, 1, "FILES", "Inbound folder=" + in + "\nAfter apply=Rename\n");
      testsupport::RegisterFirebirdFile(2, target, "TGT", 1);
      testsupport::RegisterSuitePair(1, 1, 2, {.commit_count = 0}, tables);
    });
  }
  static void MakeCase(const std::string& folder) {
    ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
    ASSERT_NO_FATAL_FAILURE(WriteFiles(folder + "/in"));
    FbSession created(folder + "/target.fdb", 3, true);
    for (const char* ddl : {kParentsDdl, kChildrenDdl, kChildLogDdl, kChildTrigger}) created.Execute(ddl);
  }
  static std::vector<std::string> Left(const std::string& folder) { return cdctest::ListFolder(folder + "/in"); }
  // What the target holds when both files arrived, once.
  static void ExpectArrived(const std::string& folder) {
    FbSession tgt(folder + "/target.fdb", 3, false);
    EXPECT_EQ(tgt.QueryText("SELECT LIST(ID || ':' || NAME, ',') FROM (SELECT * FROM PARENTS ORDER BY ID)"),
              "1:one,2:zw\xC3\xB6lf \xD0\xB4\xD0\xB2\xD0\xB0");
    EXPECT_EQ(tgt.QueryText("SELECT LIST(ID || ':' || PARENT || ':' || V, ',') FROM CHILDREN"),
              "10:2:99999999999999.9999");
    EXPECT_EQ(tgt.QueryText("SELECT LIST(CHILD || ':' || PARENT, ',') FROM CHILD_LOG"), "10:2");
  }
  const std::vector<std::string> kDone = {std::string(kFirst) + ".done", std::string(kSecond) + ".done"};
};

// The child waits for the second file's parent; both files are committed as one batch and renamed ".done". The
// second run finds nothing to replay.
TEST_F(FileForeignKey, AChildWaitsForTheParentOfTheNextFile) {
  testsupport::TempDir dir;
  const std::string folder = dir.File("case");
  ASSERT_NO_FATAL_FAILURE(MakeCase(folder));
  LoadPair(folder);
  RunClean();
  ExpectArrived(folder);
  EXPECT_EQ(Left(folder), kDone);
  EXPECT_EQ(script_.table_totals[2].Inserts, 1);
  EXPECT_EQ(script_.table_totals[2].Updates, 1);
  EXPECT_EQ(script_.table_totals[1].Inserts, 2);
  for (int t : {1, 2}) EXPECT_EQ(script_.table_totals[t].Errors + script_.table_totals[t].Conflicts, 0) << t;

  RunClean();
  EXPECT_EQ(Applied(), 0);
  ExpectArrived(folder);
  EXPECT_EQ(Left(folder), kDone);
}

// Run by the parent only (through the environment); skipped in a normal test run.
TEST_F(FileForeignKey, DISABLED_ReplaysTheFolderUntilKilled) {
  const char* folder = getenv("YORV_FK_FOLDER");
  const char* kill = getenv("YORV_FK_KILL");
  if (!folder || !kill) GTEST_SKIP() << "run by the kill case as its child";
  LoadFBClient();
  g_inbound = std::string(folder) + "/in";
  const std::string how = kill;
  if (how == "commit")
    testsupport::ArmKillPoint("", std::string(folder) + "/target.fdb", {KillAt::kTargetCommit, 1});
  else if (how == "between")
    platform::SetFileFaultHook(&KillAtSecondDisposal);
  else
    platform::SetFileFaultHook(&KillOnceBothMarked);
  LoadPair(folder);
  Replicate();
  const int commits = testsupport::KillPointEvents(KillAt::kTargetCommit);
  testsupport::DisarmKillPoint();
  platform::SetFileFaultHook(nullptr);
  ADD_FAILURE() << "the run ended after " << commits << " target commits\n" << Errors();
}

TEST_F(FileForeignKey, AKillAtAnyStepLosesNothingAndAppliesNothingTwice) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0) << "cannot find this test program";
  testsupport::TempDir dir;
  int round = 0;
  for (const KillCase& kill : kKills) {
    SCOPED_TRACE(std::string("killed ") + kill.name);
    repl::ConfigFinal();
    const std::string folder = dir.File("case" + std::to_string(++round));
    ASSERT_NO_FATAL_FAILURE(MakeCase(folder));

    testsupport::ProcessOptions options;
    options.env = root->Environment();
    options.env["YORV_FK_FOLDER"] = folder;
    options.env["YORV_FK_KILL"] = kill.kill;
    options.timeout = std::chrono::seconds(120);
    testsupport::ProcessResult child = testsupport::RunProcess(
        {self, std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"}, options);
    ASSERT_FALSE(child.timed_out);
    ASSERT_EQ(child.signal, SIGKILL) << "exit " << child.exit_status << "\n" << child.out << child.err;
    EXPECT_NE(child.err.find(kill.committed && std::string(kill.kill) == "commit"
                                 ? testsupport::KilledMark({KillAt::kTargetCommit, 1})
                                 : kKilledMark),
              std::string::npos)
        << child.err;
    EXPECT_EQ(Left(folder), kill.left);
    {
      FbSession tgt(folder + "/target.fdb", 3, false);
      EXPECT_EQ(tgt.QueryText("SELECT COUNT(*) FROM PARENTS"), kill.committed ? "2" : "0");
    }

    // The next run, in this process, and one more that finds nothing to do.
    const repl::TStatistics before1 = script_.table_totals[1], before2 = script_.table_totals[2];
    LoadPair(folder);
    RunClean();
    ExpectArrived(folder);
    EXPECT_EQ(Left(folder), kDone);
    for (const auto& [t, before] : {std::pair{1, before1}, std::pair{2, before2}}) {
      EXPECT_EQ(script_.table_totals[t].Conflicts - before.Conflicts, 0) << t;
      EXPECT_EQ(script_.table_totals[t].Errors - before.Errors, 0) << t;
    }
    RunClean();
    EXPECT_EQ(Applied(), 0);
    ExpectArrived(folder);
    EXPECT_EQ(Left(folder), kDone);
  }
}

}  // namespace
