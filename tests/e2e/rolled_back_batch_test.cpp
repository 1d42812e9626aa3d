// Batches rolled back, end to end over real databases: a File target that refuses the final commit (it cannot
// write its change file) with a second pair on the same source sharing its connection, and a Firebird target
// that refuses a row of a batch that also carries a sequence value. The refused batch must stay in the source's
// log and arrive whole, sequence value included, with a later run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/e2e/e2e_fixture.h"
#include "tests/plugin/cdc_fixture.h"

namespace {

using namespace repl;
using testsupport::FbSession;

constexpr int32_t kToFiles = 1, kToTarget = 2;

class RefusedFinalCommit : public e2etest::E2eRun {
 protected:
  void SetUp() override {
    E2eRun::SetUp();
    out_ = dir_.File("out");  // not there yet
    ASSERT_NO_THROW(source_ = std::make_unique<FbSession>(dir_.File("source.fdb"), 3, true));
    ASSERT_NO_THROW(target_ = std::make_unique<FbSession>(dir_.File("target.fdb"), 3, true));
    for (FbSession* db : {source_.get(), target_.get()})
      db->Execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))");
    testsupport::CreateCaptureObjects(*source_);
    testsupport::CreateCaptureTrigger(*source_, {1, 2, kToFiles, "T", {"ID"}, ';', "IUD", ""});
  }

  // Firebird (1) -> File (2, outbound = out) with the log rows, then Firebird (1) -> Firebird (3) without any.
  void LoadPairs() {
    script_.fields[kToFiles] = {{"V", "V"}};
    script_.fields[kToTarget] = {{"V", "V"}};
    std::string source = source_->Path(), target = target_->Path(), out = out_;
    Load([=](testsupport::ScriptedConfiguration& cfg) {
      RegisterFirebird(1, source, "SRC");
      RegisterFile(cfg, 2, "OUT", "Outbound folder=" + out + "\n", 1);
      RegisterFirebird(3, target, "TGT");
      RegisterPairWith(1, 1, 2, "to files", {{kToFiles, "T", {"ID"}}}, {});
      RegisterPairWith(1, 1, 3, "quiet pair", {{kToTarget, "T", {"ID"}}}, {});
    });
  }
  std::string LogCount() { return source_->QueryText("SELECT COUNT(*) FROM REPL$LOG"); }

  testsupport::TempDir dir_;
  std::string out_;
  std::unique_ptr<FbSession> source_, target_;
};

TEST_F(RefusedFinalCommit, TheBatchStaysInTheSourceLogAndArrivesLater) {
  source_->Execute("INSERT INTO T VALUES (1, 'one')");
  source_->Execute("INSERT INTO T VALUES (2, 'two')");
  ASSERT_EQ(LogCount(), "2");
  LoadPairs();

  Replicate();
  EXPECT_EQ(ExitCode, 1u);
  EXPECT_FALSE(Mails().empty());
  EXPECT_EQ(LogCount(), "2") << Errors();
  EXPECT_EQ(RunTotals().Inserts, 0);

  // The folder is there now: the next run delivers both rows, once.
  ASSERT_EQ(mkdir(out_.c_str(), 0770), 0);
  ExitCode = 0;
  RunClean();
  EXPECT_EQ(LogCount(), "0");
  EXPECT_EQ(RunTotals().Inserts, 2);
  EXPECT_EQ(cdctest::ListFolder(out_).size(), 1u);
}

// The target refuses a row (a NULL name into a NOT NULL column): the batch, with the sequence value it carried,
// is rolled back. Once the source row is mended, the next run brings the row and the sequence value.
TEST_F(RefusedFinalCommit, ASequenceValueOfARefusedBatchArrivesWithItsReplay) {
  source_->Execute("CREATE SEQUENCE GEN1");
  target_->Execute("CREATE SEQUENCE GEN1");
  target_->Execute("ALTER TABLE T ALTER V SET NOT NULL");
  testsupport::CreateCaptureTrigger(*source_, {1, 3, kToTarget, "T", {"ID"}, ';', "IUD", ""});
  source_->Execute("SET GENERATOR GEN1 TO 12");
  source_->Execute("INSERT INTO T (ID) VALUES (1)");
  script_.fields[kToTarget] = {{"V", "V"}};
  std::string source = source_->Path(), target = target_->Path();
  Load([=](testsupport::ScriptedConfiguration&) {
    RegisterFirebird(1, source, "SRC");
    RegisterFirebird(3, target, "TGT");
    RegisterPairWith(1, 1, 3, "to target", {{kToTarget, "T", {"ID"}}}, {"GEN1"});
  });

  Replicate();
  EXPECT_EQ(ExitCode, 1u);
  EXPECT_EQ(Generator(*target_, "GEN1"), "0");
  EXPECT_EQ(target_->QueryText("SELECT COUNT(*) FROM T"), "0");

  source_->Execute("UPDATE T SET V = 'mended' WHERE ID = 1");
  ExitCode = 0;
  RunClean();
  EXPECT_EQ(Generator(*target_, "GEN1"), "12");
  EXPECT_EQ(target_->QueryText("SELECT V FROM T WHERE ID = 1"), "mended");
  // The rows of this pair are gone from the log (those of the fixture's File pair wait, as it is not loaded).
  EXPECT_EQ(source_->QueryText("SELECT COUNT(*) FROM REPL$LOG WHERE SUBDBNO = 3"), "0");
}

}  // namespace
