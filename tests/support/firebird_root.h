// A private Firebird root for tests that open one embedded database file from several processes.
//
// The embedded engine in its default mode lets only one process open a file; a second one is refused. In the
// SuperClassic mode the processes share the file through lock files, and database events reach every process.
// The root is a temporary folder with links to every entry of the installed Firebird folder (messages, plugins,
// character sets) except firebird.conf, which is our own with "ServerMode = SuperClassic", and a lock folder.
// A process uses it when FIREBIRD names the root and FIREBIRD_LOCK the lock folder before its Firebird client
// attaches anything: the client reads its configuration once per process.
//
// The installed folder is $FIREBIRD when that is set and is not one of our roots, else
// /usr/lib/x86_64-linux-gnu/firebird/3.0. Failures (no installed folder, a link or file that cannot be made)
// throw std::runtime_error. One test thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/support.h"

namespace testsupport {

// The installed folder, as above: the client's configuration of a program as deployed, without a root of ours.
std::string InstalledFirebirdRoot();

class FirebirdRoot {
 public:
  FirebirdRoot();
  FirebirdRoot(const FirebirdRoot&) = delete;
  FirebirdRoot& operator=(const FirebirdRoot&) = delete;

  const std::string& Path() const { return root_; }
  const std::string& LockPath() const { return lock_; }
  // FIREBIRD and FIREBIRD_LOCK, for ProcessOptions::env of a child process.
  std::map<std::string, std::optional<std::string>> Environment() const;

 private:
  TempDir dir_;
  std::string root_;
  std::string lock_;
};

// The root of this test process: built on the first call and put into the process's environment. Call it before
// anything in the process attaches a Firebird database; returns null (and builds nothing) when the client has
// already been bound without it, so the caller can skip. The folder is removed when the process exits.
const FirebirdRoot* UseFirebirdRootInProcess();

// True when the Firebird client of this process runs with a root of ours (UseFirebirdRootInProcess was called
// before the first attachment).
bool ProcessUsesFirebirdRoot();

// How the tests start brenvald as a child process under the root: the program-data folder and both registry files
// in `dir`, no Oracle client, no service manager to notify, and two minutes to finish. Callers add what their run
// needs.
ProcessOptions ServerProcessOptions(const FirebirdRoot& root, const TempDir& dir);

}  // namespace testsupport
