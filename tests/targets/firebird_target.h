// The Firebird target: an embedded database file that the pair writes directly. What a DBA sees is its tables,
// and the source's manual log for the changes it refused. Other kinds that are Firebird files underneath (InterBase
// through its stand-in client) derive from it and register the file as their own kind.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fb_run.h"
#include "tests/support/fb_session.h"
#include "tests/support/target_adapter.h"

namespace testsupport {

class FirebirdTarget : public DirectTarget {
 public:
  ~FirebirdTarget() override { AcceptCommits(); }

  void Create(const std::string& folder, const std::vector<SuiteTable>& tables) override {
    path_ = folder + "/target.fdb";
    db_ = std::make_unique<FbSession>(path_, 3, true);
    for (const SuiteTable& t : tables) db_->Execute(TargetDdl(t));
  }
  void Reopen(const std::string& folder) override {
    path_ = folder + "/target.fdb";
    db_.reset();
    db_ = std::make_unique<FbSession>(path_, 3, false);
  }
  void Execute(const std::string& sql) override { db_->Execute(sql); }
  void AuditDeletes(const std::string& table, const std::vector<std::string>& columns,
                    const std::string& audit) override {
    Execute(FirebirdDeleteAudit(table, columns, audit));
  }

  void SetFields(ConfigScript& script, const std::vector<SuiteTable>& tables) override {
    SetSuiteFields(script, tables);
  }
  void Register(ScriptedConfiguration&, const SuitePair& pair, const std::vector<SuiteTable>& tables) override {
    RegisterTargetDatabase(pair);
    RegisterSuitePair(1, 1, 2, pair, tables);
  }

  std::vector<TargetRow> Rows(const std::string& table, const std::string& order) override {
    return db_->Query("SELECT * FROM " + table + " ORDER BY " + order);
  }
  void BreakCommits() override { RefuseCommits(path_); }
  void MendCommits() override { AcceptCommits(); }
  std::string CommitFile() const override { return path_; }

 protected:
  // The target as database 2 of the configuration.
  virtual void RegisterTargetDatabase(const SuitePair& pair) {
    RegisterFirebirdFile(2, path_, "TGT", pair.target_priority);
  }

  std::string path_;
  std::unique_ptr<FbSession> db_;
};

}  // namespace testsupport
