// The order in which committed transactions' change files appear in the folder: by commit, whatever the order
// of their releases, and across a restart of the plug-in.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cinttypes>
#include <memory>

#include "platform/replhost/replhost.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/support/support.h"

namespace {

using cdctest::Decode;
using cdctest::FilesWithSuffix;
using cdctest::ListFolder;
using platform::HostSession;
using platform::HostTransaction;
using platform::ReplHost;

std::string Insert(int id) { return "INSERT INTO T1 VALUES (" + std::to_string(id) + ")"; }
std::string Where(int id) { return "ID = " + std::to_string(id); }
std::string Rec(int id) { return "I T1 [ID +9s0:" + std::to_string(id) + "]"; }

// The first record of each published file, in name order: what a File database would apply, in that order.
std::vector<std::string> Published(const std::string& out) {
  std::vector<std::string> firsts;
  for (const std::string& f : FilesWithSuffix(out, ".fbl")) firsts.push_back(Decode(out + "/" + f).front());
  return firsts;
}

uint64_t NowMicroseconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "%16.16" PRIx64, v);
  return text;
}

class CdcOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("source.fdb");
    out_ = dir_.File("out");
    config_ = cdctest::WriteConfig(dir_.Path(), out_);
    ReplHost::CreateDatabase(db_);
    Start();
    session_->Execute("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY)");
  }
  void TearDown() override { Stop(); }
  void Start() {
    host_ = std::make_unique<ReplHost>(cdctest::PluginPath(), config_);
    ASSERT_NE(host_->Plugin(), nullptr) << host_->StartResult().text;
    session_ = std::make_unique<HostSession>(*host_, db_);
  }
  void Stop() {
    session_.reset();
    host_.reset();
  }

  testsupport::TempDir dir_;
  std::string db_, out_, config_;
  std::unique_ptr<ReplHost> host_;
  std::unique_ptr<HostSession> session_;
};

// T10 and T11 commit in that order; T11 is released first. A File database listing the folder between the two
// releases must not find T11 before T10: T11 waits, and T10's release publishes both, in commit order.
TEST_F(CdcOrder, ListingBetweenTwoReleasesFindsNoLaterCommit) {
  HostTransaction t10(*session_), t11(*session_), t12(*session_);
  ASSERT_EQ(t10.Insert("T1", Where(10), Insert(10)).code, 0);
  ASSERT_EQ(t11.Insert("T1", Where(11), Insert(11)).code, 0);
  ASSERT_EQ(t12.Insert("T1", Where(12), Insert(12)).code, 0);
  ASSERT_EQ(t10.CommitHeld().code, 0);
  ASSERT_EQ(t11.CommitHeld().code, 0);
  ASSERT_EQ(t12.CommitHeld().code, 0);
  t12.Release();
  EXPECT_EQ(Published(out_), std::vector<std::string>{});
  t10.Release();
  EXPECT_EQ(Published(out_), std::vector<std::string>{Rec(10)});
  t11.Release();
  EXPECT_EQ(Published(out_), (std::vector<std::string>{Rec(10), Rec(11), Rec(12)}));
  EXPECT_EQ(ListFolder(out_).size(), 3u);  // nothing waiting or temporary is left
}

// Commits in the reverse order of their transaction numbers, then a restart: the new transaction's file sorts
// behind every file committed before the restart.
TEST_F(CdcOrder, RestartBetweenCommitsKeepsTheOrder) {
  constexpr int kCount = 20;
  {
    std::vector<std::unique_ptr<HostTransaction>> txs;
    for (int i = 0; i < kCount; ++i) {
      txs.push_back(std::make_unique<HostTransaction>(*session_));
      ASSERT_EQ(txs.back()->Insert("T1", Where(100 + i), Insert(100 + i)).code, 0);
    }
    for (int i = kCount - 1; i >= 0; --i) ASSERT_EQ(txs[static_cast<size_t>(i)]->Commit().code, 0);
  }
  Stop();
  Start();
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T1", Where(1), Insert(1)).code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  std::vector<std::string> expected;
  for (int i = kCount - 1; i >= 0; --i) expected.push_back(Rec(100 + i));
  expected.push_back(Rec(1));
  EXPECT_EQ(Published(out_), expected);
}

// Keys ahead of the clock in the folder (a clock set back, or a long run of commits), published, already applied
// and waiting ones: after a restart the waiting file is published, and new keys start above all of them.
TEST_F(CdcOrder, RestartStartsAboveTheKeysInTheFolder) {
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T1", Where(7), Insert(7)).code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  Stop();
  std::vector<std::string> files = FilesWithSuffix(out_, ".fbl");
  ASSERT_EQ(files.size(), 1u);
  std::string content = testsupport::ReadFile(out_ + "/" + files[0]);
  uint64_t hour = 3600ull * 1000000u;
  std::string applied = Hex(NowMicroseconds() + hour) + "_0000000000000001.fbl.done";
  std::string waiting = Hex(NowMicroseconds() + 2 * hour) + "_0000000000000002";
  testsupport::WriteFile(out_ + "/" + applied, content);
  testsupport::WriteFile(out_ + "/" + waiting + ".wait", content);

  std::string syslog = dir_.File("syslog.txt");
  testsupport::ScopedEnv env("YORVMIRROR_CDC_SYSLOG", syslog);
  Start();
  EXPECT_FALSE(testsupport::FileExists(out_ + "/" + waiting + ".wait"));
  EXPECT_TRUE(testsupport::FileExists(out_ + "/" + waiting + ".fbl"));
  EXPECT_NE(testsupport::ReadFile(syslog).find(waiting + ".wait left waiting by an earlier run is published"),
            std::string::npos)
      << testsupport::ReadFile(syslog);
  {
    HostTransaction tx(*session_);
    ASSERT_EQ(tx.Insert("T1", Where(8), Insert(8)).code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  files = FilesWithSuffix(out_, ".fbl");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1], waiting + ".fbl");
  EXPECT_EQ(Decode(out_ + "/" + files[2]).front(), Rec(8));
  EXPECT_GT(files[2], applied);
}

}  // namespace
