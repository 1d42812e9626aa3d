// Replication runs over real Firebird files for crash and convergence tests: kill points that end the process
// with SIGKILL at a chosen step of its work with the Firebird client, and the ITEMS and PARTS pair they load.
//
// A kill point counts events of one kind (a commit of a target transaction, a commit of a source transaction,
// a statement executed in a target transaction) and kills the process right after the chosen one has returned
// successfully, after writing "killed after <kind> <count>" to standard error. The point is armed by
// replacing entries of the bound client tables (MutableFBClient, and MutableIBClient when the InterBase client
// is bound), so it sees every call of the drivers.
// Transactions count as target or source by the file their one attachment was made to. Kill points are made
// for child processes (a test program running one of its disabled tests, driven by its environment); the
// parent sees the signal. Not thread-safe; one test thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/configuration.h"
#include "drivers/fib/fb_client.h"
#include "core/replicate.h"
#include "tests/support/run_environment.h"
#include "tests/support/scripted_configuration.h"

namespace testsupport {

enum class KillAt { kNever, kTargetCommit, kSourceCommit, kTargetExecute };

struct KillPoint {
  KillAt at = KillAt::kNever;
  int count = 0;  // the event of that kind (from 1) after which the process dies
};

// "never", "target-commit 3", "source-commit 1", "target-execute 7": the form of the killed mark and of
// ParseKillPoint.
std::string KillPointText(const KillPoint& point);
// Reads KillPointText's form; anything else is KillAt::kNever.
KillPoint ParseKillPoint(const std::string& text);
// The line a killed process writes to standard error before the signal.
std::string KilledMark(const KillPoint& point);

// Arms the kill point over the bound Firebird client (LoadFBClient first). Attachments to source_path and
// target_path (as the drivers name them) make their transactions source and target transactions.
void ArmKillPoint(const std::string& source_path, const std::string& target_path, const KillPoint& point);
// Puts the client's entries back; the counts stay readable.
void DisarmKillPoint();
// Events of that kind seen since the point was armed.
int KillPointEvents(KillAt at);

// From now on every commit of a transaction over an attachment made to `path` (as the drivers name it) fails as a
// commit can (a deadlock status; the transaction stays open for the caller's rollback), until AcceptCommits.
// Attachments made before the call are not seen. Not combined with a kill point.
void RefuseCommits(const std::string& path);
// The same over another client table of the family (the InterBase binding's).
void RefuseCommits(const std::string& path, repl::FBClientEntries& client);
void AcceptCommits();

using FieldPairs = std::vector<std::pair<std::string, std::string>>;

// The databases SRC and TGT (both Firebird) and the pair SRC -> TGT (master-slave, schema 1) without tables, loaded
// by the next ConfigInit; a caller adds its relations by wrapping script.load.
void LoadFirebirdPair(ConfigScript& script, const std::string& source, const std::string& target, int commit_count);
// The pair SRC -> TGT (both Firebird, master-slave) over the tables ITEMS (key ID) and PARTS (key P1, P2) of the
// kill tests, as relations 1 and 2 with the given data fields, loaded by the next ConfigInit.
void LoadItemsAndPartsPair(ConfigScript& script, const std::string& source, const std::string& target, int commit_count,
                           const FieldPairs& items, const FieldPairs& parts);

}  // namespace testsupport
