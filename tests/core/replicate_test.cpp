// The replication run end to end over the recording database and the scripted configuration: connections, the
// source cycle with its commit points, conflicts, errors, foreign-key behaviours, statistics and priorities.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/conflict_policy.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/replicate.h"
#include "tests/support/recording_database.h"
#include "tests/support/run_environment.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

using namespace repl;
using namespace testsupport;

namespace {

constexpr int32_t kRel = 10;

// The least time between two statistics writes of a pair, for one test.
class ScopedStatisticsInterval {
 public:
  explicit ScopedStatisticsInterval(std::chrono::milliseconds interval) : old_(StatisticsInterval) {
    StatisticsInterval = interval;
  }
  ~ScopedStatisticsInterval() { StatisticsInterval = old_; }

 private:
  std::chrono::milliseconds old_;
};

class RunTest : public ::testing::Test {
 protected:
  // Databases SRC (1) and TGT (2), pair "P" (schema 1) with table S.T: key K, data field A.
  void Load(int commit_count, int32_t fk_behavior = -1, int pairs = 1) {
    script.fields[kRel] = {{"A", "A"}};
    script.load = [=](ScriptedConfiguration&) {
      RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "src.fdb", .Name = "SRC", .Priority = 1});
      RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 2, .ConnectionString = "tgt.fdb", .Name = "TGT", .Priority = 1});
      RegisterDatabase(
          {.Kind = DB_FIREBIRD, .Number = 3, .ConnectionString = "tgt2.fdb", .Name = "TGT2", .Priority = 1});
      for (int p = 0; p < pairs; ++p) {
        int32_t target = 2 + p;
        RegisterPair({.SchemaNo = 1,
                      .SourceDbNo = 1,
                      .TargetDbNo = target,
                      .Name = p == 0 ? "P" : "P2",
                      .SourceUser = "su",
                      .SourcePassword = "sp",
                      .TargetUser = "tu",
                      .TargetPassword = "tp",
                      .CommitCount = commit_count,
                      .UseDefaultMethod = false,
                      .ConflictMethod = CRS_PRIORITY});
        RegisterRelation({.SchemaNo = 1,
                          .TargetDbNo = target,
                          .Number = kRel,
                          .Schema = "S",
                          .Name = "T",
                          .TargetSchema = "S",
                          .TargetName = "T",
                          .FKBehavior = fk_behavior});
        REPLINFO* pair = FindPair(1, target);
        TRelation* r = pair->InitKeyRegister(kRel);
        pair->AddKeyPair(r, "K", "K");
      }
    };
    ASSERT_EQ(env_.Load("user", "pw"), 0);
    src = dynamic_cast<RecordingDatabase*>(FindDatabase(1));
    tgt = dynamic_cast<RecordingDatabase*>(FindDatabase(2));
    ASSERT_TRUE(src && tgt);
  }

  void AddRows(int n, char op = 'I') {
    for (int i = 1; i <= n; ++i) {
      uint64_t seq = src->Log.size() + 1;
      src->Log.push_back(LogEntry{seq, op, kRel, {std::to_string(seq)}, {"a" + std::to_string(seq)}, 0});
    }
  }

  // Sizes of the target's batches, from the commit rows it received.
  std::vector<size_t> Batches() const { return batches_; }
  void TrackBatches() {
    batches_.clear();
    tgt->OnEat = [this](TLogRow& row) {
      if (row.Type == ROW_COMMIT_POINT || row.Type == ROW_FINAL_COMMIT) batches_.push_back(tgt->Pending.size());
    };
  }

  // The error mails so far.
  const std::vector<MailCall>& Mails() const { return env_.Mails(); }

  RunEnvironment env_{RunEnvironment::Status::kRecorded};
  ConfigScript& script = env_.Script();
  ScopedCreator db_creator_{DB_FIREBIRD, &CreateRecordingDatabase};
  LogCapture& log = env_.Log();
  RecordingDatabase* src = nullptr;
  RecordingDatabase* tgt = nullptr;

 private:
  std::vector<size_t> batches_;
};

struct BatchCase {
  int commit_count;
  int rows;
  std::vector<size_t> batches;
  int commit_points;
};

TEST_F(RunTest, CommitPointsCutTheRowsIntoBatchesOfCommitCount) {
  ScopedStatisticsInterval every_commit_point(std::chrono::milliseconds(0));
  const BatchCase cases[] = {
      {3, 7, {3, 3, 1}, 2}, {0, 7, {7}, 0}, {-1, 2, {2}, 0}, {7, 7, {7}, 0}, {1, 3, {1, 1, 1}, 2}, {3, 6, {3, 3}, 1},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE("commit count " + std::to_string(c.commit_count) + ", rows " + std::to_string(c.rows));
    ConfigFinal();
    script = ConfigScript();
    Load(c.commit_count);
    TrackBatches();
    AddRows(c.rows);
    log.Clear();
    EXPECT_EQ(Replicate(), 0);
    EXPECT_EQ(Batches(), c.batches);
    EXPECT_EQ(log.Count("Commit Point reached"), c.commit_points);
    EXPECT_EQ(tgt->Committed.size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(tgt->Committed.front(), "Insert into S.T 1 {a1}");
    EXPECT_TRUE(src->Log.empty());
    // The source commits retaining at commit points and for good at the end.
    EXPECT_EQ(src->CallsStarting("Commit retaining").size(), static_cast<size_t>(c.commit_points));
    EXPECT_EQ(src->CallsStarting("Commit").size(), static_cast<size_t>(c.commit_points + 1));
    EXPECT_EQ(RunTotals().Inserts, c.rows);
    EXPECT_EQ(script.table_totals[kRel].Inserts, c.rows);
    EXPECT_EQ(script.stats_updates, static_cast<int>(c.batches.size()));
    EXPECT_EQ(ExitCode.load(), 0u);
  }
}

TEST_F(RunTest, AnEmptyPairCommitsTheSourceDirectly) {
  Load(3);
  EXPECT_EQ(Replicate(), 0);
  EXPECT_TRUE(tgt->CallsStarting("EatThis").empty());
  EXPECT_EQ(src->CallsStarting("Commit"), std::vector<std::string>{"Commit"});
  EXPECT_EQ(script.stats_updates, 0);
}

TEST_F(RunTest, AConflictIsParkedAndThePairGoesOn) {
  Load(0);
  AddRows(4);
  tgt->FaultAt[2] = Fault{Fault::CONFLICT, CONFLICT_UPDATE_NEWER, "newer row in target"};
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(tgt->Committed,
            (std::vector<std::string>{"Insert into S.T 1 {a1}", "Insert into S.T 3 {a3}", "Insert into S.T 4 {a4}"}));
  ASSERT_EQ(src->Manual.size(), 1u);
  EXPECT_EQ(src->Manual[0].seq, 2u);
  EXPECT_EQ(src->Manual[0].code, 1u);
  EXPECT_EQ(src->Manual[0].text, "newer row in target");
  EXPECT_EQ(src->Manual[0].force, 1);
  EXPECT_TRUE(src->Log.empty());
  EXPECT_EQ(RunTotals().Conflicts, 1);
  EXPECT_EQ(RunTotals().Errors, 0);
  EXPECT_EQ(RunTotals().Inserts, 3);
  EXPECT_EQ(script.table_totals[kRel].Conflicts, 1);
  EXPECT_EQ(ExitCode.load(), 0u);
  ASSERT_EQ(Mails().size(), 1u);
  EXPECT_EQ(Mails()[0].subject,
            "Conflict happen during execution of schema P (SRC -> TGT) and waits for manual resolution.\n");
  EXPECT_EQ(Mails()[0].second, "Insert into S.T 2");
  EXPECT_EQ(Mails()[0].message, "newer row in target");
}

struct ErrorCase {
  int commit_count;
  std::vector<std::string> committed;  // on the target
  std::vector<uint64_t> left_in_log;
  int committed_inserts;
};

TEST_F(RunTest, AnErrorStopsThePairAndRollsTheOpenBatchBack) {
  const ErrorCase cases[] = {
      {0, {}, {1, 2, 3, 4, 5}, 0},
      {2, {"Insert into S.T 1 {a1}", "Insert into S.T 2 {a2}"}, {3, 4, 5}, 2},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE("commit count " + std::to_string(c.commit_count));
    ConfigFinal();
    script = ConfigScript();
    env_.ClearMails();
    ExitCode = 0;
    Load(c.commit_count);
    AddRows(5);
    tgt->FaultAt[3] = Fault{Fault::ERROR, 0, "target refused"};
    EXPECT_EQ(Replicate(), 0);
    EXPECT_EQ(tgt->Committed, c.committed);
    EXPECT_TRUE(tgt->Pending.empty());
    EXPECT_EQ(src->LogSeqs(), c.left_in_log);
    // Rows after the failed one are never applied; the final commit became a rollback on both sides.
    EXPECT_TRUE(tgt->CallsStarting("EatThis Insert into S.T 4").empty());
    EXPECT_EQ(tgt->CallsStarting("EatThis Rollback").size(), 1u);
    EXPECT_EQ(src->CallsStarting("Rollback").size(), 1u);
    REPLINFO* pair = FindPair(1, 2);
    EXPECT_EQ(pair->Committed.Inserts, c.committed_inserts);
    EXPECT_EQ(pair->Committed.Errors, 1);
    EXPECT_EQ(RunTotals().Errors, 1);
    EXPECT_EQ(RunTotals().Inserts, c.committed_inserts);
    EXPECT_EQ(script.table_totals[kRel].Inserts, c.committed_inserts);
    EXPECT_EQ(script.table_totals[kRel].Errors, 1);
    EXPECT_EQ(script.error_notifies, 1);
    EXPECT_EQ(ExitCode.load(), 1u);
    ASSERT_EQ(Mails().size(), 1u);
    EXPECT_EQ(Mails()[0].subject, "Error (id \"Scripted\") happen during execution of schema P (SRC -> TGT)");
    EXPECT_EQ(Mails()[0].second, "Insert into S.T 3");
    EXPECT_EQ(Mails()[0].message, "target refused");
  }
}

struct FKCase {
  int32_t behavior;  // as registered (-1: the configuration's default, set to 1 here)
  uint32_t result_code;
  int inserts, conflicts, errors;
  std::string log_line;
};

TEST_F(RunTest, ForeignKeyViolationsFollowTheTablesBehaviour) {
  const FKCase cases[] = {
      {FK_ERROR, 0, 0, 0, 1, "Foreign key FK_PARENT violation"},
      {FK_CONFLICT, 8, 2, 1, 0, "FK_PARENT"},
      {-1, 8, 2, 1, 0, "FK_PARENT"},
      {FK_IGNORE, 0, 3, 0, 0, "Foreign key FK_PARENT violation. Ignored"},
  };
  for (const FKCase& c : cases) {
    SCOPED_TRACE("behaviour " + std::to_string(c.behavior));
    ConfigFinal();
    script = ConfigScript();
    ExitCode = 0;
    DefaultFKBehavior = FK_CONFLICT;
    Load(0, c.behavior);
    DefaultFKBehavior = 0;
    AddRows(3);
    tgt->FaultAt[2] = Fault{Fault::FK, 0, "parent missing", "FK_PARENT"};
    log.Clear();
    Replicate();
    EXPECT_EQ(RunTotals().Inserts, c.inserts);
    EXPECT_EQ(RunTotals().Conflicts, c.conflicts);
    EXPECT_EQ(RunTotals().Errors, c.errors);
    EXPECT_TRUE(log.Contains(c.log_line)) << log.All();
    if (c.conflicts) {
      ASSERT_EQ(src->Manual.size(), 1u);
      EXPECT_EQ(src->Manual[0].code, c.result_code);
      EXPECT_EQ(src->Manual[0].text, "FK_PARENT");
    }
    if (c.errors) {
      EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{1, 2, 3}));
      EXPECT_TRUE(log.Contains("Error (id \"FKV\") happen during execution of schema P"));
      EXPECT_TRUE(log.Contains("parent missing"));
    }
  }
}

// Rows the target's foreign key refuses for good (children whose parent the target never gets), between rows that
// land: each is tried when it comes, once more when the batch ends (rows landed after it), and once as it is
// parked, however many rows wait beside it and however many commit points pass meanwhile; a row refused again
// with nothing landed since is not tried again, and the rows of a pass that landed nothing are parked at once.
TEST_F(RunTest, RowsRefusedForGoodAreTriedThriceEachHoweverManyWait) {
  for (int commit_count : {0, 5}) {
    SCOPED_TRACE("commit count " + std::to_string(commit_count));
    ConfigFinal();
    script = ConfigScript();
    ExitCode = 0;
    Load(commit_count, FK_CONFLICT);
    AddRows(60);
    for (uint64_t seq = 1; seq <= 60; ++seq)
      if (seq % 3 != 0) tgt->FaultAt[seq] = Fault{Fault::FK, 0, "parent missing", "FK_PARENT"};
    size_t tries = 0;
    tgt->OnEat = [&tries](TLogRow& row) {
      if (row.Type == ROW_INSERT && row.SeqNo % 3 != 0) ++tries;
    };
    log.Clear();
    EXPECT_EQ(Replicate(), 0);
    EXPECT_EQ(RunTotals().Inserts, 20);
    EXPECT_EQ(RunTotals().Conflicts, 40);
    EXPECT_EQ(src->Manual.size(), 40u);
    EXPECT_EQ(tries, 120u);
    EXPECT_TRUE(src->LogSeqs().empty());
  }
}

TEST_F(RunTest, AFailedConnectSkipsThePair) {
  Load(0);
  AddRows(2);
  src->FailConnect = true;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode.load(), 1u);
  EXPECT_TRUE(tgt->CallsStarting("EatThis").empty());
  EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{1, 2}));
  // The target that did connect is detached at the end of the run.
  EXPECT_EQ(tgt->CallsStarting("Detach").size(), 1u);
  EXPECT_FALSE(tgt->Connected());
}

TEST_F(RunTest, ConsecutivePairsShareTheirSourceConnection) {
  Load(0, -1, 2);
  AddRows(1);
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(src->MaxUseCount, 2);
  EXPECT_EQ(src->CallsStarting("Attach").size(), 1u);
  EXPECT_EQ(src->CallsStarting("Detach").size(), 1u);
  EXPECT_EQ(src->UseCount, 0);
  // The first pair's release came after the second pair connected, then the forced disconnect at the end.
  std::vector<std::string> connections;
  for (const std::string& c : src->Calls)
    if (c.rfind("Connect", 0) == 0 || c.rfind("Disconnect", 0) == 0 || c == "Attach" || c == "Detach")
      connections.push_back(c);
  EXPECT_EQ(connections, (std::vector<std::string>{"Connect su/", "Attach", "Connect su/", "Disconnect",
                                                   "Disconnect force", "Detach"}));
}

TEST_F(RunTest, ASharedSourceThatFailsSkipsBothPairs) {
  Load(0, -1, 2);
  AddRows(1);
  src->FailConnect = true;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode.load(), 1u);
  EXPECT_TRUE(tgt->CallsStarting("EatThis").empty());
  EXPECT_TRUE(dynamic_cast<RecordingDatabase*>(FindDatabase(3))->CallsStarting("EatThis").empty());
}

TEST_F(RunTest, TheStopFlagEndsThePairBetweenTwoRows) {
  Load(0);
  AddRows(5);
  tgt->OnEat = [this](TLogRow& row) {
    if (row.SeqNo == 2) ExitFlag = 1;
  };
  EXPECT_EQ(Replicate(), 0);
  // The rows applied so far are committed; the rest stay in the log for the next run.
  EXPECT_EQ(tgt->Committed.size(), 2u);
  EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{3, 4, 5}));
}

TEST_F(RunTest, AConflictThatCannotBeParkedStaysInTheLogAndStopsThePair) {
  Load(0);
  AddRows(4);
  tgt->FaultAt[2] = Fault{Fault::CONFLICT, CONFLICT_INSERT_NEWER, "newer"};
  src->FailMoveLogRow = true;
  Replicate();
  EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(src->Manual.empty());
  EXPECT_TRUE(tgt->Committed.empty());
  // The error is counted once: by the report, not again as a batch error.
  EXPECT_EQ(RunTotals().Errors, 1);
  EXPECT_EQ(RunTotals().Conflicts, 0);
  EXPECT_EQ(FindPair(1, 2)->Committed.Errors, 1);
  EXPECT_EQ(ExitCode.load(), 1u);
}

TEST_F(RunTest, AFailedTargetCommitRollsTheSourceBack) {
  Load(0);
  AddRows(2);
  tgt->FailTargetCommit = true;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_TRUE(tgt->Committed.empty());
  EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(src->CallsStarting("Rollback").size(), 1u);
  EXPECT_EQ(RunTotals().Inserts, 0);
  EXPECT_EQ(script.table_totals[kRel].Inserts, 0);
  // Reported as an error of the pair, not as a run that succeeded.
  EXPECT_TRUE(log.Contains("Error (id \"ProcessRow-TC\") happen during execution of schema P (SRC -> TGT)"))
      << log.All();
  EXPECT_TRUE(log.Contains("Commit failed in target database TGT, the batch will be repeated next time"));
  EXPECT_EQ(RunTotals().Errors, 1);
  EXPECT_EQ(ExitCode.load(), 1u);
}

TEST_F(RunTest, AnErrorWhileFetchingIsReportedAndRolledBack) {
  Load(0);
  AddRows(3);
  src->FailFetchAt = 2;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_TRUE(tgt->Committed.empty());
  EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(RunTotals().Errors, 1);
  EXPECT_TRUE(log.Contains("Error (id \"Recording::Fetch\") happen during execution of schema P (SRC -> TGT)"));
  EXPECT_EQ(ExitCode.load(), 1u);
}

// A row whose source row is gone (deleted later in the log, or moved on to another key) applies nothing that
// would run ahead of the later log rows of that key: an insert, and an update that keeps its key, are dropped
// with the warning; an update that changed its key moves the target's row to the new key alone, where the later
// rows of that key find it.
TEST_F(RunTest, ARowWhoseSourceRowIsGoneIsDroppedOrMovesItsKeyAlone) {
  Load(0);
  src->Log = {LogEntry{1, 'I', kRel, {"1"}, {"a1"}, 0}, LogEntry{2, 'U', kRel, {"2"}, {"b"}, 0},
              LogEntry{3, 'U', kRel, {"4"}, {"c"}, 0}, LogEntry{4, 'U', kRel, {"5"}, {"e"}, 0}};
  src->OldKeys[3] = {"3"};  // its key changed from 3 to 4
  src->MissingSourceRows = {1, 2, 3};
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(tgt->Committed, (std::vector<std::string>{"Update S.T 3 {<?>} keys only", "Update S.T 5 {e}"}));
  EXPECT_TRUE(src->Log.empty());
  EXPECT_TRUE(
      log.Contains("Warning: Insert into S.T 1 failed because record not found in source table. Operation ignored"));
  EXPECT_TRUE(
      log.Contains("Warning: Update S.T 2 failed because record not found in source table. Operation ignored"));
  EXPECT_TRUE(log.Contains("Update S.T 3 found no current row in the source table: its key alone is moved"))
      << log.All();
  EXPECT_EQ(RunTotals().Deletes, 0);
  EXPECT_EQ(RunTotals().Updates, 2);
  EXPECT_EQ(RunTotals().Inserts, 0);
  EXPECT_EQ(script.table_totals[kRel].Updates, 2);
  EXPECT_EQ(ExitCode.load(), 0u);
}

TEST_F(RunTest, ChangedSequencesAreSynchronisedAndUnchangedOnesAreNot) {
  Load(0);
  RegisterSequence(1, 2, "S", "G", "S", "G");
  src->SequenceValues["G"] = 5;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(tgt->Committed, std::vector<std::string>{"Synchronize S.G 5"});
  // The same value again: no row, and the transaction is committed directly.
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(tgt->Committed.size(), 1u);
  src->SequenceValues["G"] = 6;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(tgt->Committed.back(), "Synchronize S.G 6");
}

TEST_F(RunTest, DisabledPairsGiveBannersAndZeroTotals) {
  Load(0);
  AddRows(2);
  FindPair(1, 2)->Disabled = true;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_TRUE(log.Contains("******************* Start Replication ********************"));
  EXPECT_TRUE(log.Contains("***************** Replication Finished *******************"));
  EXPECT_TRUE(log.Contains("Inserts  :        0"));
  EXPECT_TRUE(src->Calls.empty());
}

TEST_F(RunTest, ARunErrorFlagStopsFurtherPairs) {
  Load(0, -1, 2);
  AddRows(1);
  src->Log[0].relation = 99;  // no such relation: the look-up sets RunErrorFlag
  EXPECT_EQ(Replicate(), 1);
  EXPECT_TRUE(log.Contains("Unable to find relation 99 (1 2)"));
  EXPECT_TRUE(dynamic_cast<RecordingDatabase*>(FindDatabase(3))->Calls.empty());
  EXPECT_TRUE(log.Contains("Bad Error encountered - must think it over..."));
}

TEST_F(RunTest, APercentSignInADescriptionIsLoggedUnchanged) {
  Load(0);
  src->Log.push_back(LogEntry{1, 'I', kRel, {"50%s%d"}, {"x"}, 0});
  tgt->FaultAt[1] = Fault{Fault::ERROR, 0, "100% wrong %s"};
  Replicate();
  EXPECT_TRUE(log.Contains("Insert into S.T 50%s%d"));
  EXPECT_TRUE(log.Contains("100% wrong %s"));
}

struct PriorityCase {
  int32_t method;
  int32_t force;
  uint32_t source_priority, target_priority;
  bool throws;
  bool result;
  bool auto_resolve;
};

TEST_F(RunTest, ConflictPriorityAndAutomaticResolution) {
  const PriorityCase cases[] = {
      {CRS_PRIORITY, 0, 1, 2, true, false, true},     {CRS_PRIORITY, 0, 2, 1, false, true, true},
      {CRS_PRIORITY, 0, 2, 2, false, true, true},     {CRS_PRIORITY, 1, 1, 2, false, true, true},
      {CRS_TIMESTAMP, 0, 1, 2, false, false, false},  {CRS_TIMESTAMP, 2, 1, 2, false, true, true},
      {CRS_MASTER_SLAVE, 0, 1, 2, false, true, true},
  };
  Load(0);
  REPLINFO* pair = FindPair(1, 2);
  TRelation* relation = pair->FindRelation(kRel);
  for (const PriorityCase& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + " force " + std::to_string(c.force));
    relation->ConflictMethod = c.method;
    src->Priority = c.source_priority;
    tgt->Priority = c.target_priority;
    TLogRowPtr row = NewLogRow(relation, ROW_UPDATE);
    row->ForceCount = c.force;
    EXPECT_EQ(AutoResolveAllowed(*pair, *row), c.auto_resolve);
    if (c.throws) {
      try {
        CheckConflictPriority(*pair, *row);
        ADD_FAILURE() << "no conflict";
      } catch (const ReplConflict& e) {
        EXPECT_EQ(e.Code(), CONFLICT_TARGET_PRIORITY);
        EXPECT_STREQ(e.Message(), "Failed: Target database priority is too low");
      }
    } else {
      EXPECT_EQ(CheckConflictPriority(*pair, *row), c.result);
    }
  }
}

// A target that raises at the final commit (a change file that cannot be written): the source's batch, log-row
// deletions included, is rolled back at once, so that a later pair on the same source (which goes on with an
// open transaction) cannot commit those deletions. The rows come again in the next run.
TEST_F(RunTest, AFinalCommitTheTargetRefusesLeavesTheRowsInTheLog) {
  Load(0, -1, 2);
  AddRows(2);
  for (LogEntry& e : src->Log) e.target = 2;  // the second pair has no rows
  tgt->ThrowAtTargetCommit = 1;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(tgt->Committed.empty());
  EXPECT_EQ(ExitCode.load(), 1u);
  ASSERT_EQ(Mails().size(), 1u);
  EXPECT_EQ(Mails()[0].subject, "Error (id \"Scripted\") happen during execution of schema P (SRC -> TGT)");
  EXPECT_EQ(RunTotals().Inserts, 0);
  EXPECT_EQ(RunTotals().Errors, 1);
  EXPECT_EQ(script.table_totals[kRel].Inserts, 0);
  // The second pair started a transaction of its own.
  EXPECT_TRUE(src->CallsStarting("StartTransaction (still open)").empty());

  ExitCode = 0;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(tgt->Committed, (std::vector<std::string>{"Insert into S.T 1 {a1}", "Insert into S.T 2 {a2}"}));
  EXPECT_TRUE(src->Log.empty());
  EXPECT_EQ(script.table_totals[kRel].Inserts, 2);
  EXPECT_EQ(ExitCode.load(), 0u);
}

struct RollbackCase {
  const char* name;
  int target_commit_fails, target_commit_raises, source_commit_fails;  // which commit (0: none)
  uint64_t failing_row;                                                // a row the target refuses (0: none)
};

// However a batch ends up rolled back, the sequence value it carried is sent again by the next run.
TEST_F(RunTest, ASequenceValueOfARolledBackBatchIsSentAgain) {
  const RollbackCase cases[] = {
      {"a row fails", 0, 0, 0, 1},
      {"the target's commit fails", 1, 0, 0, 0},
      {"the target's commit raises", 0, 1, 0, 0},
      {"the source's commit fails", 0, 0, 1, 0},
  };
  for (const RollbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFinal();
    script = ConfigScript();
    Load(0);
    RegisterSequence(1, 2, "S", "G", "S", "G");
    src->SequenceValues["G"] = 12;
    AddRows(1);
    tgt->FailTargetCommitAt = c.target_commit_fails;
    tgt->ThrowAtTargetCommit = c.target_commit_raises;
    src->FailSourceCommitAt = c.source_commit_fails;
    if (c.failing_row) tgt->FaultAt[c.failing_row] = Fault{Fault::ERROR, 0, "target refused"};
    Replicate();
    EXPECT_EQ(src->LogSeqs(), std::vector<uint64_t>{1});
    tgt->FaultAt.clear();
    tgt->Calls.clear();
    Replicate();
    EXPECT_EQ(tgt->CallsStarting("EatThis Synchronize S.G 12").size(), 1u);
    EXPECT_EQ(tgt->Committed.back(), "Insert into S.T 1 {a1}");
    EXPECT_TRUE(src->Log.empty());
    // Synchronised now: a third run sends nothing.
    tgt->Calls.clear();
    EXPECT_EQ(Replicate(), 0);
    EXPECT_TRUE(tgt->CallsStarting("EatThis").empty());
  }
}

// A commit point rolled back (the target's commit failed, or the source's) ends the pair: the source's cursor may
// survive the rollback, and a later commit's range delete would take the rolled-back rows with it. Everything
// comes again in the next run, and the table statistics count each row exactly once, on the run that kept it.
TEST_F(RunTest, APairEndsWhenACommitPointIsRolledBack) {
  const RollbackCase cases[] = {
      {"the target's commit fails", 1, 0, 0, 0},
      {"the target's commit raises", 0, 1, 0, 0},
      {"the source's commit fails", 0, 0, 1, 0},
  };
  for (const RollbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFinal();
    script = ConfigScript();
    Load(2);
    AddRows(5);
    tgt->FailTargetCommitAt = c.target_commit_fails;
    tgt->ThrowAtTargetCommit = c.target_commit_raises;
    src->FailSourceCommitAt = c.source_commit_fails;
    log.Clear();
    ExitCode = 0;
    Replicate();
    EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    // The target committed what the source could not: the run failed, and says so in its exit status.
    if (c.source_commit_fails) {
      EXPECT_EQ(ExitCode.load(), static_cast<uint32_t>(EXIT_RUN_FAILED));
    }
    EXPECT_TRUE(tgt->CallsStarting("EatThis Insert into S.T 3").empty());
    EXPECT_FALSE(log.Contains("Cursor"));
    EXPECT_EQ(RunTotals().Inserts, 0);
    EXPECT_EQ(FindPair(1, 2)->Committed.Inserts, 0);
    EXPECT_EQ(script.table_totals[kRel].Inserts, 0);

    ExitCode = 0;
    EXPECT_EQ(Replicate(), 0);
    EXPECT_TRUE(src->Log.empty());
    EXPECT_EQ(RunTotals().Inserts, 5);
    EXPECT_EQ(script.table_totals[kRel].Inserts, 5);
    EXPECT_EQ(ExitCode.load(), 0u);
  }
}

// The target received the row; only its log row could not be marked: the row counts as applied, and the failed
// acknowledgement as one error.
TEST_F(RunTest, ARowWhoseAcknowledgementFailsIsCountedAsApplied) {
  Load(0);
  AddRows(3);
  src->FailDeleteLogRowAt = 2;
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(tgt->Committed.size(), 3u);
  EXPECT_EQ(RunTotals().Inserts, 3);
  EXPECT_EQ(RunTotals().Errors, 1);
  EXPECT_EQ(FindPair(1, 2)->Committed.Inserts, 3);
  EXPECT_EQ(script.table_totals[kRel].Inserts, 3);
  EXPECT_EQ(script.table_totals[kRel].Errors, 1);
  EXPECT_EQ(ExitCode.load(), 1u);
  EXPECT_TRUE(log.Contains("Error (id \"Recording::Delete\") happen during execution of schema P (SRC -> TGT)"));
}

// Counts that the configuration database refused to take are kept, and reach it with the next commit, also
// when that commit comes in a later run.
TEST_F(RunTest, CountsOfAFailedStatisticsWriteReachTheTableLater) {
  Load(0);
  AddRows(2);
  script.stats_fail = true;
  Replicate();
  EXPECT_EQ(script.table_totals[kRel].Inserts, 0);
  EXPECT_TRUE(log.Contains("scripted statistics failure"));
  script.stats_fail = false;
  src->Log.push_back(LogEntry{3, 'U', kRel, {"1"}, {"b"}, 0});
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(script.table_totals[kRel].Inserts, 2);
  EXPECT_EQ(script.table_totals[kRel].Updates, 1);

  // Refused again in the last run before the configuration is unloaded: the unload saves them.
  script.stats_fail = true;
  src->Log.push_back(LogEntry{4, 'D', kRel, {"1"}, {}, 0});
  Replicate();
  EXPECT_EQ(script.table_totals[kRel].Deletes, 0);
  script.stats_fail = false;
  ConfigFinal();
  EXPECT_EQ(script.table_totals[kRel].Deletes, 1);
  EXPECT_EQ(script.table_totals[kRel].Inserts, 2);
  EXPECT_EQ(script.table_totals[kRel].Updates, 1);
}

// The statistics write is a synced commit of its own in the configuration database. Within the interval a pair
// writes at its first commit point and at its final commit only; the table counts every row the target kept all
// the same, also when the pair ends in an error after commit points that did not write, and each run of a pair
// writes again at its first commit point.
TEST_F(RunTest, WithinTheStatisticsIntervalOnlyTheFirstAndTheLastCommitWrite) {
  ScopedStatisticsInterval an_hour(std::chrono::hours(1));
  Load(2);
  AddRows(7);
  std::vector<int> counted;  // the table's inserts in the configuration when each commit row reaches the target
  tgt->OnEat = [&](TLogRow& row) {
    if (row.Type == ROW_COMMIT_POINT || row.Type == ROW_FINAL_COMMIT || row.Type == ROW_ROLLBACK)
      counted.push_back(script.table_totals[kRel].Inserts);
  };
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(counted, (std::vector<int>{0, 2, 2, 2}));
  EXPECT_EQ(script.stats_updates, 2);
  EXPECT_EQ(script.table_totals[kRel].Inserts, 7);

  // The next run: two commit points, then the fetch fails and the open batch is rolled back.
  counted.clear();
  for (uint64_t seq = 8; seq <= 13; ++seq)
    src->Log.push_back(LogEntry{seq, 'I', kRel, {std::to_string(seq)}, {"a"}, 0});
  src->FailFetchAt = 13;
  const size_t kept_before = tgt->Committed.size();
  Replicate();
  EXPECT_EQ(counted, (std::vector<int>{7, 9, 9}));
  EXPECT_EQ(tgt->Committed.size() - kept_before, 4u);
  EXPECT_EQ(src->LogSeqs(), (std::vector<uint64_t>{12, 13}));
  EXPECT_EQ(script.table_totals[kRel].Inserts, 11);
  EXPECT_EQ(script.stats_updates, 4);
}

// With no interval every commit point writes.
TEST_F(RunTest, WithoutAStatisticsIntervalEveryCommitPointWrites) {
  ScopedStatisticsInterval none(std::chrono::milliseconds(0));
  Load(2);
  AddRows(7);
  std::vector<int> counted;
  tgt->OnEat = [&](TLogRow& row) {
    if (row.Type == ROW_COMMIT_POINT || row.Type == ROW_FINAL_COMMIT) counted.push_back(script.table_totals[kRel].Inserts);
  };
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(counted, (std::vector<int>{0, 2, 4, 6}));
  EXPECT_EQ(script.stats_updates, 4);
  EXPECT_EQ(script.table_totals[kRel].Inserts, 7);
}

}  // namespace
