// Capture by the plug-in, end to end: the stand-in host runs a workload on an embedded Firebird source with the
// real plug-in loaded, the plug-in writes change files into its output folder, and one replication run of a pair
// File (inbound = that folder) -> Firebird applies them to an embedded target, which must then equal the source.
// Also: a host killed in the middle of a transaction leaves a temporary file that the File database never replays.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/replhost/replhost.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/plugin/cdc_fixture.h"

namespace {

using namespace repl;
using e2etest::kAllTypes;
using platform::HostSession;
using platform::HostTransaction;
using platform::ReplHost;
using testsupport::FbSession;

constexpr int32_t kAll = 1;

std::string Id(int id) { return "ID = " + std::to_string(id); }

class CaptureToTarget : public e2etest::E2eRun {
 protected:
  void SetUp() override {
    E2eRun::SetUp();
    source_ = dir_.File("source.fdb");
    out_ = dir_.File("out");
    ASSERT_NO_THROW(ReplHost::CreateDatabase(source_));
    host_ = std::make_unique<ReplHost>(cdctest::PluginPath(), cdctest::WriteConfig(dir_.Path(), out_));
    ASSERT_NE(host_->Plugin(), nullptr) << host_->StartResult().text;
    session_ = std::make_unique<HostSession>(*host_, source_);
    session_->Execute(kAllTypes);
    session_->Execute("CREATE SEQUENCE GEN1");
    ASSERT_NO_THROW(target_ = std::make_unique<FbSession>(dir_.File("target.fdb"), 3, true));
    target_->Execute(kAllTypes);
    target_->Execute("CREATE SEQUENCE GEN1");
  }
  void TearDown() override {
    E2eRun::TearDown();
    session_.reset();
    host_.reset();
  }

  // File (1, inbound = the plug-in's folder) -> Firebird (2).
  void LoadPair(const std::string& after_apply) {
    script_.fields[kAll] = e2etest::AllTypesData();
    std::string out = out_, target = target_->Path();
    Load([=](testsupport::ScriptedConfiguration& cfg) {
      RegisterFile(cfg, 1, "FILES", "Inbound folder=" + out + "\nAfter apply=" + after_apply + "\n");
      RegisterFirebird(2, target, "TGT");
      RegisterPairWith(1, 1, 2, "plug-in files", {{kAll, "T_ALL", {"ID"}}}, {"GEN1"});
    });
  }
  void ExpectTargetEqualsSource() {
    FbSession source(source_, 3, false);
    ExpectSameRows(Rows(source, "T_ALL", "ID"), Rows(*target_, "T_ALL", "ID"));
    EXPECT_EQ(Generator(source, "GEN1"), Generator(*target_, "GEN1"));
  }

  testsupport::TempDir dir_;
  std::string source_, out_;
  std::unique_ptr<ReplHost> host_;
  std::unique_ptr<HostSession> session_;
  std::unique_ptr<FbSession> target_;
};

// The workload: every type with and without NULLs, a 70 KB blob, updates and deletes, a sequence, savepoints
// with a rollback to a savepoint, a rolled-back transaction. Four transactions commit (four files).
void RunWorkload(HostSession& session) {
  {
    HostTransaction tx(session);
    ASSERT_NE(tx.Plugin(), nullptr) << tx.StartResult().text;
    ASSERT_EQ(tx.Insert("T_ALL", Id(1),
                        "INSERT INTO T_ALL VALUES (1, -32768, 2147483647, -9000000000000000000, -12345678901234.5678, "
                        "-1.25, 1.5, -1.0e-300, DATE '1858-11-17', TIME '23:59:59.9999', "
                        "TIMESTAMP '2024-02-29 12:34:56.1234', 'ab', x'61000000', 'h\xC3\xA9llo', 'text blob', "
                        "LPAD(CAST('' AS BLOB SUB_TYPE BINARY), 71680, 'abcdefg'), TRUE)")
                  .code,
              0);
    ASSERT_EQ(tx.Insert("T_ALL", Id(2), "INSERT INTO T_ALL (ID) VALUES (2)").code, 0);
    ASSERT_EQ(tx.Insert("T_ALL", Id(3),
                        "INSERT INTO T_ALL VALUES (3, 0, 0, 0, 0.0001, 0, 0, 0, DATE '2100-01-01', TIME '00:00:00', "
                        "TIMESTAMP '1900-01-01 00:00:00', 'abcde', x'00FF00FF', '', '', x'', FALSE)")
                  .code,
              0);
    ASSERT_EQ(tx.Sequence("GEN1", 5).code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  {
    HostTransaction tx(session);
    tx.Savepoint(1);
    ASSERT_EQ(tx.Insert("T_ALL", Id(4), "INSERT INTO T_ALL (ID, V, CO) VALUES (4, 'kept', x'01')").code, 0);
    tx.Savepoint(2);
    ASSERT_EQ(tx.Insert("T_ALL", Id(5), "INSERT INTO T_ALL (ID, V) VALUES (5, 'rolled back')").code, 0);
    ASSERT_EQ(tx.Update("T_ALL", Id(1), "UPDATE T_ALL SET V = 'rolled back' WHERE ID = 1").code, 0);
    ASSERT_EQ(tx.Delete("T_ALL", Id(3), "DELETE FROM T_ALL WHERE ID = 3").code, 0);
    tx.RollbackToSavepoint(2);
    tx.ReleaseSavepoint(1);
    ASSERT_EQ(tx.Update("T_ALL", Id(2),
                        "UPDATE T_ALL SET S = 7, C = 'x', B = 'set later', TS = "
                        "TIMESTAMP '2001-02-03 04:05:06' WHERE ID = 2")
                  .code,
              0);
    ASSERT_EQ(tx.Update("T_ALL", Id(3), "UPDATE T_ALL SET N = NULL, BO = NULL, BB = NULL WHERE ID = 3").code, 0);
    ASSERT_EQ(tx.Sequence("GEN1", 3).code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  {
    HostTransaction tx(session);  // rolled back: leaves no file and nothing in the source
    ASSERT_EQ(tx.Insert("T_ALL", Id(6), "INSERT INTO T_ALL (ID) VALUES (6)").code, 0);
    ASSERT_EQ(tx.Delete("T_ALL", Id(1), "DELETE FROM T_ALL WHERE ID = 1").code, 0);
    tx.Rollback();
  }
  {
    HostTransaction tx(session);
    ASSERT_EQ(tx.Insert("T_ALL", Id(7), "INSERT INTO T_ALL (ID, I) VALUES (7, 70)").code, 0);
    ASSERT_EQ(tx.Delete("T_ALL", Id(4), "DELETE FROM T_ALL WHERE ID = 4").code, 0);
    ASSERT_EQ(tx.Update("T_ALL", Id(1), "UPDATE T_ALL SET B = NULL, BO = FALSE WHERE ID = 1").code, 0);
    ASSERT_EQ(tx.Update("T_ALL", Id(2), "UPDATE T_ALL SET BB = 'short now' WHERE ID = 2").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  {
    HostTransaction tx(session);
    ASSERT_EQ(tx.Delete("T_ALL", Id(7), "DELETE FROM T_ALL WHERE ID = 7").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
}

TEST_F(CaptureToTarget, HostWorkloadArrivesInTheTargetOnceAndFilesAreRenamed) {
  ASSERT_NO_FATAL_FAILURE(RunWorkload(*session_));
  std::vector<std::string> files = cdctest::ListFolder(out_);
  ASSERT_EQ(files.size(), 4u);  // one per committed transaction; nothing for the rolled-back one
  for (const std::string& f : files) EXPECT_EQ(f.substr(f.size() - 4), ".fbl") << f;

  LoadPair("Rename");
  RunClean();
  ExpectTargetEqualsSource();
  EXPECT_EQ(Generator(*target_, "GEN1"), "8");
  // The padded and the large values, spelled out.
  auto row1 = target_->Query("SELECT C, CO, OCTET_LENGTH(BB), V FROM T_ALL WHERE ID = 1");
  ASSERT_EQ(row1.size(), 1u);
  EXPECT_EQ(row1[0][0], "ab   ");
  EXPECT_EQ(row1[0][1], std::string("a\0\0\0", 4));
  EXPECT_EQ(row1[0][2], "71680");
  EXPECT_EQ(row1[0][3], "h\xC3\xA9llo");
  EXPECT_EQ(target_->QueryText("SELECT LIST(ID) FROM (SELECT ID FROM T_ALL ORDER BY ID)"), "1,2,3");
  // Inserts 1, 2, 3, 4, 7; updates of 2, 3, 1, 2; deletes of 4 and 7.
  EXPECT_EQ(RunTotals().Inserts, 5);
  EXPECT_EQ(RunTotals().Updates, 4);
  EXPECT_EQ(RunTotals().Deletes, 2);
  std::vector<std::string> done;
  for (const std::string& f : files) done.push_back(f + ".done");
  EXPECT_EQ(cdctest::ListFolder(out_), done);
  EXPECT_EQ(script_.table_totals[kAll].Inserts, 5);

  // The same run again: the renamed files are not replayed.
  RunClean();
  EXPECT_EQ(Applied(), 0);
  EXPECT_EQ(cdctest::ListFolder(out_), done);
  ExpectTargetEqualsSource();

  // A new transaction after the run: only it is applied by the next run.
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Update("T_ALL", Id(2), "UPDATE T_ALL SET S = 8 WHERE ID = 2").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  RunClean();
  EXPECT_EQ(RunTotals().Updates, 1);
  EXPECT_EQ(Applied(), 1);
  EXPECT_EQ(cdctest::FilesWithSuffix(out_, ".done").size(), 5u);
  ExpectTargetEqualsSource();
}

TEST_F(CaptureToTarget, AppliedFilesAreDeletedByDefault) {
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T_ALL", Id(1), "INSERT INTO T_ALL (ID, V) VALUES (1, 'one')").code, 0);
    ASSERT_EQ(tx.Sequence("GEN1", 2).code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  ASSERT_EQ(cdctest::ListFolder(out_).size(), 1u);
  LoadPair("Delete");
  RunClean();
  EXPECT_TRUE(cdctest::ListFolder(out_).empty());
  ExpectTargetEqualsSource();
  RunClean();
  EXPECT_EQ(Applied(), 0);
  ExpectTargetEqualsSource();
}

// A file whose row the target refuses is rolled back whole (the rows before the refused one do not stay) and
// renamed ".failed"; the later file waits behind it. Once the target accepts the row, the next run replays the
// ".failed" file, then the later one, and the target equals the source.
TEST_F(CaptureToTarget, ARefusedFileIsRolledBackWholeAndReplayedLater) {
  target_->Execute("ALTER TABLE T_ALL ADD CONSTRAINT NO_BAD CHECK (V IS DISTINCT FROM 'bad')");
  const std::vector<std::vector<std::pair<int, const char*>>> transactions = {
      {{1, "first"}}, {{2, "before"}, {3, "bad"}}, {{4, "last"}}};
  for (const auto& rows : transactions) {
    HostTransaction tx(*session_);
    for (const auto& [id, v] : rows)
      ASSERT_EQ(
          tx.Insert("T_ALL", Id(id), "INSERT INTO T_ALL (ID, V) VALUES (" + std::to_string(id) + ", '" + v + "')").code,
          0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  std::vector<std::string> files = cdctest::ListFolder(out_);
  ASSERT_EQ(files.size(), 3u);
  LoadPair("Delete");
  EXPECT_EQ(Replicate(), 0);
  EXPECT_EQ(ExitCode, 1);
  EXPECT_EQ(Mails().size(), 1u) << Errors();
  EXPECT_EQ(target_->QueryText("SELECT LIST(ID) FROM (SELECT ID FROM T_ALL ORDER BY ID)"), "1");
  EXPECT_EQ(cdctest::ListFolder(out_), (std::vector<std::string>{files[1] + ".failed", files[2]}));

  target_->Execute("ALTER TABLE T_ALL DROP CONSTRAINT NO_BAD");
  ExitCode = 0;
  RunClean();
  EXPECT_TRUE(cdctest::ListFolder(out_).empty());
  ExpectTargetEqualsSource();
}

// Change files are transactions in commit order: when one is refused, the later ones wait. Otherwise a later
// transaction that deletes the refused file's row would find nothing to delete, and the next run's replay of the
// ".failed" file would bring the deleted row back.
TEST_F(CaptureToTarget, ALaterFileDoesNotOvertakeARefusedOne) {
  target_->Execute("ALTER TABLE T_ALL ADD CONSTRAINT NO_BAD CHECK (V IS DISTINCT FROM 'bad')");
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T_ALL", Id(1), "INSERT INTO T_ALL (ID, V) VALUES (1, 'bad')").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Delete("T_ALL", Id(1), "DELETE FROM T_ALL WHERE ID = 1").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  LoadPair("Delete");
  Replicate();
  target_->Execute("ALTER TABLE T_ALL DROP CONSTRAINT NO_BAD");
  ExitCode = 0;
  RunClean();
  ExpectTargetEqualsSource();
}

// Text in a column's own character set: the plug-in records the set's number with the bytes, and the reader
// converts the text into the target connection's set (UTF8 here), so the target stores the same characters.
// NONE passes its bytes unchanged. Each case: the column's set, the value as SQL, and its bytes in that set.
TEST_F(CaptureToTarget, TextInAColumnsOwnCharacterSetArrivesUnchanged) {
  struct Case {
    const char* charset;
    const char* value;   // a UTF8 literal (the host connects with NONE), transliterated into the set
    std::string stored;  // the bytes the column holds, in its own set
  } cases[] = {
      {"WIN1252", "_UTF8 'caf\xC3\xA9 \xE2\x82\xAC'", "caf\xE9 \x80"},
      {"ISO8859_1", "_UTF8 'na\xC3\xAFve \xC3\xBF'", "na\xEFve \xFF"},
      {"NONE", "_UTF8 'h\xC3\xA9llo'", "h\xC3\xA9llo"},
  };
  std::string columns, values;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string n = std::to_string(i);
    columns += ", V" + n + " VARCHAR(20) CHARACTER SET " + cases[i].charset + ", C" + n + " CHAR(8) CHARACTER SET " +
               cases[i].charset;
    values += std::string(", ") + cases[i].value + ", " + cases[i].value;
  }
  const std::string table = "CREATE TABLE T_CS (ID INTEGER NOT NULL PRIMARY KEY" + columns + ")";
  session_->Execute(table);
  target_->Execute(table);
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T_CS", Id(1), "INSERT INTO T_CS VALUES (1" + values + ")").code, 0);
    ASSERT_EQ(tx.Update("T_CS", Id(1), "UPDATE T_CS SET V0 = V0 || '!' WHERE ID = 1").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t i = 0; i < std::size(cases); ++i)
    for (const char* c : {"V", "C"}) fields.emplace_back(c + std::to_string(i), c + std::to_string(i));
  script_.fields[2] = fields;
  std::string out = out_, target = target_->Path();
  Load([=](testsupport::ScriptedConfiguration& cfg) {
    RegisterFile(cfg, 1, "FILES", "Inbound folder=" + out + "\nAfter apply=Delete\n");
    RegisterFirebird(2, target, "TGT");
    RegisterPairWith(1, 1, 2, "plug-in files", {{2, "T_CS", {"ID"}}}, {});
  });
  RunClean();
  EXPECT_TRUE(cdctest::ListFolder(out_).empty());
  FbSession source(source_, 3, false);
  ExpectSameRows(Rows(source, "T_CS", "ID"), Rows(*target_, "T_CS", "ID"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].charset);
    std::string n = std::to_string(i);
    std::string suffix = i == 0 ? "!" : "";  // the update appended '!' to V0
    auto bytes = [&](FbSession& db, const std::string& column) {
      return db.QueryText("SELECT CAST(" + column + " AS VARCHAR(40) CHARACTER SET OCTETS) FROM T_CS");
    };
    EXPECT_EQ(bytes(source, "V" + n), cases[i].stored + suffix);
    EXPECT_EQ(bytes(*target_, "V" + n), cases[i].stored + suffix);
    EXPECT_EQ(bytes(*target_, "C" + n), bytes(source, "C" + n));
  }
}

// A host killed by SIGKILL after it wrote more than one block of an open transaction: its temporary file stays
// in the folder, and the File database replays only the committed transaction's file, in this run and the next.
TEST_F(CaptureToTarget, KilledHostLeavesATemporaryFileThatIsNeverReplayed) {
  testsupport::TempDir crash;
  std::string db = crash.File("crash.fdb"), out = crash.File("out");
  std::string config = cdctest::WriteConfig(crash.Path(), out);
  std::string script =
      "EXEC " + std::string(kAllTypes) +
      "\nBEGIN\nINSERT T_ALL | ID = 1 | INSERT INTO T_ALL (ID, V) VALUES (1, 'committed')\nCOMMIT\nBEGIN\n";
  for (int i = 2; i < 12; ++i) {  // ten rows of 7,000 bytes: more than two blocks of the open transaction
    script += "INSERT T_ALL | ID = " + std::to_string(i) + " | INSERT INTO T_ALL (ID, B) VALUES (" + std::to_string(i) +
              ", LPAD('', 7000, 'k'))\n";
  }
  script += "KILL\nCOMMIT\n";
  testsupport::ProcessOptions options;
  options.input = script;
  testsupport::ProcessResult r = testsupport::RunProcess(
      {cdctest::ReplhostPath(), "--plugin", cdctest::PluginPath(), "--config", config, "--database", db, "--create"},
      options);
  ASSERT_EQ(r.signal, 9) << r.err;
  std::vector<std::string> tmp = cdctest::FilesWithSuffix(out, ".tmp");
  ASSERT_EQ(tmp.size(), 1u);
  ASSERT_EQ(cdctest::FilesWithSuffix(out, ".fbl").size(), 1u);
  struct stat before;
  ASSERT_EQ(stat((out + "/" + tmp[0]).c_str(), &before), 0);
  EXPECT_GT(before.st_size, 32768);

  script_.fields[kAll] = e2etest::AllTypesData();
  std::string target = target_->Path();
  Load([=](testsupport::ScriptedConfiguration& cfg) {
    RegisterFile(cfg, 1, "FILES", "Inbound folder=" + out + "\n");
    RegisterFirebird(2, target, "TGT");
    RegisterPairWith(1, 1, 2, "crashed host", {{kAll, "T_ALL", {"ID"}}}, {});
  });
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunClean();
    EXPECT_EQ(target_->QueryText("SELECT LIST(ID || ':' || V) FROM T_ALL"), "1:committed");
    EXPECT_EQ(cdctest::ListFolder(out), tmp);  // the committed file applied and deleted; the temporary one kept
    struct stat after;
    ASSERT_EQ(stat((out + "/" + tmp[0]).c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
  }
  EXPECT_EQ(Applied(), 0);
  EXPECT_FALSE(log_.Contains(tmp[0])) << "the temporary file was looked at: " << Errors();
}

// A host killed between a transaction's commit and its release: transaction 1 committed in the database with its
// plug-in transaction held unreleased, transaction 2 committed and released behind it (so it waits). The plug-in
// cannot know whether the database committed transaction 1, so at its next start it neither publishes nor drops
// its complete file: it becomes ".undecided", and every run reports it and holds the later files back (the
// waiting one, published now, and one committed after the restart) until the operator, seeing that the source
// holds the transaction, renames it ".fbl". Then everything arrives, in commit order.
TEST_F(CaptureToTarget, ATransactionCommittedButNotReleasedHoldsTheLaterFilesBackUntilAnOperatorDecides) {
  testsupport::TempDir crash;
  std::string db = crash.File("crash.fdb"), out = crash.File("out");
  std::string config = cdctest::WriteConfig(crash.Path(), out);
  auto host = [&](const std::string& script, bool create) {
    testsupport::ProcessOptions options;
    options.input = script;
    std::vector<std::string> args = {cdctest::ReplhostPath(), "--plugin", cdctest::PluginPath(), "--config", config,
                                     "--database", db};
    if (create) args.push_back("--create");
    return testsupport::RunProcess(args, options);
  };
  testsupport::ProcessResult r = host("EXEC " + std::string(kAllTypes) +
                                          "\nBEGIN\nINSERT T_ALL | ID = 1 | INSERT INTO T_ALL (ID, V) VALUES (1, 'one "
                                          "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80')\nCOMMIT HOLD\n"
                                          "BEGIN\nINSERT T_ALL | ID = 2 | INSERT INTO T_ALL (ID, V) VALUES (2, 'two')\n"
                                          "UPDATE T_ALL | ID = 1 | UPDATE T_ALL SET V = 'uno' WHERE ID = 1\nCOMMIT\nKILL\n",
                                      true);
  ASSERT_EQ(r.signal, 9) << r.err;
  ASSERT_EQ(cdctest::FilesWithSuffix(out, ".tmp").size(), 1u);
  ASSERT_EQ(cdctest::FilesWithSuffix(out, ".wait").size(), 1u);
  // The restarted host commits transaction 3.
  r = host("BEGIN\nDELETE T_ALL | ID = 2 | DELETE FROM T_ALL WHERE ID = 2\n"
           "INSERT T_ALL | ID = 3 | INSERT INTO T_ALL (ID, V) VALUES (3, 'three')\nCOMMIT\n",
           false);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> undecided = cdctest::FilesWithSuffix(out, ".undecided");
  ASSERT_EQ(undecided.size(), 1u) << testing::PrintToString(cdctest::ListFolder(out));
  const std::vector<std::string> published = cdctest::FilesWithSuffix(out, ".fbl");
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(cdctest::ListFolder(out), (std::vector<std::string>{undecided[0], published[0], published[1]}));

  script_.fields[kAll] = e2etest::AllTypesData();
  std::string target = target_->Path();
  Load([=](testsupport::ScriptedConfiguration& cfg) {
    RegisterFile(cfg, 1, "FILES", "Inbound folder=" + out + "\n");
    RegisterFirebird(2, target, "TGT");
    RegisterPairWith(1, 1, 2, "killed host", {{kAll, "T_ALL", {"ID"}}}, {});
  });
  const std::string message = "File " + out + "/" + undecided[0] +
                              " holds a complete transaction whose commit in its source database the capture plug-in "
                              "could not see (its host stopped before the transaction's release); it and the later "
                              "files wait. If the source database holds the transaction's changes, rename the file to "
                              "end in \".fbl\" instead of \".undecided\"; if it does not, delete the file";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const size_t mails = Mails().size();
    repl::ExitCode = 0;
    repl::Replicate();
    EXPECT_EQ(repl::ExitCode, static_cast<uint32_t>(EXIT_RUN_FAILED)) << Errors();
    EXPECT_EQ(Mails().size(), mails + 1) << Errors();
    EXPECT_EQ(log_.Count(message), run) << Errors();
    EXPECT_EQ(target_->QueryText("SELECT COUNT(*) FROM T_ALL"), "0");
    EXPECT_EQ(cdctest::ListFolder(out), (std::vector<std::string>{undecided[0], published[0], published[1]}));
  }

  // The operator finds transaction 1's row in the source: it committed.
  FbSession source(db, 3, false);
  ASSERT_EQ(source.QueryText("SELECT V FROM T_ALL WHERE ID = 1"), "uno");
  const std::string fbl = undecided[0].substr(0, undecided[0].size() - sizeof "undecided" + 1) + "fbl";
  ASSERT_EQ(rename((out + "/" + undecided[0]).c_str(), (out + "/" + fbl).c_str()), 0);
  repl::ExitCode = 0;
  RunClean();
  ExpectSameRows(Rows(source, "T_ALL", "ID"), Rows(*target_, "T_ALL", "ID"));
  EXPECT_EQ(target_->QueryText("SELECT LIST(ID || ':' || V, ' ') FROM (SELECT ID, V FROM T_ALL ORDER BY ID)"),
            "1:uno 3:three");
  EXPECT_EQ(cdctest::ListFolder(out), std::vector<std::string>{});
}

// A key taken from a unique constraint over a column that may be NULL: the plug-in writes the rows as they are,
// and the File database parks each row whose key has a NULL part in the file's conflict file, with its reason,
// instead of applying it by a key condition that never finds a NULL (the update would miss the row, the key change
// make a second one, the delete find nothing). The source ends without the row, so must the target; the row with
// a whole key arrives.
TEST_F(CaptureToTarget, RowsWithANullKeyPartAreParkedAndNeverAppliedBesideTheirRow) {
  constexpr int32_t kN = 2;
  const char kNDdl[] = "CREATE TABLE N (ID INTEGER NOT NULL, K2 VARCHAR(4) CHARACTER SET UTF8, V VARCHAR(10), "
                       "UNIQUE (ID, K2))";
  session_->Execute(kNDdl);
  target_->Execute(kNDdl);
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 1- to 4-byte characters at the limit of K2
  {
    HostTransaction tx(*session_);
    ASSERT_NE(tx.Plugin(), nullptr) << tx.StartResult().text;
    const std::string row1 = "ID = 1 AND K2 IS NULL", row2 = "ID = 2 AND K2 IS NULL";
    ASSERT_EQ(tx.Insert("N", row1, "INSERT INTO N VALUES (1, NULL, 'a')").code, 0);
    ASSERT_EQ(tx.Update("N", row1, "UPDATE N SET V = 'b' WHERE ID = 1").code, 0);
    ASSERT_EQ(tx.Update("N", row1, "UPDATE N SET ID = 2 WHERE ID = 1").code, 0);
    ASSERT_EQ(tx.Insert("N", "ID = 5", "INSERT INTO N VALUES (5, '" + text + "', 'whole')").code, 0);
    ASSERT_EQ(tx.Delete("N", row2, "DELETE FROM N WHERE ID = 2").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  const std::vector<std::string> files = cdctest::ListFolder(out_);
  ASSERT_EQ(files.size(), 1u);

  script_.fields[kAll] = e2etest::AllTypesData();
  script_.fields[kN] = {{"V", "V"}};
  std::string out = out_, target = target_->Path();
  Load([=](testsupport::ScriptedConfiguration& cfg) {
    RegisterFile(cfg, 1, "FILES", "Inbound folder=" + out + "\n");
    RegisterFirebird(2, target, "TGT");
    RegisterPairWith(1, 1, 2, "nullable key", {{kAll, "T_ALL", {"ID"}}, {kN, "N", {"ID", "K2"}}}, {});
  });
  const size_t mails = Mails().size();
  repl::ExitCode = 0;
  repl::Replicate();
  EXPECT_EQ(repl::ExitCode, 0u) << Errors();
  EXPECT_EQ(RunTotals().Conflicts, 4) << Errors();
  EXPECT_EQ(Mails().size(), mails + 4) << Errors();
  EXPECT_EQ(log_.Count("Key field K2 of table N is NULL: the row has no key to apply it by, so it is parked in the "
                       "conflict file"),
            4)
      << Errors();
  FbSession source(source_, 3, false);
  ExpectSameRows(Rows(source, "N", "ID"), Rows(*target_, "N", "ID"));
  EXPECT_EQ(target_->QueryText("SELECT LIST(ID || ':' || V) FROM N"), "5:whole");
  EXPECT_EQ(cdctest::ListFolder(out_), std::vector<std::string>{files[0] + ".conflict"});
}

}  // namespace
