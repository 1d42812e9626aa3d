// The plug-in's output folder as the replication server and an operator meet it: who may delete what was
// applied, what reaches the disk after a rename, and what a stopped server leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/replhost/replhost.h"
#include "plugin/publish_order.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/support/support.h"

namespace {

using cdctest::FilesWithSuffix;
using platform::HostSession;
using platform::HostTransaction;
using platform::ReplHost;

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

testsupport::ProcessResult RunHost(const std::string& config, const std::string& db, const std::string& script,
                                   std::vector<std::string> prefix = {}) {
  testsupport::ProcessOptions options;
  options.input = script;
  // The leak checker of a sanitizer build cannot work under ptrace (strace).
  if (!prefix.empty()) options.env["LSAN_OPTIONS"] = "detect_leaks=0";
  std::vector<std::string> args = std::move(prefix);
  for (const std::string& a :
       {cdctest::ReplhostPath(), std::string("--plugin"), cdctest::PluginPath(), std::string("--config"), config,
        std::string("--database"), db, std::string("--create")}) {
    args.push_back(a);
  }
  return testsupport::RunProcess(args, options);
}

const char kTable[] = "EXEC CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY)\n";
std::string Transaction(int id, const char* end = "COMMIT") {
  return "BEGIN\nINSERT T1 | ID = " + std::to_string(id) + " | INSERT INTO T1 VALUES (" + std::to_string(id) + ")\n" +
         end + "\n";
}

// A server running as another user in the folder's group reads and deletes what it applied, even when the
// plug-in's server runs with a umask that takes every right from the group.
TEST(CdcFolder, GroupMayReadAndDeleteWhateverTheUmask) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);  // the other user may reach the folder
  std::string out = dir.File("out"), db = dir.File("source.fdb");
  {
    ScopedUmask mask(077);
    ReplHost::CreateDatabase(db);
    ReplHost host(cdctest::PluginPath(), cdctest::WriteConfig(dir.Path(), out));
    ASSERT_NE(host.Plugin(), nullptr) << host.StartResult().text;
    HostSession session(host, db);
    session.Execute("CREATE TABLE T1 (ID INTEGER NOT NULL PRIMARY KEY)");
    HostTransaction tx(session);
    ASSERT_EQ(tx.Insert("T1", "ID = 1", "INSERT INTO T1 VALUES (1)").code, 0);
    ASSERT_EQ(tx.Commit().code, 0);
  }
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);  // group rights, and files take the folder's group
  std::vector<std::string> files = FilesWithSuffix(out, ".fbl");
  ASSERT_EQ(files.size(), 1u);
  std::string file = out + "/" + files[0];
  testsupport::ProcessResult r = testsupport::RunProcess(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=" + std::to_string(st.st_gid), "--clear-groups", "/bin/sh", "-c",
       "cat \"$0\" > /dev/null && mv \"$0\" \"$0.done\" && rm \"$0.done\"", file});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(cdctest::ListFolder(out), std::vector<std::string>{});
}

// After the rename that publishes a file, the folder is synced, so that the name survives a crash.
TEST(CdcFolder, FolderIsSyncedAfterThePublishingRename) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  testsupport::TempDir dir;
  std::string out = dir.File("out"), trace = dir.File("trace.txt");
  testsupport::ProcessResult r = RunHost(
      cdctest::WriteConfig(dir.Path(), out), dir.File("source.fdb"), kTable + Transaction(1),
      {"/usr/bin/strace", "-f", "-y", "-qq", "-e", "trace=rename,renameat,renameat2,fsync,fdatasync", "-o", trace});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> files = FilesWithSuffix(out, ".fbl");
  ASSERT_EQ(files.size(), 1u);
  std::string log = testsupport::ReadFile(trace);
  size_t rename = log.find(files[0] + "\"");
  ASSERT_NE(rename, std::string::npos) << log;
  EXPECT_NE(log.find("sync(", rename), std::string::npos) << log;
  EXPECT_NE(log.find("<" + out + ">", rename), std::string::npos) << log;
}

// A server stopped between a commit and its release leaves a complete ".tmp" file; one stopped in the middle
// of a transaction an incomplete one; a transaction released while an earlier one was held waits. The next
// start tells the complete one from the incomplete one: the incomplete one is kept, the complete one becomes
// ".undecided" under its start key, which sorts before the waiting one that it publishes.
TEST(CdcFolder, RestartReportsWhatAStoppedServerLeft) {
  testsupport::TempDir dir;
  std::string out = dir.File("out"), config = cdctest::WriteConfig(dir.Path(), out);
  // The third transaction has rows enough for a first block on disk: an incomplete file that is there.
  std::string script = std::string(kTable) +
                       "EXEC CREATE TABLE T2 (ID INTEGER NOT NULL PRIMARY KEY, PAD VARCHAR(8000))\n" +
                       Transaction(1, "COMMIT HOLD") + Transaction(2) + "BEGIN\n";
  for (int i = 1; i < 8; ++i) {
    script += "INSERT T2 | ID = " + std::to_string(i) + " | INSERT INTO T2 VALUES (" + std::to_string(i) +
              ", LPAD('', 7000, 'k'))\n";
  }
  script += "KILL\n";
  testsupport::ProcessResult r = RunHost(config, dir.File("source.fdb"), script);
  ASSERT_EQ(r.signal, 9) << r.err;
  std::vector<std::string> tmp = FilesWithSuffix(out, ".tmp");
  ASSERT_EQ(tmp.size(), 2u) << testing::PrintToString(cdctest::ListFolder(out));
  ASSERT_EQ(FilesWithSuffix(out, ".wait").size(), 1u);
  EXPECT_EQ(FilesWithSuffix(out, ".fbl").size(), 0u);
  std::string complete, incomplete;
  for (const std::string& t : tmp) {
    try {
      cdctest::Decode(out + "/" + t);
      complete = t;
    } catch (...) {  // no commit record: "Unexpected EOF"
      incomplete = t;
    }
  }
  ASSERT_FALSE(complete.empty());
  ASSERT_FALSE(incomplete.empty());

  // The server's conflict file in the making, beside the plug-in's files: not the plug-in's to report.
  std::string conflict = "0000000000000001_0000000000000001.fbl.tmp";
  testsupport::WriteFile(out + "/" + conflict, "YORV\x04");

  std::string syslog = dir.File("syslog.txt");
  testsupport::ScopedEnv env("YORVMIRROR_CDC_SYSLOG", syslog);
  ReplHost host(cdctest::PluginPath(), config);
  ASSERT_NE(host.Plugin(), nullptr);
  std::string report = testsupport::ReadFile(syslog);
  EXPECT_EQ(report.find(conflict), std::string::npos) << report;
  // "<start seconds>_<number>.tmp" becomes "<start microseconds>_<number>.undecided".
  const std::string undecided =
      cdc::ChangeFileName("", std::stoull(complete.substr(0, 16), nullptr, 16) * 1000000u,
                     static_cast<int64_t>(std::stoull(complete.substr(17, 16), nullptr, 16)), "undecided");
  EXPECT_NE(report.find("CDC: change file " + out + "/" + complete +
                        " left by an earlier run ends with its commit record, but the server stopped before the "
                        "transaction's release: kept as " + out + "/" + undecided +
                        ", which holds back the later files until an operator renames it \".fbl\" (transaction "),
            std::string::npos)
      << report;
  EXPECT_EQ(FilesWithSuffix(out, ".undecided"), std::vector<std::string>{undecided});
  EXPECT_EQ(cdctest::Decode(out + "/" + undecided).front(), "I T1 [ID +9s0:1]");
  EXPECT_NE(
      report.find("CDC: incomplete change file " + out + "/" + incomplete + " left by an earlier run, not replicated"),
      std::string::npos)
      << report;
  EXPECT_EQ(report.find("incomplete change file " + out + "/" + complete), std::string::npos) << report;
  std::vector<std::string> published = FilesWithSuffix(out, ".fbl");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(cdctest::Decode(out + "/" + published[0]).front(), "I T1 [ID +9s0:2]");
  EXPECT_LT(undecided, published[0]) << "the undecided file holds back the one committed after it";
  EXPECT_EQ(FilesWithSuffix(out, ".tmp"), (std::vector<std::string>{conflict, incomplete}));  // kept for an operator
}

// The plug-in's report file lives in the database server's process, with the server's rights: it is opened as the
// server opens its own log, created 0640 and never written through a symbolic link, so that whoever may write its
// folder cannot make the server append to a file of the link's choosing.
TEST(CdcFolder, TheReportFileIsOpenedAsTheServersOwnLog) {
  ScopedUmask mask(022);
  testsupport::TempDir dir;
  const std::string out = dir.File("out");
  const std::string config = cdctest::WriteConfig(dir.Path(), out);
  ASSERT_EQ(mkdir(out.c_str(), 0770), 0);
  // An incomplete change file of an earlier run: the plug-in reports it when it starts.
  testsupport::WriteFile(out + "/0000000000000001_0000000000000002.tmp", "junk");
  const std::string victim = dir.File("victim"), link = dir.File("link.txt"), fresh = dir.File("fresh.txt");
  testsupport::WriteFile(victim, "");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  for (const std::string& syslog : {link, fresh}) {
    SCOPED_TRACE(syslog);
    testsupport::ScopedEnv env("YORVMIRROR_CDC_SYSLOG", syslog);
    ReplHost host(cdctest::PluginPath(), config);
    ASSERT_NE(host.Plugin(), nullptr) << host.StartResult().text;
  }
  EXPECT_EQ(testsupport::ReadFile(victim), "");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(testsupport::ReadFile(fresh).find("CDC: incomplete change file " + out +
                                              "/0000000000000001_0000000000000002.tmp left by an earlier run"),
            std::string::npos);
}

}  // namespace
