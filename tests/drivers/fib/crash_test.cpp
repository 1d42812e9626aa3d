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

#include <ibase.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/model.h"
#include "core/replicate.h"
#include "drivers/fib/fb_client.h"
#include "drivers/fib/fb_database.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/driver_registration.h"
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
constexpr const char* kKilledMark = "killed after target commit";

const char* const kTables[] = {
    "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), QTY INTEGER)",
    "CREATE TABLE PARTS (P1 INTEGER NOT NULL, P2 VARCHAR(10) NOT NULL, V INTEGER, PRIMARY KEY (P1, P2))",
};

// More changes than one batch holds, of every kind, so that the batch re-applied after the kill holds
// inserts, updates and deletes whatever commit point the kill comes at.
const char* const kWorkload[] = {
    "INSERT INTO ITEMS VALUES (1, 'one', 10)",
    "INSERT INTO ITEMS VALUES (2, 'two', 20)",
    "INSERT INTO PARTS VALUES (1, 'a', 100)",
    "INSERT INTO ITEMS VALUES (3, 'three', 30)",
    "UPDATE ITEMS SET QTY = 21 WHERE ID = 2",
    "DELETE FROM ITEMS WHERE ID = 1",
    "INSERT INTO PARTS VALUES (1, 'b', 200)",
    "UPDATE PARTS SET V = 101 WHERE P1 = 1 AND P2 = 'a'",
    "INSERT INTO ITEMS VALUES (4, 'four', 40)",
    "DELETE FROM PARTS WHERE P2 = 'b'",
    "UPDATE ITEMS SET NAME = 'THREE' WHERE ID = 3",
    "INSERT INTO ITEMS VALUES (5, 'five', 50)",
    "UPDATE ITEMS SET QTY = 41 WHERE ID = 4",
    "INSERT INTO PARTS VALUES (2, 'c', 300)",
    "DELETE FROM ITEMS WHERE ID = 5",
    "UPDATE PARTS SET V = 301 WHERE P1 = 2",
};

// Registers the pair Source -> Target with both tables. Master-slave conflict resolution is what makes a
// re-applied change converge: an insert that finds its row already there becomes an update with the source's
// current values, an update that finds no row becomes an insert, and a delete that finds no row is passed over.
// (Priority or timestamp resolution could refuse such a row and park it; master-slave always applies.)
void LoadPair(ConfigScript& script, const std::string& source, const std::string& target) {
  ConfigFinal();
  script.fields[kItems] = {{"NAME", "NAME"}, {"QTY", "QTY"}};
  script.fields[kParts] = {{"V", "V"}};
  script.load = [source, target](ScriptedConfiguration&) {
    RegisterDatabase(DB_FIREBIRD, 1, source, "SRC", 1, false, 0, "UTF8", "", "", "", "SYSDBA", "", "");
    RegisterDatabase(DB_FIREBIRD, 2, target, "TGT", 1, false, 0, "UTF8", "", "", "", "SYSDBA", "", "");
    RegisterPair(1, 1, 2, "SYSDBA", "", "", "SYSDBA", "", "", kCommitCount, false, CRS_MASTER_SLAVE, 1, 1, 2, 2, "", 2,
                 2, "", "P", false);
    RegisterRelation(1, 2, kItems, "", "ITEMS", "", "", "ITEMS", 'T', 0, -1, -1, ';');
    RegisterRelation(1, 2, kParts, "", "PARTS", "", "", "PARTS", 'T', 0, -1, -1, ';');
    REPLINFO* pair = FindPair(1, 2);
    pair->AddKeyPair(pair->InitKeyRegister(kItems), "ID", "ID");
    TRelation* parts = pair->InitKeyRegister(kParts);
    pair->AddKeyPair(parts, "P1", "P1");
    pair->AddKeyPair(parts, "P2", "P2");
  };
}

// Quiet run-time services of an in-process run: no mail, no status window.
void RecordNoMail(const char*, const char*, const char*) {}

class RunEnvironment {
 public:
  RunEnvironment() {
    UseScript(&script_);
    saved_ = Services();
    Services().MailError = &RecordNoMail;
    Services().StatusText = nullptr;
    ExitCode = 0;
    ExitFlag = 0;
    RunErrorFlag = 0;
  }
  ~RunEnvironment() {
    ConfigFinal();
    Services() = saved_;
    UseScript(nullptr);
    ExitCode = 0;
    RunErrorFlag = 0;
  }
  ConfigScript& Script() { return script_; }

 private:
  ConfigScript script_;
  ScopedCreator creator_{DB_FIREBIRD, &CreateScriptedConfiguration};
  RunServices saved_;
};

// ---- the child: the client's commit, wrapped to kill the process right after the target's commit ----

using AttachFn = decltype(&::isc_attach_database);
using StartFn = decltype(&::isc_start_transaction);
using CommitFn = decltype(&::isc_commit_transaction);

AttachFn g_attach = nullptr;
StartFn g_start = nullptr;
CommitFn g_commit = nullptr;
std::string g_target_path;
isc_db_handle g_target_db = 0;
std::set<isc_tr_handle> g_target_transactions;
int g_target_commits = 0;
int g_kill_at = 0;

ISC_STATUS AttachRecordingTarget(ISC_STATUS* status, short length, const ISC_SCHAR* name, isc_db_handle* db,
                                 short dpb_length, const ISC_SCHAR* dpb) {
  ISC_STATUS r = g_attach(status, length, name, db, dpb_length, dpb);
  if (r == 0 && name && g_target_path == name) g_target_db = *db;
  return r;
}

// Every caller of the run starts a transaction over one attachment: (count 1, handle, TPB length, TPB).
ISC_STATUS StartRecordingTarget(ISC_STATUS* status, isc_tr_handle* tr, short count, ...) {
  if (count != 1) {
    fprintf(stderr, "unexpected multi-database transaction\n");
    _exit(90);
  }
  va_list args;
  va_start(args, count);
  isc_db_handle* db = va_arg(args, isc_db_handle*);
  int tpb_length = va_arg(args, int);
  const ISC_SCHAR* tpb = va_arg(args, const ISC_SCHAR*);
  va_end(args);
  ISC_STATUS r = g_start(status, tr, 1, db, static_cast<short>(tpb_length), tpb);
  if (r == 0 && db && g_target_db && *db == g_target_db) g_target_transactions.insert(*tr);
  return r;
}

ISC_STATUS CommitThenKill(ISC_STATUS* status, isc_tr_handle* tr) {
  const isc_tr_handle handle = tr ? *tr : 0;
  ISC_STATUS r = g_commit(status, tr);
  if (r == 0 && g_target_transactions.erase(handle) && ++g_target_commits == g_kill_at) {
    fprintf(stderr, "%s %d\n", kKilledMark, g_target_commits);
    fflush(stderr);
    raise(SIGKILL);
  }
  return r;
}

// Run by the parent only (through the environment); skipped in a normal test run.
TEST(FbCrashChild, DISABLED_ReplicatesUntilKilled) {
  const char* source = getenv("YORV_CRASH_SOURCE");
  const char* target = getenv("YORV_CRASH_TARGET");
  const char* kill_at = getenv("YORV_CRASH_KILL_AT");
  if (!source || !target || !kill_at) GTEST_SKIP() << "run by the crash test as its child";
  RunEnvironment env;
  LoadFBClient();
  g_target_path = target;
  g_kill_at = atoi(kill_at);
  FBClientEntries& fb = MutableFBClient();
  g_attach = fb.isc_attach_database;
  g_start = fb.isc_start_transaction;
  g_commit = fb.isc_commit_transaction;
  fb.isc_attach_database = &AttachRecordingTarget;
  fb.isc_start_transaction = &StartRecordingTarget;
  fb.isc_commit_transaction = &CommitThenKill;
  LoadPair(env.Script(), source, target);
  ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
  Replicate();
  // Reaching this line means the run ended before the chosen commit: the parent reports it.
  fb.isc_attach_database = g_attach;
  fb.isc_start_transaction = g_start;
  fb.isc_commit_transaction = g_commit;
  ADD_FAILURE() << "the run ended after " << g_target_commits << " target commits";
}

// ---- the parent ----

class FbCrashTest : public ::testing::TestWithParam<int> {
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
  const int kill_at = GetParam();
  for (const char* sql : kWorkload) src_->Execute(sql);
  const int logged = Count(*src_, "SELECT COUNT(*) FROM REPL$LOG");
  ASSERT_EQ(logged, static_cast<int>(std::size(kWorkload)));

  ProcessResult child = RunChild(kill_at);
  Reattach();
  ASSERT_FALSE(child.timed_out);
  ASSERT_EQ(child.signal, SIGKILL) << "exit " << child.exit_status << "\n" << child.out << child.err;
  EXPECT_NE(child.err.find(std::string(kKilledMark) + " " + std::to_string(kill_at)), std::string::npos) << child.err;

  // The target got ahead of the source: it holds the killed batch, whose log rows are still in the source; the
  // source committed only the batches before it.
  const int left = Count(*src_, "SELECT COUNT(*) FROM REPL$LOG");
  EXPECT_GT(left, 0);
  if (kill_at > 1) {
    EXPECT_LT(left, logged);
  }
  EXPECT_GT(Count(*tgt_, "SELECT COUNT(*) FROM ITEMS") + Count(*tgt_, "SELECT COUNT(*) FROM PARTS"), 0);
  const std::string target_items = Rows(*tgt_, "ITEMS", "ID"), target_parts = Rows(*tgt_, "PARTS", "P1, P2");
  EXPECT_FALSE(target_items == Rows(*src_, "ITEMS", "ID") && target_parts == Rows(*src_, "PARTS", "P1, P2"))
      << "the kill came after the run had finished";

  // The next run, in this process, re-applies the rows of the killed batch over what the target has already.
  RunEnvironment env;
  LogCapture log;
  LoadPair(env.Script(), src_->Path(), tgt_->Path());
  ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
  EXPECT_EQ(Replicate(), 0) << log.All();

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
  EXPECT_EQ(Rows(*tgt_, "ITEMS", "ID"), Rows(*src_, "ITEMS", "ID"));
}

// The commit point after which the child is killed: the first, a middle one and a late one of the run.
INSTANTIATE_TEST_SUITE_P(CommitPoints, FbCrashTest, ::testing::Values(1, 3, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "AfterTargetCommit" + std::to_string(info.param);
                         });

}  // namespace
