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
  ProcessOptions options;
  options.cwd = dir_.Path();
  options.timeout = std::chrono::seconds(120);
  std::vector<std::string> argv = {kInstallDb, "--no-defaults", "--datadir=" + data_,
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
                                   "--socket=" + socket_,
                                   "--skip-networking",
                                   "--pid-file=" + dir_.File("mysqld.pid"),
                                   "--log-error=" + dir_.File("server.log"),
                                   "--skip-log-bin",
                                   "--innodb-flush-log-at-trx-commit=0",
                                   "--innodb-buffer-pool-size=32M"};
  if (geteuid() == 0) argv.push_back("--user=root");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    FILE* out = freopen(dir_.File("stdout.log").c_str(), "a", stdout);
    (void)out;
    dup2(STDOUT_FILENO, STDERR_FILENO);
    if (chdir(dir_.Path().c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    ProcessResult r = RunProcess({kClient, "--no-defaults", "-S", socket_, "-u", User(), "-e", "SELECT 1"}, options);
    if (r.exit_status == 0) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mariadbd ended at start: " + ReadFile(dir_.File("server.log")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop();
  throw std::runtime_error("mariadbd did not become ready: " + ReadFile(dir_.File("server.log")));
}

void MariaServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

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
