// A change file of an inbound folder applied by the target, and the server killed before it disposed of the
// file: the next run meets the file again over a target that holds its batch already. The file was written by
// the capture plug-in (one file per committed transaction), so its rows carry each change's own values, not the
// source's current ones: a row inserted and then updated in the same transaction comes again with its first
// values. The next run must leave the target as the source is, with nothing parked and no conflict counted,
// under every method.
//
// A real child process (this test program running the disabled child test) replays the folder and kills itself
// with SIGKILL right after the target's commit of the first file, before the file is disposed of; or right before
// that commit, once the server has noted beside the file that its batch goes to the commit (the target then holds
// nothing of it, and the next run must apply it).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drivers/fib/fb_client.h"
#include "platform/fileio.h"
#include "platform/replhost/replhost.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/support/fb_run.h"
#include "tests/support/firebird_root.h"
#include "tests/support/target_adapter.h"

namespace {

using namespace repl;
using platform::HostSession;
using platform::HostTransaction;
using platform::ReplHost;
using testsupport::FbSession;
using testsupport::KillAt;
using testsupport::SuitePair;
using testsupport::SuiteTable;

constexpr const char* kChildTest = "FileReplay.DISABLED_ReplaysTheFolderUntilKilled";

struct ReplayMethod {
  const char* name;
  SuitePair pair;
};
const ReplayMethod kMethods[] = {
    {"master-slave", {.method = CRS_MASTER_SLAVE}},
    {"priority, source lower", {.method = CRS_PRIORITY, .source_priority = 1, .target_priority = 2}},
    {"timestamp", {.method = CRS_TIMESTAMP}},
};
const ReplayMethod* FindMethod(const std::string& name) {
  for (const ReplayMethod& m : kMethods)
    if (name == m.name) return &m;
  return nullptr;
}

const char kItemsDdl[] =
    "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30) CHARACTER SET UTF8, "
    "AMOUNT NUMERIC(18,4), CHANGED TIMESTAMP)";
std::vector<SuiteTable> Tables() { return {{1, "ITEMS", kItemsDdl, {"ID"}, {"NAME", "AMOUNT", "CHANGED"}, "CHANGED", -1}}; }

std::string Id(int id) { return "ID = " + std::to_string(id); }

// Where the child dies: after the target's commit of the first file, or before it.
struct KillCase {
  const char* name;
  bool committed;
};
const KillCase kKills[] = {{"after the target's commit", true}, {"before the target's commit", false}};

// The child's inbound folder: the first sync of that folder after the note beside the first file was written
// (the last step of writing it) ends the process.
std::string g_inbound;
constexpr const char kMarkedMark[] = "killed after the note beside the file";
int KillOnceMarked(platform::FileOp op, const std::string& path) {
  if (op == platform::FileOp::Sync && path == g_inbound &&
      !cdctest::FilesWithSuffix(g_inbound, ".applied").empty()) {
    fprintf(stderr, "%s\n", kMarkedMark);
    fflush(stderr);
    raise(SIGKILL);
  }
  return 0;
}

// Rows both sides hold before the capture: the file moves one, deletes one and updates one.
const char* const kSeeded[] = {
    "INSERT INTO ITEMS VALUES (6, 'sechs', 60, TIMESTAMP '2024-01-01 00:00:00')",
    "INSERT INTO ITEMS VALUES (8, 'acht', 80, TIMESTAMP '2024-01-01 00:00:00')",
    "INSERT INTO ITEMS VALUES (9, 'neun', 90, TIMESTAMP '2024-01-01 00:00:00')",
};

// Two transactions, two files. The first holds a row inserted and updated, a key changed and the old key taken
// again by a new row, a row inserted and deleted, and changes of rows that were there before; the second
// updates a row of the first.
void RunWorkload(HostSession& session) {
  {
    HostTransaction tx(session);
    ASSERT_NE(tx.Plugin(), nullptr) << tx.StartResult().text;
    ASSERT_EQ(tx.Update("ITEMS", Id(6),
                        "UPDATE ITEMS SET ID = 16, AMOUNT = 61, CHANGED = TIMESTAMP '2024-01-01 00:00:08' WHERE ID = 6")
                  .code,
              0);
    ASSERT_EQ(tx.Delete("ITEMS", Id(8), "DELETE FROM ITEMS WHERE ID = 8").code, 0);
    ASSERT_EQ(tx.Update("ITEMS", Id(9), "UPDATE ITEMS SET NAME = 'NEUN', CHANGED = TIMESTAMP '2024-01-01 00:00:09' "
                                        "WHERE ID = 9")
                  .code,
              0);
    ASSERT_EQ(tx.Insert("ITEMS", Id(1), "INSERT INTO ITEMS VALUES (1, 'one', 10.5, TIMESTAMP '2024-01-01 00:00:01')")
                  .code,
              0);
    ASSERT_EQ(tx.Update("ITEMS", Id(1),
                        "UPDATE ITEMS SET NAME = 'uno \xE2\x82\xAC', AMOUNT = 12345678901234.5678, "
                        "CHANGED = TIMESTAMP '2024-01-01 00:00:02' WHERE ID = 1")
                  .code,
              0);
    ASSERT_EQ(tx.Insert("ITEMS", Id(2), "INSERT INTO ITEMS VALUES (2, 'two', 20, TIMESTAMP '2024-01-01 00:00:03')")
                  .code,
              0);
    ASSERT_EQ(tx.Update("ITEMS", Id(2), "UPDATE ITEMS SET ID = 3, CHANGED = TIMESTAMP '2024-01-01 00:00:04' WHERE ID = 2")
                  .code,
              0);
    ASSERT_EQ(tx.Insert("ITEMS", Id(2),
                        "INSERT INTO ITEMS VALUES (2, 'zwei \xC3\xA9', 22, TIMESTAMP '2024-01-01 00:00:05')")
                  .code,
              0);
    ASSERT_EQ(tx.Insert("ITEMS", Id(4), "INSERT INTO ITEMS VALUES (4, 'four', 40, TIMESTAMP '2024-01-01 00:00:06')")
                  .code,
              0);
    ASSERT_EQ(tx.Delete("ITEMS", Id(4), "DELETE FROM ITEMS WHERE ID = 4").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  {
    HostTransaction tx(session);
    ASSERT_EQ(tx.Update("ITEMS", Id(1),
                        "UPDATE ITEMS SET AMOUNT = -99999999999999.9999, CHANGED = TIMESTAMP '2024-01-01 00:00:07' "
                        "WHERE ID = 1")
                  .code,
              0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
}

class FileReplay : public e2etest::E2eRun {
 protected:
  // File (1, inbound = the plug-in's folder) -> Firebird (2) under the method.
  void LoadPair(const std::string& folder, const SuitePair& pair) {
    const std::vector<SuiteTable> tables = Tables();
    testsupport::SetSuiteFields(script_, tables);
    const std::string in = folder + "/in", target = folder + "/target.fdb";
    Load([=](testsupport::ScriptedConfiguration& cfg) {
      RegisterFile(cfg, 1, "FILES", "Inbound folder=" + in + "\nAfter apply=Delete\n");
      testsupport::RegisterFirebirdFile(2, target, "TGT", pair.target_priority);
      testsupport::RegisterSuitePair(1, 1, 2, pair, tables);
    });
  }
  std::string Files(const std::string& folder) {
    std::string text;
    for (const std::string& name : cdctest::ListFolder(folder + "/in")) {
      const size_t dot = name.rfind('.');
      text += (text.empty() ? "" : " ") + (dot == std::string::npos ? name : name.substr(dot));
    }
    return text;
  }
};

// Run by the parent only (through the environment); skipped in a normal test run.
// The case's source, whose workload the plug-in writes as two change files into the folder, and its target
// seeded as the source was before the workload.
void MakeSourceFilesAndTarget(const std::string& folder) {
  const std::string source = folder + "/source.fdb", target = folder + "/target.fdb";
  {
    ASSERT_NO_THROW(ReplHost::CreateDatabase(source));
    ReplHost host(cdctest::PluginPath(), cdctest::WriteConfig(folder, folder + "/in"));
    ASSERT_NE(host.Plugin(), nullptr) << host.StartResult().text;
    HostSession session(host, source);
    session.Execute(kItemsDdl);
    for (const char* sql : kSeeded) session.Execute(sql);
    ASSERT_NO_FATAL_FAILURE(RunWorkload(session));
  }
  {
    FbSession created(target, 3, true);
    created.Execute(kItemsDdl);
    for (const char* sql : kSeeded) created.Execute(sql);
  }
}

TEST_F(FileReplay, DISABLED_ReplaysTheFolderUntilKilled) {
  const char* folder = getenv("YORV_REPLAY_FOLDER");
  const char* method_name = getenv("YORV_REPLAY_METHOD");
  const char* committed = getenv("YORV_REPLAY_COMMITTED");
  if (!folder || !method_name || !committed) GTEST_SKIP() << "run by the replay case as its child";
  const ReplayMethod* method = FindMethod(method_name);
  ASSERT_NE(method, nullptr) << method_name;
  LoadFBClient();
  if (std::string(committed) == "1") {
    testsupport::ArmKillPoint("", std::string(folder) + "/target.fdb", {KillAt::kTargetCommit, 1});
  } else {
    g_inbound = std::string(folder) + "/in";
    platform::SetFileFaultHook(&KillOnceMarked);
  }
  LoadPair(folder, method->pair);
  Replicate();
  const int commits = testsupport::KillPointEvents(KillAt::kTargetCommit);
  testsupport::DisarmKillPoint();
  ADD_FAILURE() << "the run ended after " << commits << " target commits\n" << Errors();
}

TEST_F(FileReplay, AFileAppliedBeforeTheKillIsAbsorbedWhenItComesAgain) {
  const testsupport::FirebirdRoot* root = testsupport::UseFirebirdRootInProcess();
  if (!root) GTEST_SKIP() << "the Firebird client was bound without the private root";
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0) << "cannot find this test program";
  testsupport::TempDir dir;
  int round = 0;
  for (const KillCase& kill : kKills)
  for (const ReplayMethod& method : kMethods) {
    SCOPED_TRACE(std::string(method.name) + ", killed " + kill.name);
    repl::ConfigFinal();
    const std::string folder = dir.File("case" + std::to_string(++round));
    ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
    const std::string source = folder + "/source.fdb", target = folder + "/target.fdb";
    ASSERT_NO_FATAL_FAILURE(MakeSourceFilesAndTarget(folder));
    ASSERT_EQ(Files(folder), ".fbl .fbl");

    testsupport::ProcessOptions options;
    options.env = root->Environment();
    options.env["YORV_REPLAY_FOLDER"] = folder;
    options.env["YORV_REPLAY_METHOD"] = method.name;
    options.env["YORV_REPLAY_COMMITTED"] = kill.committed ? "1" : "0";
    options.timeout = std::chrono::seconds(120);
    testsupport::ProcessResult child = testsupport::RunProcess(
        {self, std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"}, options);
    ASSERT_FALSE(child.timed_out);
    ASSERT_EQ(child.signal, SIGKILL) << "exit " << child.exit_status << "\n" << child.out << child.err;
    EXPECT_NE(child.err.find(kill.committed ? testsupport::KilledMark({KillAt::kTargetCommit, 1}) : kMarkedMark),
              std::string::npos)
        << child.err;

    // The target holds the first file's batch, or nothing; the file is still in the folder.
    FbSession src(source, 3, false);
    FbSession tgt(target, 3, false);
    const char kNames[] = "SELECT LIST(ID || ':' || NAME, ',') FROM (SELECT * FROM ITEMS ORDER BY ID)";
    EXPECT_EQ(tgt.QueryText(kNames), kill.committed ? "1:uno \xE2\x82\xAC,2:zwei \xC3\xA9,3:two,9:NEUN,16:sechs"
                                                    : "6:sechs,8:acht,9:neun");
    EXPECT_EQ(cdctest::FilesWithSuffix(folder + "/in", ".fbl").size(), 2u);

    // The next run, in this process. The script's statistics add up over the methods' rounds.
    const repl::TStatistics before = script_.table_totals[1];
    LoadPair(folder, method.pair);
    RunClean();
    ExpectSameRows(Rows(src, "ITEMS", "ID"), Rows(tgt, "ITEMS", "ID"));
    EXPECT_EQ(tgt.QueryText("SELECT AMOUNT FROM ITEMS WHERE ID = 1"), "-99999999999999.9999");
    // Every file applied and gone, no conflict file beside them, nothing counted as a conflict or an error.
    EXPECT_EQ(Files(folder), "");
    EXPECT_EQ(script_.table_totals[1].Conflicts - before.Conflicts, 0);
    EXPECT_EQ(script_.table_totals[1].Errors - before.Errors, 0);

    // A further run finds nothing to do.
    RunClean();
    EXPECT_EQ(Applied(), 0);
    ExpectSameRows(Rows(src, "ITEMS", "ID"), Rows(tgt, "ITEMS", "ID"));
  }
}

// The target's commit of the first file lands, but its answer is lost (the client reports a network error): the
// run reports the failure and keeps the file with its note, so that the next run is the exact replay a kill
// after the commit gets: the target ends as the source, with no conflict counted under any method.
decltype(FBClientEntries::isc_commit_transaction) g_real_commit = nullptr;
int g_answers_to_lose = 0;
ISC_STATUS CommitWithItsAnswerLost(ISC_STATUS* status, isc_tr_handle* transaction) {
  const ISC_STATUS result = g_real_commit(status, transaction);
  if (result != 0 || g_answers_to_lose == 0) return result;
  --g_answers_to_lose;
  status[0] = isc_arg_gds;
  status[1] = isc_network_error;
  status[2] = isc_arg_end;
  return status[1];
}

TEST_F(FileReplay, ACommitWhoseAnswerWasLostIsAbsorbedWhenTheFileComesAgain) {
  LoadFBClient();
  testsupport::TempDir dir;
  int round = 0;
  for (const ReplayMethod& method : kMethods) {
    SCOPED_TRACE(method.name);
    repl::ConfigFinal();
    const std::string folder = dir.File("case" + std::to_string(++round));
    ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
    const std::string source = folder + "/source.fdb", target = folder + "/target.fdb";
    ASSERT_NO_FATAL_FAILURE(MakeSourceFilesAndTarget(folder));
    ASSERT_EQ(Files(folder), ".fbl .fbl");

    LoadPair(folder, method.pair);
    g_real_commit = FBClient().isc_commit_transaction;
    g_answers_to_lose = 1;
    MutableFBClient().isc_commit_transaction = &CommitWithItsAnswerLost;
    repl::ExitCode = 0;
    Replicate();
    MutableFBClient().isc_commit_transaction = g_real_commit;
    EXPECT_EQ(g_answers_to_lose, 0);
    EXPECT_EQ(repl::ExitCode, static_cast<uint32_t>(EXIT_RUN_FAILED)) << Errors();
    // The target holds the first file's batch; the file is still there with its note, the second waits.
    FbSession src(source, 3, false);
    FbSession tgt(target, 3, false);
    const char kNames[] = "SELECT LIST(ID || ':' || NAME, ',') FROM (SELECT * FROM ITEMS ORDER BY ID)";
    EXPECT_EQ(tgt.QueryText(kNames), "1:uno \xE2\x82\xAC,2:zwei \xC3\xA9,3:two,9:NEUN,16:sechs");
    EXPECT_EQ(Files(folder), ".fbl .applied .fbl");

    const repl::TStatistics before = script_.table_totals[1];
    repl::ExitCode = 0;
    LoadPair(folder, method.pair);
    RunClean();
    ExpectSameRows(Rows(src, "ITEMS", "ID"), Rows(tgt, "ITEMS", "ID"));
    EXPECT_EQ(tgt.QueryText("SELECT AMOUNT FROM ITEMS WHERE ID = 1"), "-99999999999999.9999");
    EXPECT_EQ(Files(folder), "");
    EXPECT_EQ(script_.table_totals[1].Conflicts - before.Conflicts, 0);
    EXPECT_EQ(script_.table_totals[1].Errors - before.Errors, 0);
  }
}

}  // namespace
