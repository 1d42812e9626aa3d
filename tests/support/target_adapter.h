// Target adapters of the behaviour suite that runs over every kind of target: a Firebird source with the capture
// objects replicates into "the target", and the suite checks what a DBA sees there. Each kind of target is one
// adapter class and one row of the suite's table; the suite itself knows no kind.
//
// An adapter makes the target in a folder of the test, registers the target's databases and the pairs from the
// source (database 1, schema 1) in a configuration load, reads the target's rows back in the one row format of
// the suite, reads the changes parked for a DBA, and breaks or mends the target's commits. It is also made again
// from the same folder in a child process (the crash cases), so everything it keeps is derived from the folder.
//
// The one row format: a row is a vector of column texts in the order of the table's columns, NULL as nullopt,
// every value as the Firebird engine shows it as text (blobs as their bytes); an adapter over another engine
// converts its values into that form, so that a target's rows compare equal to the source's rows.
//
// Not thread-safe; one test thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"
#include "tests/support/fb_run.h"
#include "tests/support/fb_session.h"
#include "tests/support/scripted_configuration.h"

namespace testsupport {

// One table of a suite case, the same in the source and the target. The DDL is Firebird's; an adapter over
// another engine translates it.
struct SuiteTable {
  int32_t relation = 1;  // the relation number of the source pair
  std::string name;
  std::string ddl;
  std::vector<std::string> keys;
  std::vector<std::string> data;
  std::string time_field;  // "" none
  int32_t fk_behavior = -1;
  // A target table that names some fields otherwise: its DDL ("" the same as the source's) and the target column
  // of each such field, by the source's name.
  std::string target_ddl{};
  std::map<std::string, std::string> renamed{};
};

// The table's DDL in the target, and the target's name of a source field.
inline const std::string& TargetDdl(const SuiteTable& t) { return t.target_ddl.empty() ? t.ddl : t.target_ddl; }
inline std::string TargetField(const SuiteTable& t, const std::string& field) {
  auto it = t.renamed.find(field);
  return it == t.renamed.end() ? field : it->second;
}

// The pair's settings as the configuration holds them.
struct SuitePair {
  int32_t method = repl::CRS_MASTER_SLAVE;
  uint32_t source_priority = 1, target_priority = 1;
  int32_t commit_count = 2;
};

// A change the target refused, parked for a DBA: the operation letter, the attempts so far (a forced row counts
// one more), the conflict code where the target keeps one and the message text where it keeps one.
struct ParkedChange {
  char op = '?';
  int attempts = 0;
  int code = 0;
  std::string message;
  // The key texts as the source's log stored them, where the target keeps them ("" when it keeps none).
  std::optional<std::string> old_key, new_key;
  bool keys_kept = false;
};

using TargetRow = std::vector<std::optional<std::string>>;

class ReplicationTarget {
 public:
  virtual ~ReplicationTarget() = default;

  // Makes the target's storage in `folder` (which exists) with the tables, empty.
  virtual void Create(const std::string& folder, const std::vector<SuiteTable>& tables) = 0;
  // Opens what Create made in `folder` again (another process, or after one).
  virtual void Reopen(const std::string& folder) = 0;
  // Runs a statement on the target as a DBA would, in Firebird's SQL (seeding rows a conflict meets, a constraint).
  virtual void Execute(const std::string& sql) = 0;
  // Makes a trigger in the target that, after every row deleted from `table`, inserts that row's `columns` into
  // `audit` (a table of the target made through Execute with those columns first): what the target's own
  // triggers see of the rows the pair deletes. Written in each engine's own trigger language.
  virtual void AuditDeletes(const std::string& table, const std::vector<std::string>& columns,
                            const std::string& audit) = 0;

  // Inside a configuration load: registers the target's databases and the pairs from source database 1 (schema 1,
  // its relations numbered as the tables say), with the tables' data fields set in `script`. Called again for
  // every load.
  virtual void Register(ScriptedConfiguration& cfg, const SuitePair& pair, const std::vector<SuiteTable>& tables) = 0;
  // The data fields the pairs need, set in `script` before a load.
  virtual void SetFields(ConfigScript& script, const std::vector<SuiteTable>& tables) = 0;

  // Every row of a table in the order given (columns of the table), in the one row format.
  virtual std::vector<TargetRow> Rows(const std::string& table, const std::string& order) = 0;
  // The source's rows of a table (in the one row format) as this kind of target holds them, to compare with
  // Rows: a kind that stores some values otherwise by its nature (an empty text as NULL, a kind of value it has
  // no column type for) shows them here as it holds them. Every other value stays as it is.
  virtual std::vector<TargetRow> AsStored(const std::string& table, std::vector<TargetRow> source_rows) {
    (void)table;
    return source_rows;
  }
  // The changes parked for a DBA so far, in the order they were parked. `source` is the source database.
  virtual std::vector<ParkedChange> Parked(FbSession& source) = 0;
  // Changes still on their way to the target, not counting the source's log (files of a relay, for example).
  virtual int InTransit() = 0;
  // The statistics of the pair whose work the target shows, for a table of the source pair.
  virtual repl::TStatistics Applied(const ConfigScript& script, int32_t relation) = 0;

  // From now on the target's commits fail (as a full disk, a lost connection or a deferred constraint make them
  // fail), until MendCommits.
  virtual void BreakCommits() = 0;
  virtual void MendCommits() = 0;

  // How many pairs of the run each change passes on its way to the target (each counts it in the run's totals).
  virtual int PairsOnTheWay() const = 0;
  // Whether a change forced in the source's log (FORCECOUNT > 0) is still forced where the target resolves it.
  virtual bool KeepsForcing() const = 0;
  // The attempt count the target keeps for a change parked at its first, unforced try.
  virtual int FirstParkedAttempts() const = 0;
  // Whether the target names the constraint a row violated (SQLite reports a foreign key's failure unnamed).
  virtual bool NamesViolatedConstraints() const { return true; }

  // The embedded database file whose commits end the target's transactions (the crash cases kill the run right
  // after one of them).
  virtual std::string CommitFile() const = 0;
  // Arms the crash cases' kill point in this process (tests/support/fb_run.h) over the client that commits the
  // target's transactions; the source is the Firebird file `source_path`. DisarmCrash answers the target
  // commits seen.
  virtual void ArmCrash(const std::string& source_path, const KillPoint& point) {
    ArmKillPoint(source_path, CommitFile(), point);
  }
  virtual int DisarmCrash() {
    DisarmKillPoint();
    return KillPointEvents(KillAt::kTargetCommit);
  }
};

// The trigger of ReplicationTarget::AuditDeletes in Firebird's SQL, for the targets that are Firebird files.
std::string FirebirdDeleteAudit(const std::string& table, const std::vector<std::string>& columns,
                                const std::string& audit);

// The changes parked in the Firebird source's REPL$MANUAL_LOG, in their order.
std::vector<ParkedChange> ManualLogChanges(FbSession& source);

// A target the pair from the Firebird source writes itself: what it refuses is parked in the source's manual log
// at its first attempt with its forcing kept, nothing is on the way, and the pair's own statistics show its work.
class DirectTarget : public ReplicationTarget {
 public:
  std::vector<ParkedChange> Parked(FbSession& source) override { return ManualLogChanges(source); }
  int InTransit() override { return 0; }
  repl::TStatistics Applied(const ConfigScript& script, int32_t relation) override {
    auto it = script.table_totals.find(relation);
    return it == script.table_totals.end() ? repl::TStatistics{} : it->second;
  }
  int PairsOnTheWay() const override { return 1; }
  bool KeepsForcing() const override { return true; }
  int FirstParkedAttempts() const override { return 1; }  // FORCECOUNT of the manual log row
};

// Registers an embedded Firebird database (SYSDBA, UTF8 connection) under the number.
void RegisterFirebirdFile(uint32_t number, const std::string& path, const std::string& name, uint32_t priority);
// How the pair logs on to its target and where the target's tables are: SYSDBA without a password and no
// schema for a Firebird file.
struct SuiteLogin {
  std::string user = "SYSDBA";
  std::string scrambled_password;
  std::string schema;
};
// Registers the pair of `schema` from database `source` into `target` with the tables (relation numbers shifted
// by `relation_offset`), their keys and the settings.
void RegisterSuitePair(int32_t schema, uint32_t source, uint32_t target, const SuitePair& pair,
                       const std::vector<SuiteTable>& tables, int32_t relation_offset = 0,
                       const SuiteLogin& login = {});
// The tables' data fields for the relations (shifted by `relation_offset`).
void SetSuiteFields(ConfigScript& script, const std::vector<SuiteTable>& tables, int32_t relation_offset = 0);

}  // namespace testsupport
