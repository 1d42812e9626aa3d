/*
 * Creates a throwaway PostgreSQL cluster, runs its server as a child process and talks to it
 * through the psql and pg_isready programs. The constructor only runs initdb; Start must follow
 * before Psql or CreateDatabase can work. SharedPostgres does both for the one cluster of the
 * process, but only after PostgresEnvironment::SetUp has allowed it, and TearDown destroys that
 * cluster.
 */
#include "tests/support/pg_cluster.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

std::unique_ptr<PostgresCluster> g_cluster;

}  // namespace

std::string PostgresBinDir() {
  // An empty variable counts as unset.
  const char* dir = getenv("YORVMIRROR_PGBIN");
  return dir && *dir ? dir : "/usr/lib/postgresql/15/bin";
}

bool PostgresAvailable() {
  return access((PostgresBinDir() + "/initdb").c_str(), X_OK) == 0 &&
         access((PostgresBinDir() + "/postgres").c_str(), X_OK) == 0;
}

// Only initdb and postgres need this wrapping; the client programs run as the current user, root
// included.
std::vector<std::string> PostgresCluster::AsOwner(std::vector<std::string> argv) const {
  if (geteuid() != 0) return argv;
  std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

PostgresCluster::PostgresCluster() {
  data_ = dir_.File("pg");
  // PostgreSQL refuses a data folder that is open to other users, hence the owner-only mode.
  if (mkdir(data_.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + data_);
  if (geteuid() == 0) {
    // The server runs as nobody: it must reach its folder through the temporary folder and own the cluster.
    struct passwd* pw = getpwnam("nobody");
    if (!pw) throw std::runtime_error("no user nobody to run PostgreSQL as");
    // Mode 0711 lets nobody pass through the temporary folder without being able to list it.
    chmod(dir_.Path().c_str(), 0711);
    if (chown(data_.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot chown " + data_);
  }
  ProcessOptions options;
  options.cwd = data_;
  options.timeout = std::chrono::seconds(120);
  // Fixes the locale initdb gives the cluster, so sorting and messages do not depend on the
  // machine.
  options.env["LC_ALL"] = "C";
  ProcessResult r = RunProcess(AsOwner({PostgresBinDir() + "/initdb", "-D", data_, "-U", "postgres", "--auth=trust",
                                        "-E", "UTF8", "--no-sync", "--no-instructions"}),
                               options);
  if (r.exit_status != 0) throw std::runtime_error("initdb failed: " + r.out + r.err);
}

// The body runs before the members are destroyed, so the server is stopped while dir_ still
// exists.
PostgresCluster::~PostgresCluster() { Stop(); }

void PostgresCluster::Start() {
  // Starting a running server does nothing, so a test may call Start without asking Running first.
  if (pid_ > 0) return;
  // The data folder doubles as the socket folder, so the fixed port number cannot clash with
  // another cluster's. Without fsync an operating system crash could lose data, which a throwaway
  // cluster can afford.
  std::vector<std::string> argv =
      AsOwner({PostgresBinDir() + "/postgres", "-D", data_, "-k", data_, "-c", "listen_addresses=", "-c", "fsync=off",
               "-c", "logging_collector=off", "-p", std::to_string(Port())});
  std::string log = data_ + "/server.log";
  pid_ = StartServerProcess(argv, data_, log);
  WaitForServer(
      pid_,
      [this] {
        ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        return RunProcess({PostgresBinDir() + "/pg_isready", "-q", "-h", data_, "-p", std::to_string(Port())},
                          options)
                   .exit_status == 0;
      },
      "postgres", log, SIGINT);
}

void PostgresCluster::Stop() { StopServerProcess(pid_, SIGINT); }

std::string PostgresCluster::Psql(const std::string& sql, const std::string& database) const {
  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  // The SQL goes in through standard input, so it needs no quoting and may hold several
  // statements; ON_ERROR_STOP turns the first failing one into a non-zero exit status.
  options.input = sql;
  ProcessResult r = RunProcess({PostgresBinDir() + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                                data_, "-p", std::to_string(Port()), "-U", User(), "-d", database, "-f", "-"},
                               options);
  if (r.exit_status != 0) throw std::runtime_error("psql failed: " + r.err + r.out);
  return r.out;
}

std::string PostgresCluster::CreateDatabase() {
  // The counter belongs to the cluster and moves before the statement runs, so a failed creation
  // does not reuse its name.
  std::string name = "t" + std::to_string(++databases_);
  Psql("CREATE DATABASE " + name + ";");
  return name;
}

bool g_cluster_wanted = false, g_cluster_tried = false;

PostgresCluster* SharedPostgres() {
  // Made on first use, so that a program whose tests run one at a time (ctest) starts a cluster only for the
  // tests that need one.
  if (!g_cluster && g_cluster_wanted && !g_cluster_tried) {
    // Set before construction, so a failing initdb throws once and later calls return nullptr
    // instead of repeating it.
    g_cluster_tried = true;
    g_cluster = std::make_unique<PostgresCluster>();
    g_cluster->Start();
  }
  return g_cluster.get();
}

void PostgresEnvironment::SetUp() {
  // A child process of a test reaches its parent's cluster through the DSN and starts none of its own.
  const char* none = getenv("YORV_PG_NO_CLUSTER");
  // An empty YORV_PG_NO_CLUSTER counts as unset.
  g_cluster_wanted = PostgresAvailable() && !(none && *none);
}

// g_cluster_tried stays set, so a later SharedPostgres returns nullptr and starts no second
// cluster.
void PostgresEnvironment::TearDown() { g_cluster.reset(); }

}  // namespace testsupport
