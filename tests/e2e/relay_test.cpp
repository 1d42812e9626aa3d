// A relay through change files, end to end: a Firebird source with the capture objects, a pair Firebird -> File
// that writes the outbound folder, and a pair File (inbound = that folder) -> Firebird that replays it into a
// second embedded database, both in one configuration and one run. The target must equal the source, and later
// runs must apply nothing twice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "platform/fileio.h"
#include "tests/plugin/cdc_fixture.h"

namespace {

using namespace repl;
using e2etest::kAllTypes;
using testsupport::FbSession;

constexpr int32_t kOut = 1, kIn = 2, kDocsOut = 3, kDocsIn = 4;

// A table with a composite key of text and an OCTETS column, keyed rows moving between keys.
const char kDocs[] =
    "CREATE TABLE DOCS (K1 VARCHAR(10) NOT NULL, K2 CHAR(4) CHARACTER SET OCTETS NOT NULL, BODY BLOB SUB_TYPE TEXT, "
    "PRIMARY KEY (K1, K2))";

class Relay : public e2etest::E2eRun {
 protected:
  void SetUp() override {
    E2eRun::SetUp();
    relay_ = dir_.File("relay");
    ASSERT_EQ(mkdir(relay_.c_str(), 0770), 0);
    ASSERT_NO_THROW(source_ = std::make_unique<FbSession>(dir_.File("source.fdb"), 3, true));
    ASSERT_NO_THROW(target_ = std::make_unique<FbSession>(dir_.File("target.fdb"), 3, true));
    for (FbSession* db : {source_.get(), target_.get()}) {
      db->Execute(kAllTypes);
      db->Execute(kDocs);
      db->Execute("CREATE SEQUENCE GEN1");
    }
    testsupport::CreateCaptureObjects(*source_);
    testsupport::CreateCaptureTrigger(*source_, {1, 2, kOut, "T_ALL", {"ID"}, ';', "IUD", ""});
    testsupport::CreateCaptureTrigger(*source_, {1, 2, kDocsOut, "DOCS", {"K1", "K2"}, ';', "IUD", ""});
  }

  // Firebird (1) -> File (2, outbound = relay) and File (3, inbound = relay) -> Firebird (4).
  void LoadRelay(const std::string& after_apply) {
    script_.fields[kOut] = e2etest::AllTypesData();
    script_.fields[kIn] = e2etest::AllTypesData();
    script_.fields[kDocsOut] = {{"BODY", "BODY"}};
    script_.fields[kDocsIn] = {{"BODY", "BODY"}};
    std::string source = source_->Path(), target = target_->Path(), relay = relay_;
    Load([=](testsupport::ScriptedConfiguration& cfg) {
      RegisterFirebird(1, source, "SRC");
      RegisterFile(cfg, 2, "OUT", "Outbound folder=" + relay + "\n", 1);
      RegisterFile(cfg, 3, "IN", "Inbound folder=" + relay + "\nAfter apply=" + after_apply + "\n", 4);
      RegisterFirebird(4, target, "TGT");
      RegisterPairWith(1, 1, 2, "to files", {{kOut, "T_ALL", {"ID"}}, {kDocsOut, "DOCS", {"K1", "K2"}}}, {"GEN1"});
      RegisterPairWith(2, 3, 4, "from files", {{kIn, "T_ALL", {"ID"}}, {kDocsIn, "DOCS", {"K1", "K2"}}}, {"GEN1"});
    });
  }
  void ExpectTargetEqualsSource() {
    ExpectSameRows(Rows(*source_, "T_ALL", "ID"), Rows(*target_, "T_ALL", "ID"));
    ExpectSameRows(Rows(*source_, "DOCS", "K1, K2"), Rows(*target_, "DOCS", "K1, K2"));
    EXPECT_EQ(Generator(*source_, "GEN1"), Generator(*target_, "GEN1"));
  }
  std::string LogCount() { return source_->QueryText("SELECT COUNT(*) FROM REPL$LOG"); }

  testsupport::TempDir dir_;
  std::string relay_;
  std::unique_ptr<FbSession> source_, target_;
};

TEST_F(Relay, FirebirdThroughFilesToFirebirdAppliesEverythingOnce) {
  source_->Execute(
      "INSERT INTO T_ALL VALUES (1, -32768, 2147483647, -9000000000000000000, -12345678901234.5678, -1.25, 1.5, "
      "-1.0e-300, DATE '1858-11-17', TIME '23:59:59.9999', TIMESTAMP '2024-02-29 12:34:56.1234', "
      "'ab', x'61000000', 'h\xC3\xA9llo', 'text blob', LPAD(CAST('' AS BLOB SUB_TYPE BINARY), 71680, 'abcdefg'), "
      "TRUE)");
  source_->Execute("INSERT INTO T_ALL (ID) VALUES (2)");
  source_->Execute(
      "INSERT INTO T_ALL VALUES (3, 0, 0, 0, 0.0001, 0, 0, 0, DATE '2100-01-01', TIME '00:00:00', "
      "TIMESTAMP '1900-01-01 00:00:00', 'abcde', x'00FF00FF', '', '', x'', FALSE)");
  source_->Execute("INSERT INTO T_ALL (ID, V) VALUES (4, 'deleted')");
  source_->Execute("UPDATE T_ALL SET S = 7, C = 'x', B = 'set later' WHERE ID = 2");
  source_->Execute("UPDATE T_ALL SET N = NULL, BO = NULL, BB = NULL WHERE ID = 3");
  source_->Execute("DELETE FROM T_ALL WHERE ID = 4");
  source_->Execute("INSERT INTO DOCS VALUES ('ab', x'00FF3B41', 'first')");
  source_->Execute("INSERT INTO DOCS VALUES ('moved', x'01020304', 'second')");
  source_->Execute("UPDATE DOCS SET K1 = 'new key', BODY = 'moved body' WHERE K1 = 'moved'");
  source_->Execute("SET GENERATOR GEN1 TO 12");
  ASSERT_EQ(LogCount(), "10");

  LoadRelay("Delete");
  RunClean();
  ExpectTargetEqualsSource();
  EXPECT_EQ(Generator(*target_, "GEN1"), "12");
  auto row1 = target_->Query("SELECT C, CO, OCTET_LENGTH(BB) FROM T_ALL WHERE ID = 1");
  ASSERT_EQ(row1.size(), 1u);
  EXPECT_EQ(row1[0][0], "ab   ");
  EXPECT_EQ(row1[0][1], std::string("a\0\0\0", 4));
  EXPECT_EQ(row1[0][2], "71680");
  EXPECT_EQ(target_->QueryText("SELECT LIST(K1, '|') FROM (SELECT K1 FROM DOCS ORDER BY K1)"), "ab|new key");
  EXPECT_EQ(LogCount(), "0");
  EXPECT_TRUE(cdctest::ListFolder(relay_).empty()) << "the relayed file was applied and deleted";

  // Nothing new in the source: the run writes no file and applies nothing.
  RunClean();
  EXPECT_EQ(Applied(), 0);
  EXPECT_TRUE(cdctest::ListFolder(relay_).empty());
  ExpectTargetEqualsSource();

  // A change after the runs travels alone.
  source_->Execute("UPDATE T_ALL SET I = 42 WHERE ID = 2");
  RunClean();
  // The update counted once by each pair: into the file and out of it.
  EXPECT_EQ(RunTotals().Updates, 2);
  EXPECT_EQ(Applied(), 2);
  ExpectTargetEqualsSource();
}

// The relay's file is renamed ".done" when configured, and a run that only relays keeps the target as it was
// until the inbound pair runs: the outbound pair alone, then both.
TEST_F(Relay, RelayedFilesAreRenamedAndNotReplayed) {
  source_->Execute("INSERT INTO T_ALL (ID, V) VALUES (1, 'one')");
  source_->Execute("INSERT INTO DOCS VALUES ('k', x'00000000', NULL)");
  LoadRelay("Rename");
  FindPair(2, 4)->Disabled = true;
  RunClean();
  std::vector<std::string> files = cdctest::ListFolder(relay_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".dat");
  EXPECT_EQ(target_->QueryText("SELECT COUNT(*) FROM T_ALL"), "0");

  FindPair(2, 4)->Disabled = false;
  RunClean();
  ExpectTargetEqualsSource();
  EXPECT_EQ(cdctest::ListFolder(relay_), std::vector<std::string>{files[0] + ".done"});
  RunClean();
  EXPECT_EQ(Applied(), 0);
  ExpectTargetEqualsSource();
}

// A target that refuses a batch's commit twice, then takes it. Neither refusal is the inbound file's fault, so the
// file keeps its name and comes again in the next run (as after a stop), each failed run reports its failure once
// (one error block, one mail, exit status 1), and the run after them applies every row once. The refusals: the
// outbound file of a File target cannot be published (a name taken meanwhile: "File exists"), or a Firebird target's
// database trigger refuses the commit.
std::string g_refused_folder;
std::atomic<int> g_refusals{0};
int RefuseRenameOutOf(platform::FileOp op, const std::string& path) {
  if (op != platform::FileOp::Rename || path.rfind(g_refused_folder, 0) != 0 || g_refusals == 0) return 0;
  --g_refusals;
  return EEXIST;
}

struct RefusalCase {
  const char* name;
  bool file_target;   // File -> File (relay2) -> Firebird; otherwise File -> Firebird
  const char* error;  // in the one error block of each refused run
};

class RefusedCommit : public Relay, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedCommit, TheInboundFileKeepsItsNameAndArrivesOnceTheTargetTakesIt) {
  const RefusalCase& c = GetParam();
  constexpr int32_t kOut2 = 5;
  std::string relay2 = dir_.File("relay2");
  ASSERT_EQ(mkdir(relay2.c_str(), 0770), 0);
  // Text at its column's limit (20 characters of 1 to 4 bytes), numbers of 18 digits.
  std::string text;
  for (int i = 0; i < 5; ++i) text += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  source_->Execute("INSERT INTO T_ALL (ID, N, V) VALUES (1, 12345678901234.5678, '" + text + "')");
  source_->Execute("INSERT INTO T_ALL (ID, N, V) VALUES (2, -99999999999999.9999, 'two')");
  source_->Execute("INSERT INTO T_ALL (ID, V) VALUES (3, 'deleted')");
  source_->Execute("UPDATE T_ALL SET V = '" + text + "' WHERE ID = 2");
  source_->Execute("DELETE FROM T_ALL WHERE ID = 3");
  if (!c.file_target) {
    target_->Execute("CREATE EXCEPTION E_REFUSED 'commit refused for now'");
    target_->Execute("CREATE SEQUENCE REFUSALS");
    target_->Execute(
        "CREATE TRIGGER REFUSE_COMMIT ON TRANSACTION COMMIT AS DECLARE N BIGINT; BEGIN "
        "IF (GEN_ID(REFUSALS, 0) > 0 AND EXISTS (SELECT 1 FROM T_ALL)) THEN BEGIN N = GEN_ID(REFUSALS, -1); "
        "EXCEPTION E_REFUSED; END END");
    target_->Execute("SET GENERATOR REFUSALS TO 2");
  }
  script_.fields[kOut] = e2etest::AllTypesData();
  script_.fields[kIn] = e2etest::AllTypesData();
  script_.fields[kOut2] = e2etest::AllTypesData();
  std::string source = source_->Path(), target = target_->Path(), relay = relay_;
  const bool file_target = c.file_target;
  Load([=](testsupport::ScriptedConfiguration& cfg) {
    RegisterFirebird(1, source, "SRC");
    RegisterFile(cfg, 2, "OUT", "Outbound folder=" + relay + "\n", 1);
    RegisterFile(cfg, 3, "IN", "Inbound folder=" + relay + "\n", 1);
    RegisterFirebird(4, target, "TGT");
    RegisterPairWith(1, 1, 2, "to files", {{kOut, "T_ALL", {"ID"}}}, {});
    if (file_target) {
      RegisterFile(cfg, 5, "OUT2", "Outbound folder=" + relay2 + "\n", 1);
      RegisterFile(cfg, 6, "IN2", "Inbound folder=" + relay2 + "\n", 4);
      RegisterPairWith(2, 3, 5, "files to files", {{kIn, "T_ALL", {"ID"}}}, {});
      RegisterPairWith(3, 6, 4, "files to target", {{kOut2, "T_ALL", {"ID"}}}, {});
    } else {
      RegisterPairWith(2, 3, 4, "files to target", {{kIn, "T_ALL", {"ID"}}}, {});
    }
  });
  g_refused_folder = relay2 + "/";
  g_refusals = c.file_target ? 2 : 0;
  platform::SetFileFaultHook(&RefuseRenameOutOf);
  std::vector<std::string> inbound;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    size_t mails = Mails().size();
    log_.Clear();
    EXPECT_EQ(Replicate(), 0);
    EXPECT_EQ(ExitCode, EXIT_RUN_FAILED);
    EXPECT_EQ(RunTotals().Errors, 1) << Errors();
    EXPECT_EQ(log_.Count("happen during execution of schema"), 1) << Errors();
    EXPECT_EQ(Mails().size(), mails + 1) << Errors();
    EXPECT_NE(Errors().find(c.error), std::string::npos) << Errors();
    std::vector<std::string> files = cdctest::ListFolder(relay_);
    if (run == 1) inbound = files;
    // The file keeps its name, and its note: a commit reported failed may have landed all the same, so the next
    // replay is the one that absorbs a batch the target holds.
    ASSERT_EQ(inbound.size(), 2u);
    EXPECT_EQ(files, inbound) << "the file keeps its name";
    EXPECT_EQ(inbound[0].substr(inbound[0].size() - 4), ".dat");
    EXPECT_EQ(inbound[1], inbound[0] + ".applied");
    EXPECT_TRUE(log_.Contains("File " + relay_ + "/" + inbound[0] + " will be replayed in the next run"))
        << log_.All();
    EXPECT_TRUE(cdctest::ListFolder(relay2).empty());
    EXPECT_EQ(target_->QueryText("SELECT COUNT(*) FROM T_ALL"), "0");
    ExitCode = 0;
  }
  platform::SetFileFaultHook(nullptr);
  RunClean();
  EXPECT_EQ(RunTotals().Errors, 0);
  EXPECT_TRUE(cdctest::ListFolder(relay_).empty());
  EXPECT_TRUE(cdctest::ListFolder(relay2).empty());
  ExpectSameRows(Rows(*source_, "T_ALL", "ID"), Rows(*target_, "T_ALL", "ID"));
  EXPECT_EQ(target_->QueryText("SELECT V FROM T_ALL WHERE ID = 2"), text);
  // Nothing is left to come again.
  RunClean();
  EXPECT_EQ(Applied(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Relay, RefusedCommit,
    ::testing::Values(
        RefusalCase{"FileTarget", true, "could not be completed; its batch is rolled back and sent again in a later run"},
        RefusalCase{"FirebirdTarget", false,
                    "Commit failed in target database TGT, the batch will be repeated next time"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
