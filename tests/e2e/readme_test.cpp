// README.md's "A first replication of your own", run as written: the test takes the section's scripts from
// README.md itself (so the page and the test cannot drift apart), points them at a private Firebird server and
// its own folders, and runs them in the page's order, the programs as an account other than root where the test
// runs as root: seed the target, make the user and its rights, describe the replication, one run by hand, then
// the service with a run asked for by the page's SIGNAL line. Rows committed by the application must arrive.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/deployed.h"
#include "tests/support/fb_server.h"
#include "tests/support/support.h"

namespace {

using e2etest::AsDeployAccount;
using e2etest::NotifySocket;
using testsupport::FirebirdServer;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RunProcess;
using testsupport::TempDir;

struct Block {
  std::string kind;  // the fence's info word: sh, sql, ostrel
  std::string text;
};

// The fenced blocks of the README's section, in the page's order.
std::vector<Block> SectionBlocks(const std::string& heading) {
  const std::string readme = testsupport::ReadFile(testsupport::SourcePath("README.md"));
  const size_t start = readme.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end == std::string::npos ? std::string::npos : end - start));
  std::vector<Block> blocks;
  std::string line;
  bool inside = false;
  while (std::getline(section, line)) {
    if (line.rfind("```", 0) == 0) {
      inside = !inside;
      if (inside) blocks.push_back({line.substr(3), ""});
    } else if (inside) {
      blocks.back().text += line + "\n";
    }
  }
  return blocks;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class ReadmeFirstReplication : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::FirebirdServerAvailable()) GTEST_SKIP() << "no Firebird server installed";
    server_ = std::make_unique<FirebirdServer>();
    // The page's places: the server's host, its data folder, a temporary folder, and a home for the account.
    data_ = server_->Folder() + "/data/";
    ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);
    home_ = dir_.File("home");
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    ASSERT_TRUE(e2etest::GiveToDeployAccount(home_));
    ASSERT_EQ(mkdir(dir_.File("tmp").c_str(), 0700), 0);
    // What the application had before replication: its database, its table and a row.
    server_->CreateDatabase(data_ + "sales.fdb");
    Sales("CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, QTY INTEGER);\n"
          "INSERT INTO ORDERS VALUES (1, 10);\nCOMMIT;\n");
  }

  std::string Deployed(const std::string& text) const {
    std::string host = server_->Remote("");
    host.pop_back();  // "127.0.0.1/<port>" for the page's "dbhost"
    return Replace(Replace(Replace(text, "dbhost:", host + ":"), "/data/", data_), "/var/tmp/", dir_.File("tmp/"));
  }

  std::string Sales(const std::string& sql) const { return server_->Isql(server_->Remote(data_ + "sales.fdb"), sql); }
  // The target's rows, "id qty" each.
  std::vector<std::string> MirrorRows() const {
    std::istringstream out(server_->Isql(server_->Remote(data_ + "mirror.fdb"),
                                         "SET HEADING OFF;\nSELECT ID || ' ' || QTY FROM ORDERS ORDER BY ID;\n"));
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(out, line)) {
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos) continue;
      rows.push_back(line.substr(first, line.find_last_not_of(" \t") - first + 1));
    }
    return rows;
  }

  // The environment of the programs: the machine-wide and per-user registry files and the program-data folder
  // in the account's home, the built programs first on the path, and no service manager unless asked.
  std::map<std::string, std::optional<std::string>> ProgramEnvironment() const {
    const char* path = getenv("PATH");
    return {{"YORVMIRROR_HKLM", home_ + "/registry.reg"},
            {"YORVMIRROR_HKCU", home_ + "/user.reg"},
            {"PROGRAMDATA", home_},
            {"HOME", home_},
            {"NOTIFY_SOCKET", std::nullopt},
            {"YORVMIRROR_OCI", home_ + "/no-oci.so"},
            {"SYSDBA_PASSWORD", server_->SysdbaPassword()},
            {"PATH", testsupport::BinaryPath("editor") + ":" + testsupport::BinaryPath("server") + ":" +
                         (path ? path : "/usr/bin:/bin")}};
  }

  ProcessResult Run(const std::vector<std::string>& argv, const std::string& input = "", bool as_account = true) const {
    ProcessOptions options;
    options.env = ProgramEnvironment();
    options.input = input;
    options.cwd = home_;
    options.timeout = std::chrono::seconds(60);
    return RunProcess(as_account ? AsDeployAccount(argv) : argv, options);
  }

  // The service's command line as the unit starts it, as the account; its pid.
  pid_t StartService(const std::string& notify) const {
    auto env = ProgramEnvironment();
    env["NOTIFY_SOCKET"] = notify;
    return e2etest::Spawn(AsDeployAccount({testsupport::BinaryPath("server/brenvald")}), env, home_);
  }

  bool MirrorBecomes(const std::vector<std::string>& rows, std::chrono::seconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (MirrorRows() == rows) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return MirrorRows() == rows;
  }

  std::string Log() const {
    const std::string log = home_ + "/Yorvmirror/Replicate.log";
    return testsupport::FileExists(log) ? testsupport::ReadFile(log) : "(no log)";
  }

  TempDir dir_;
  std::unique_ptr<FirebirdServer> server_;
  std::string data_, home_;
};

TEST_F(ReadmeFirstReplication, EndsInAServiceThatReplicates) {
  const std::vector<Block> blocks = SectionBlocks("## A first replication of your own");
  ASSERT_EQ(blocks.size(), 4u) << "the section's scripts: seed, rights, configuration, signal";
  ASSERT_EQ(blocks[0].kind, "sh");
  ASSERT_EQ(blocks[1].kind, "sql");
  ASSERT_EQ(blocks[2].kind, "ostrel");
  ASSERT_EQ(blocks[3].kind, "sh");

  // Seed the target, as the server's SYSDBA (the DBA's own account).
  ProcessResult seed = Run({"/bin/sh", "-e", "-c", Deployed(blocks[0].text)}, "", false);
  ASSERT_EQ(seed.exit_status, 0) << seed.out << seed.err;
  EXPECT_EQ(MirrorRows(), (std::vector<std::string>{"1 10"}));

  // The user and its rights, as SYSDBA.
  const std::string rights = dir_.File("repl.sql");
  testsupport::WriteFile(rights, Deployed(blocks[1].text));
  ProcessResult granted =
      Run({"/usr/bin/isql-fb", "-q", "-bail", "-user", "SYSDBA", "-password", server_->SysdbaPassword(), "-i", rights},
          "", false);
  ASSERT_EQ(granted.exit_status, 0) << granted.out << granted.err;

  // The configuration, as the page runs it.
  ProcessResult described = Run({testsupport::BinaryPath("editor/ostrel"), "-b", "-e"}, Deployed(blocks[2].text));
  ASSERT_EQ(described.exit_status, 0) << described.out << described.err;
  EXPECT_EQ(described.out.find("Error"), std::string::npos) << described.out;

  // The application writes; one run by hand replicates it.
  Sales("INSERT INTO ORDERS VALUES (2, 20);\nUPDATE ORDERS SET QTY = 11 WHERE ID = 1;\nCOMMIT;\n");
  ProcessResult by_hand = Run({testsupport::BinaryPath("server/brenvald"), "-a", "--go"});
  EXPECT_EQ(by_hand.exit_status, 0) << by_hand.out << by_hand.err << Log();
  EXPECT_EQ(MirrorRows(), (std::vector<std::string>{"1 11", "2 20"})) << Log();

  // The service: ready, then a run at the page's signal.
  NotifySocket notify(dir_.File("notify"));
  ASSERT_TRUE(notify.Bound());
  pid_t service = StartService(dir_.File("notify"));
  ASSERT_GT(service, 0);
  EXPECT_TRUE(notify.WaitFor("READY=1", std::chrono::seconds(30))) << Log();
  Sales("INSERT INTO ORDERS VALUES (3, 30);\nDELETE FROM ORDERS WHERE ID = 2;\nCOMMIT;\n");
  ProcessResult signalled = Run({"/bin/sh", "-e", "-c", Deployed(blocks[3].text)});
  EXPECT_EQ(signalled.exit_status, 0) << signalled.out << signalled.err;
  EXPECT_TRUE(MirrorBecomes({"1 11", "3 30"}, std::chrono::seconds(30))) << Log();

  ASSERT_EQ(kill(service, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(service, &status, 0), service);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Log();
}

}  // namespace
