// A stand-in Oracle server for the tests: a folder of its own with a first user, reached through the program's
// Oracle client binding (the stand-in client bound by path before the first use), and read back as a DBA sees it.
//
// The client is loaded once per process: BindClient() points YORVMIRROR_OCI at the built stand-in and must run
// before anything in the process touches the binding. Execute runs one statement as the first user in a session
// of its own and commits it (DDL, seeding rows, stored procedures, sequences); Query reads rows straight from a
// user's SQLite file, every column as SQLite's text (blobs as their bytes, NULL as nullopt). SwitchOff/SwitchOn
// take the server down and up (the stand-in's server.down switch).
//
// Failures throw the binding's ReplException (Execute) or std::runtime_error (Query). Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/oci_binding.h"
#include "tests/support/fb_run.h"

namespace testsupport {

class OraServer {
 public:
  // Makes the folder's server with its first user `user`/`password` (upper-cased name), at its first logon.
  explicit OraServer(const std::string& folder, const std::string& user = "SCOTT",
                     const std::string& password = "tiger");
  ~OraServer();
  OraServer(const OraServer&) = delete;
  OraServer& operator=(const OraServer&) = delete;

  // Binds the stand-in client for the whole process (idempotent); true when the binding loaded it.
  static bool BindClient();

  const std::string& Folder() const { return folder_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }

  void Execute(const std::string& sql);
  // The integer the query answers through the client, as the first user (for sequences: `S.NEXTVAL FROM DUAL`).
  int32_t Integer(const std::string& sql);
  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> Query(const std::string& sql, const std::string& schema = "");
  std::string QueryText(const std::string& sql, const std::string& schema = "");

  void SwitchOff();
  void SwitchOn();

  // The first user's session, for statements of the caller's own through the same client (a bench's plain
  // inserts); valid while the server is switched on.
  OCISvcCtx* Service() const { return svc_; }

 private:
  void Open();
  void Close();

  std::string folder_, user_, password_;
  OCISvcCtx* svc_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISession* ses_ = nullptr;
};

// Commit faults over the bound Oracle client, made by replacing its OCITransCommit entry (MutableOci): every
// Oracle session of the process counts, so they are meant for a process whose Oracle databases are all targets.
//
// A kill point on Oracle commits: the process dies with SIGKILL right after the `point.count`-th successful
// commit (point.at must be KillAt::kTargetCommit), after writing KilledMark(point) to standard error.
void ArmOracleCommitKill(const KillPoint& point);
// Puts the entry back; answers the commits seen since the point was armed.
int DisarmOracleCommitKill();
// From now on every commit fails as a connection lost at the commit fails: the server folder is switched off
// (server.down) just before the commit, which answers ORA-03114 and leaves the session lost, until
// AcceptOracleCommits switches it on again and puts the entry back.
void RefuseOracleCommits(const std::string& folder);
void AcceptOracleCommits();

}  // namespace testsupport
