// A private PostgreSQL 15 cluster for tests: initdb in a temporary folder, the server started as a child of the
// test program on a Unix socket in that folder (no TCP: listen_addresses is empty), stopped by its own pid.
//
// initdb and postgres refuse to run as root. When the test program runs as root (here and in CI), the cluster
// folder is given to the unprivileged user `nobody` and every server program runs through `setpriv` as that
// user; as a normal user they run directly. The superuser of the cluster is "postgres", trusted on the socket.
//
// One cluster serves a whole test program: with PostgresEnvironment (a GoogleTest environment) added, the first
// SharedPostgres() starts it and the environment stops it after the last test (none when YORV_PG_NO_CLUSTER is
// set, for child processes); tests make their own databases in it (CreateDatabase). Stop and
// Start let a test take the server away mid-run and bring it back on the same folder and socket.
// Not thread-safe; one test thread.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

namespace testsupport {

// The folder of the installed server programs (YORVMIRROR_PGBIN overrides it).
std::string PostgresBinDir();
// True when initdb and postgres are there.
bool PostgresAvailable();

class PostgresCluster {
 public:
  // Creates the cluster (initdb). Throws std::runtime_error with initdb's output when it fails.
  PostgresCluster();
  // Stops the server when it runs.
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Starts the server and waits (at most 60 s) until it accepts connections; throws when it does not.
  void Start();
  // Fast shutdown (SIGINT to the server's pid), waiting for the process to end; nothing when it is stopped.
  void Stop();
  bool Running() const { return pid_ > 0; }

  const std::string& SocketDir() const { return data_; }
  int Port() const { return 5432; }
  std::string User() const { return "postgres"; }

  // Runs SQL through psql on a database (ON_ERROR_STOP); the unaligned, tuples-only output. Throws
  // std::runtime_error with psql's messages when it fails.
  std::string Psql(const std::string& sql, const std::string& database = "postgres") const;
  // A fresh database of a unique name ("t1", "t2", ...), returned.
  std::string CreateDatabase();

 private:
  // argv run as the cluster's owner (through setpriv when this process is root).
  std::vector<std::string> AsOwner(std::vector<std::string> argv) const;

  TempDir dir_;
  std::string data_;  // the cluster folder, also the socket folder
  pid_t pid_ = -1;
  int databases_ = 0;
};

// The cluster of the running test program, started on first use; nullptr when PostgreSQL is not installed or
// the program has no PostgresEnvironment (tests skip then). Throws when the cluster cannot be made or started.
PostgresCluster* SharedPostgres();

class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testsupport
