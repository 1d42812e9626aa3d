// README.md's "A first replication of your own", run as written: the test takes the section's scripts from
// README.md itself (so the page and the test cannot drift apart), points them at a private Firebird server and
// its own folders, and runs them in the page's order, the programs as an account other than root where the test
// runs as root: seed the target, make the user and its rights, describe the replication, one run by hand, then
// the service with a run asked for by the page's SIGNAL line. Rows committed by the application must arrive, every
// column of both tables. Then what a DBA meets next: an application user cannot stop the service (the page keeps
// it out of the configuration database), a failed run shows in the service's status and on its standard error,
// and the page's SIGNAL EXIT after it ends the service with the status its unit does not restart.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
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
    // What the application had before replication: its database, a parent table and a child whose customer is
    // NOT NULL and a foreign key, and a row in each.
    server_->CreateDatabase(data_ + "sales.fdb");
    Sales("CREATE TABLE CUSTOMERS (ID INTEGER NOT NULL PRIMARY KEY, FULL_NAME VARCHAR(60) NOT NULL);\n"
          "CREATE TABLE ORDERS (ID INTEGER NOT NULL PRIMARY KEY, CUSTOMER INTEGER NOT NULL REFERENCES CUSTOMERS, "
          "QTY INTEGER);\n"
          "INSERT INTO CUSTOMERS VALUES (1, 'Ærø Kranführer 𝄞');\nINSERT INTO ORDERS VALUES (1, 1, 10);\nCOMMIT;\n");
  }

  std::string Deployed(const std::string& text) const {
    std::string host = server_->Remote("");
    host.pop_back();  // "127.0.0.1/<port>" for the page's "dbhost"
    return Replace(Replace(Replace(text, "dbhost:", host + ":"), "/data/", data_), "/var/tmp/", dir_.File("tmp/"));
  }

  std::string Sales(const std::string& sql) const { return server_->Isql(server_->Remote(data_ + "sales.fdb"), sql); }
  // The target's rows, "id customer qty" each, with the customer's name after ORDERS' rows.
  std::vector<std::string> MirrorRows() const {
    std::istringstream out(server_->Isql(
        server_->Remote(data_ + "mirror.fdb"),
        "SET HEADING OFF;\nSELECT ID || ' ' || CUSTOMER || ' ' || COALESCE(QTY, -1) FROM ORDERS ORDER BY ID;\n"
        "SELECT 'C' || ID || ' ' || FULL_NAME FROM CUSTOMERS ORDER BY ID;\n"));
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
    return e2etest::Spawn(AsDeployAccount({testsupport::BinaryPath("server/brenvald")}), env, home_, Journal());
  }
  // The service's standard error, as the journal would keep it.
  std::string Journal() const { return dir_.File("journal"); }

  // The exit statuses the packaged unit (the one /install writes) does not restart.
  std::vector<int> NotRestarted() const {
    ProcessResult unit = RunProcess({testsupport::BinaryPath("packaging/yorv_packaged_files"), "unit", "/x"});
    std::istringstream lines(unit.out);
    std::vector<int> codes;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("RestartPreventExitStatus=", 0) != 0) continue;
      std::istringstream words(line.substr(25));
      for (int code; words >> code;) codes.push_back(code);
    }
    return codes;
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
  ASSERT_EQ(blocks.size(), 5u) << "the section's scripts: seed, rights, configuration, guard, signal";
  ASSERT_EQ(blocks[0].kind, "sh");
  ASSERT_EQ(blocks[1].kind, "sql");
  ASSERT_EQ(blocks[2].kind, "ostrel");
  ASSERT_EQ(blocks[3].kind, "sql");
  ASSERT_EQ(blocks[4].kind, "sh");
  const std::string alice = "C1 Ærø Kranführer 𝄞", bob = "C2 Björk ௵ 💡";

  // Seed the target, as the server's SYSDBA (the DBA's own account).
  ProcessResult seed = Run({"/bin/sh", "-e", "-c", Deployed(blocks[0].text)}, "", false);
  ASSERT_EQ(seed.exit_status, 0) << seed.out << seed.err;
  EXPECT_EQ(MirrorRows(), (std::vector<std::string>{"1 1 10", alice}));
  // The backup went to a private folder, which is gone.
  int left = 0;
  if (DIR* tmp = opendir(dir_.File("tmp").c_str())) {
    while (dirent* entry = readdir(tmp)) left += entry->d_name[0] != '.';
    closedir(tmp);
  }
  EXPECT_EQ(left, 0);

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

  // The configuration database lets in the server's user and the administrators only.
  const std::string guard = dir_.File("guard.sql");
  testsupport::WriteFile(guard, Deployed(blocks[3].text));
  ProcessResult guarded =
      Run({"/usr/bin/isql-fb", "-q", "-bail", "-user", "SYSDBA", "-password", server_->SysdbaPassword(), "-i", guard},
          "", false);
  ASSERT_EQ(guarded.exit_status, 0) << guarded.out << guarded.err;

  // The application writes (a new customer and its order in one transaction); one run by hand replicates it, and
  // says at the log's default detail that it ran.
  Sales("INSERT INTO CUSTOMERS VALUES (2, 'Björk ௵ 💡');\nINSERT INTO ORDERS VALUES (2, 2, 20);\n"
        "UPDATE ORDERS SET QTY = 11 WHERE ID = 1;\nCOMMIT;\n");
  ProcessResult by_hand = Run({testsupport::BinaryPath("server/brenvald"), "-a", "--go"});
  EXPECT_EQ(by_hand.exit_status, 0) << by_hand.out << by_hand.err << Log();
  EXPECT_EQ(MirrorRows(), (std::vector<std::string>{"1 1 11", "2 2 20", alice, bob})) << Log();
  EXPECT_NE(Log().find("Replication run started"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Replication run finished: 2 inserts, 1 updates, 0 deletes, 0 errors, 0 conflicts"),
            std::string::npos)
      << Log();

  // The service: ready, then a run at the page's signal.
  NotifySocket notify(dir_.File("notify"));
  ASSERT_TRUE(notify.Bound());
  pid_t service = StartService(dir_.File("notify"));
  ASSERT_GT(service, 0);
  EXPECT_TRUE(notify.WaitFor("READY=1", std::chrono::seconds(30))) << Log();
  Sales("INSERT INTO ORDERS VALUES (3, 1, 30);\nDELETE FROM ORDERS WHERE ID = 2;\nCOMMIT;\n");
  ProcessResult signalled = Run({"/bin/sh", "-e", "-c", Deployed(blocks[4].text)});
  EXPECT_EQ(signalled.exit_status, 0) << signalled.out << signalled.err;
  EXPECT_TRUE(MirrorBecomes({"1 1 11", "3 1 30", alice, bob}, std::chrono::seconds(30))) << Log();
  EXPECT_FALSE(notify.WaitForPrefix("STATUS=Last run at ", std::chrono::seconds(30)).empty());

  // An application user of the same server cannot reach the configuration database, so its EXITNOW never
  // reaches the service: the attachment is refused, and the service goes on replicating.
  server_->AddUser("APPUSER", "app-secret");
  Sales("GRANT SELECT, INSERT, UPDATE, DELETE ON ORDERS TO USER APPUSER;\nCOMMIT;\n");
  std::string refused;
  try {
    server_->Isql(server_->Remote(data_ + "yorvmirror.fdb"), "EXECUTE BLOCK AS BEGIN POST_EVENT 'EXITNOW'; END;\n",
                  "APPUSER", "app-secret");
  } catch (const std::runtime_error& e) {
    refused = e.what();
  }
  EXPECT_NE(refused.find("Only the replication server and the administrators attach here"), std::string::npos)
      << refused;
  Sales("INSERT INTO ORDERS VALUES (4, 2, 40);\nCOMMIT;\n");
  signalled = Run({"/bin/sh", "-e", "-c", Deployed(blocks[4].text)});
  EXPECT_EQ(signalled.exit_status, 0) << signalled.out << signalled.err;
  EXPECT_TRUE(MirrorBecomes({"1 1 11", "3 1 30", "4 2 40", alice, bob}, std::chrono::seconds(30))) << Log();
  EXPECT_EQ(waitpid(service, nullptr, WNOHANG), 0) << "the service ended" << Log();

  // A run that fails (the target's grant taken away) says so in the status, with its pair, the error and when
  // the next run comes, and its error lines go to standard error.
  server_->Isql(server_->Remote(data_ + "mirror.fdb"), "REVOKE INSERT ON ORDERS FROM USER REPL;\nCOMMIT;\n");
  Sales("INSERT INTO ORDERS VALUES (5, 1, 50);\nCOMMIT;\n");
  signalled = Run({"/bin/sh", "-e", "-c", Deployed(blocks[4].text)});
  EXPECT_EQ(signalled.exit_status, 0) << signalled.out << signalled.err;
  // Reports of the runs before it may still wait in the socket: the first one that says a run failed.
  std::string failed;
  for (std::string report = "-"; !report.empty() && failed.empty();) {
    report = notify.WaitForPrefix("STATUS=Last run at ", std::chrono::seconds(30));
    if (report.find(" failed: ") != std::string::npos) failed = report;
  }
  EXPECT_NE(failed.find(" failed: Error (id \""), std::string::npos) << failed << Log();
  EXPECT_NE(failed.find("happen during execution of schema Sales (sales -> mirror): "), std::string::npos) << failed;
  EXPECT_NE(failed.find("no permission for INSERT access to TABLE ORDERS"), std::string::npos) << failed;
  EXPECT_NE(failed.find(" (next run at "), std::string::npos) << failed;
  EXPECT_NE(testsupport::ReadFile(Journal()).find("no permission for INSERT access to TABLE ORDERS"),
            std::string::npos)
      << testsupport::ReadFile(Journal());

  // The page's SIGNAL EXIT after the failed run: the service ends with a status its unit does not restart, and
  // the log says what asked it to stop.
  signalled = Run({"/bin/sh", "-e", "-c", Replace(Deployed(blocks[4].text), "SIGNAL REPLICATE", "SIGNAL EXIT")});
  EXPECT_EQ(signalled.exit_status, 0) << signalled.out << signalled.err;
  int status = 0;
  ASSERT_EQ(waitpid(service, &status, 0), service);
  ASSERT_TRUE(WIFEXITED(status)) << status << Log();
  EXPECT_EQ(WEXITSTATUS(status), 1) << Log();
  const std::vector<int> not_restarted = NotRestarted();
  EXPECT_NE(std::find(not_restarted.begin(), not_restarted.end(), WEXITSTATUS(status)), not_restarted.end());
  EXPECT_NE(Log().find("The service stops: asked for by the exit event of the configuration database (EXITNOW"),
            std::string::npos)
      << Log();

  // Started again with the grant back, it replicates the row that waited, and a stop by the service manager
  // after good runs only ends with 0.
  server_->Isql(server_->Remote(data_ + "mirror.fdb"), "GRANT INSERT ON ORDERS TO USER REPL;\nCOMMIT;\n");
  service = StartService(dir_.File("notify"));
  ASSERT_GT(service, 0);
  EXPECT_TRUE(notify.WaitFor("READY=1", std::chrono::seconds(30))) << Log();
  signalled = Run({"/bin/sh", "-e", "-c", Deployed(blocks[4].text)});
  EXPECT_EQ(signalled.exit_status, 0) << signalled.out << signalled.err;
  EXPECT_TRUE(MirrorBecomes({"1 1 11", "3 1 30", "4 2 40", "5 1 50", alice, bob}, std::chrono::seconds(30))) << Log();
  ASSERT_EQ(kill(service, SIGTERM), 0);
  ASSERT_EQ(waitpid(service, &status, 0), service);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Log();
  EXPECT_NE(Log().find("The service stops: asked for by the signal SIGTERM"), std::string::npos) << Log();
}

}  // namespace
