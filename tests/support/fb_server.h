// A private Firebird 3 server for tests that deploy as a DBA does: the SuperServer (`/usr/sbin/firebird`, Debian's
// firebird3.0-server) listening on a loopback port of its own, with its own firebird.conf, security database and
// lock folder in a temporary folder. It is never the machine's own service: nothing under /etc or /var is used, and
// the installed service need not run (scripts/bootstrap installs the package without starting it).
//
// The security database is made from the installed security.sql with one user, SYSDBA, whose password is a fresh
// one for each server. Clients reach the server through connection strings "127.0.0.1/<port>:<path>"; the test
// process's own client needs nothing of the server's folder for that, so embedded and remote attachments mix.
//
// Stop and Start let a test take the server away and bring it back on the same port and files (a server restart
// as a DBA or a package upgrade makes it). Kill ends it with SIGKILL, as a crash would. Failures (no server
// installed, a security database or server that cannot be made or started) throw std::runtime_error with the
// server's or isql's output. Not thread-safe; one test thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/support/support.h"

namespace testsupport {

// True when Debian's Firebird server program and isql are installed (tests skip otherwise).
bool FirebirdServerAvailable();

class FirebirdServer {
 public:
  // Makes the folder, the configuration and the security database, then starts the server and waits until it
  // accepts connections.
  FirebirdServer();
  // Stops the server when it runs; removes the folder.
  ~FirebirdServer();
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  // Starts the server (nothing when it runs) and waits (at most 60 s) until its port accepts connections.
  void Start();
  // SIGTERM, waiting for the process to end; nothing when it is stopped.
  void Stop();
  // SIGKILL, as a crash of the server; the port is free once it returns.
  void Kill();
  bool Running() const { return pid_ > 0; }

  int Port() const { return port_; }
  // "127.0.0.1/<port>:<path>": a database file of this server, as brenvald, ostrel and isql name it.
  std::string Remote(const std::string& path) const;
  const std::string& SysdbaPassword() const { return sysdba_password_; }
  // The server's folder: databases a test creates through the server may live here (the server runs as the test
  // program's user and writes the files itself).
  const std::string& Folder() const { return dir_.Path(); }

  // Creates a user of the server's security database (Srp), with the password given.
  void AddUser(const std::string& user, const std::string& password);
  // Creates a dialect-3 database with the default character set UTF8 at `path` (a local file path of the
  // server), owned by SYSDBA; returns Remote(path).
  std::string CreateDatabase(const std::string& path);
  // Runs SQL through isql on a database of the server as `user` (SYSDBA when empty, with its password); isql
  // stops at the first error (SET BAIL ON). Returns isql's standard output. Throws std::runtime_error with isql's
  // messages when it fails.
  std::string Isql(const std::string& database, const std::string& sql, const std::string& user = "",
                   const std::string& password = "") const;

 private:
  TempDir dir_;
  std::string root_;  // our Firebird root: links to the installed files, our firebird.conf and databases.conf
  std::string lock_;  // the server's lock folder
  std::string security_;
  std::string log_;
  std::string sysdba_password_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace testsupport
