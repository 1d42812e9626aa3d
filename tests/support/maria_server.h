// A private MariaDB server for tests: mariadb-install-db into a temporary folder, mariadbd started as a child of
// the test program on a Unix socket in that folder (no TCP: skip-networking), stopped by its own pid. It reads no
// option file of the machine (--no-defaults). Its root user has no password and is reached on the socket.
//
// When the test program runs as root, the server runs as root too (--user=root), which mariadbd allows when it
// is asked for; as a normal user it runs as that user.
//
// One server serves a whole test program: with MariaEnvironment (a GoogleTest environment) added, the first
// SharedMaria() starts it and the environment stops it after the last test (none when YORV_MARIA_NO_SERVER is
// set, for child processes); tests make their own databases in it (CreateDatabase, utf8mb4). Stop and Start let
// a test take the server away and bring it back on the same folder and socket. Not thread-safe; one test thread.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

namespace testsupport {

// True when mariadb-install-db and mariadbd are installed.
bool MariaAvailable();

class MariaServer {
 public:
  // Creates the data folder (mariadb-install-db). Throws std::runtime_error with its output when it fails.
  MariaServer();
  // Stops the server when it runs.
  ~MariaServer();
  MariaServer(const MariaServer&) = delete;
  MariaServer& operator=(const MariaServer&) = delete;

  // Starts the server and waits (at most 60 s) until it answers on its socket; throws when it does not.
  void Start();
  // Normal shutdown (SIGTERM to the server's pid), waiting for the process to end; nothing when it is stopped.
  void Stop();
  bool Running() const { return pid_ > 0; }

  const std::string& Socket() const { return socket_; }
  std::string User() const { return "root"; }

  // Runs SQL through the mariadb client on a database; the tab-separated rows without column names, NULL as
  // "NULL". Throws std::runtime_error with the client's messages when it fails.
  std::string Sql(const std::string& sql, const std::string& database = "") const;
  // A fresh database of a unique name ("t1", "t2", ...) in utf8mb4, returned.
  std::string CreateDatabase();

 private:
  TempDir dir_;
  std::string data_, socket_, tmp_;
  pid_t pid_ = -1;
  int databases_ = 0;
};

// The server of the running test program, started on first use; nullptr when MariaDB is not installed or the
// program has no MariaEnvironment (tests skip then). Throws when the server cannot be made or started.
MariaServer* SharedMaria();

class MariaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace testsupport
