#include "tests/support/maria_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

std::unique_ptr<MariaServer> g_server;
bool g_server_wanted = false, g_server_tried = false;

const char kInstallDb[] = "/usr/bin/mariadb-install-db";
const char kServer[] = "/usr/sbin/mariadbd";
const char kClient[] = "/usr/bin/mariadb";

}  // namespace

bool MariaAvailable() { return access(kInstallDb, X_OK) == 0 && access(kServer, X_OK) == 0 && access(kClient, X_OK) == 0; }

MariaServer::MariaServer() {
  data_ = dir_.File("data");
  socket_ = dir_.File("mysqld.sock");
  // A temporary folder of its own: servers of test programs that run side by side would otherwise meet in
  // /tmp under the same temporary table names, and the installation fails.
  tmp_ = dir_.File("tmp");
  if (mkdir(tmp_.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + tmp_);
  ProcessOptions options;
  options.cwd = dir_.Path();
  options.timeout = std::chrono::seconds(120);
  std::vector<std::string> argv = {kInstallDb, "--no-defaults", "--datadir=" + data_, "--tmpdir=" + tmp_,
                                   "--auth-root-authentication-method=normal", "--skip-test-db"};
  if (geteuid() == 0) argv.push_back("--user=root");
  ProcessResult r = RunProcess(argv, options);
  if (r.exit_status != 0) throw std::runtime_error("mariadb-install-db failed: " + r.out + r.err);
}

MariaServer::~MariaServer() { Stop(); }

void MariaServer::Start() {
  if (pid_ > 0) return;
  std::vector<std::string> argv = {kServer,
                                   "--no-defaults",
                                   "--datadir=" + data_,
                                   "--tmpdir=" + tmp_,
                                   "--socket=" + socket_,
                                   "--skip-networking",
                                   "--pid-file=" + dir_.File("mysqld.pid"),
                                   "--log-error=" + dir_.File("server.log"),
                                   "--skip-log-bin",
                                   "--innodb-flush-log-at-trx-commit=0",
                                   "--innodb-buffer-pool-size=32M"};
  if (geteuid() == 0) argv.push_back("--user=root");
  pid_ = StartServerProcess(argv, dir_.Path(), dir_.File("server.log"));
  WaitForServer(
      pid_,
      [this] {
        ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        return RunProcess({kClient, "--no-defaults", "-S", socket_, "-u", User(), "-e", "SELECT 1"}, options)
                   .exit_status == 0;
      },
      "mariadbd", dir_.File("server.log"), SIGTERM);
}

void MariaServer::Stop() { StopServerProcess(pid_, SIGTERM); }

std::string MariaServer::Sql(const std::string& sql, const std::string& database) const {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  options.input = sql;
  std::vector<std::string> argv = {kClient, "--no-defaults", "-S", socket_, "-u", User(), "-N", "-B",
                                   "--default-character-set=utf8mb4"};
  if (!database.empty()) argv.push_back(database);
  ProcessResult r = RunProcess(argv, options);
  if (r.exit_status != 0) throw std::runtime_error("mariadb failed: " + r.err + r.out);
  return r.out;
}

std::string MariaServer::CreateDatabase() {
  std::string name = "t" + std::to_string(++databases_);
  Sql("CREATE DATABASE " + name + " CHARACTER SET utf8mb4;");
  return name;
}

MariaServer* SharedMaria() {
  // Made on first use, so that a program whose tests run one at a time (ctest) starts a server only for the
  // tests that need one.
  if (!g_server && g_server_wanted && !g_server_tried) {
    g_server_tried = true;
    g_server = std::make_unique<MariaServer>();
    g_server->Start();
  }
  return g_server.get();
}

void MariaEnvironment::SetUp() {
  // A child process of a test reaches its parent's server through the DSN and starts none of its own.
  const char* none = getenv("YORV_MARIA_NO_SERVER");
  g_server_wanted = MariaAvailable() && !(none && *none);
}

void MariaEnvironment::TearDown() { g_server.reset(); }

}  // namespace testsupport
