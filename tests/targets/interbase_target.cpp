// The InterBase target: a database reached through the stand-in InterBase client (here a Firebird 3 file), which
// the pair writes as a database of kind 0. What a DBA sees is its tables, and the source's manual log for the
// changes it refused.
#include <cstdlib>
#include <memory>

#include "core/database.h"
#include "drivers/fib/ib_client.h"
#include "tests/support/fb_run.h"
#include "tests/support/support.h"
#include "tests/targets/targets.h"

namespace testsupport {

namespace {

class InterBaseTarget : public ReplicationTarget {
 public:
  InterBaseTarget() {
    // Bound as a server binds it at start-up, before the first registration of kind 0.
    setenv("YORVMIRROR_IBCLIENT", BinaryPath("platform/ibclient/libibclient.so").c_str(), 1);
    repl::LoadIBClient();
  }
  ~InterBaseTarget() override { AcceptCommits(); }

  void Create(const std::string& folder, const std::vector<SuiteTable>& tables) override {
    path_ = folder + "/target.fdb";
    db_ = std::make_unique<FbSession>(path_, 3, true);
    for (const SuiteTable& t : tables) db_->Execute(t.ddl);
  }
  void Reopen(const std::string& folder) override {
    path_ = folder + "/target.fdb";
    db_.reset();
    db_ = std::make_unique<FbSession>(path_, 3, false);
  }
  void Execute(const std::string& sql) override { db_->Execute(sql); }

  void SetFields(ConfigScript& script, const std::vector<SuiteTable>& tables) override {
    SetSuiteFields(script, tables);
  }
  void Register(ScriptedConfiguration&, const SuitePair& pair, const std::vector<SuiteTable>& tables) override {
    repl::RegisterDatabase(repl::DB_INTERBASE, 2, path_, "TGT", pair.target_priority, false, 0, "UTF8", "", "", "",
                           "SYSDBA", "", "");
    RegisterSuitePair(1, 1, 2, pair, tables);
  }

  std::vector<TargetRow> Rows(const std::string& table, const std::string& order) override {
    return db_->Query("SELECT * FROM " + table + " ORDER BY " + order);
  }
  std::vector<ParkedChange> Parked(FbSession& source) override {
    std::vector<ParkedChange> parked;
    for (const auto& row : source.Query("SELECT REPTYPE, FORCECOUNT, ERROR_CODE, ERROR_MSG, OLDKEY, NEWKEY "
                                        "FROM REPL$MANUAL_LOG ORDER BY SEQNO")) {
      ParkedChange c;
      c.op = row[0] && !row[0]->empty() ? (*row[0])[0] : '?';
      c.attempts = row[1] ? std::stoi(*row[1]) : 0;
      c.code = row[2] ? std::stoi(*row[2]) : 0;
      c.message = row[3].value_or("");
      c.old_key = row[4];
      c.new_key = row[5];
      c.keys_kept = true;
      parked.push_back(std::move(c));
    }
    return parked;
  }
  int InTransit() override { return 0; }
  repl::TStatistics Applied(const ConfigScript& script, int32_t relation) override {
    auto it = script.table_totals.find(relation);
    return it == script.table_totals.end() ? repl::TStatistics{} : it->second;
  }

  int PairsOnTheWay() const override { return 1; }
  bool KeepsForcing() const override { return true; }
  int FirstParkedAttempts() const override { return 1; }

  // The target's commits pass the InterBase client's table.
  void BreakCommits() override { RefuseCommits(path_, repl::MutableIBClient()); }
  void MendCommits() override { AcceptCommits(); }
  std::string CommitFile() const override { return path_; }

 private:
  std::string path_;
  std::unique_ptr<FbSession> db_;
};

}  // namespace

std::unique_ptr<ReplicationTarget> MakeInterBaseTarget() { return std::make_unique<InterBaseTarget>(); }

}  // namespace testsupport
