// The File target: the pair writes change files into an outbound folder, and a second pair of the same run reads
// that folder as its inbound one and applies the files to an embedded Firebird database. What a DBA sees is that
// database's tables, the files still in the folder, and the conflict files beside them for the changes the
// database refused.
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "core/database.h"
#include "core/exceptions.h"
#include "exchange/file_register.h"
#include "platform/fileio.h"
#include "tests/plugin/cdc_fixture.h"
#include "tests/targets/targets.h"

namespace testsupport {

namespace {

// The inbound pair's relations follow the outbound pair's: the statistics and fields are kept by number.
constexpr int32_t kInboundRelations = 100;

std::string g_refused_folder;  // renames out of this folder fail while it is set

int RefuseRenames(platform::FileOp op, const std::string& path) {
  if (op != platform::FileOp::Rename || g_refused_folder.empty()) return 0;
  return path.rfind(g_refused_folder, 0) == 0 ? ENOSPC : 0;
}

// The change files carry the source's names: a field that the target names otherwise is renamed where the
// files are applied.
std::vector<SuiteTable> AsSourceNames(std::vector<SuiteTable> tables) {
  for (SuiteTable& t : tables) t.renamed.clear();
  return tables;
}

class FileTarget : public ReplicationTarget {
 public:
  ~FileTarget() override { MendCommits(); }

  void Create(const std::string& folder, const std::vector<SuiteTable>& tables) override {
    repl::RegisterFileDrivers();
    Paths(folder);
    if (mkdir(relay_.c_str(), 0770) != 0) throw std::runtime_error("cannot make " + relay_);
    db_ = std::make_unique<FbSession>(path_, 3, true);
    for (const SuiteTable& t : tables) db_->Execute(TargetDdl(t));
  }
  void Reopen(const std::string& folder) override {
    repl::RegisterFileDrivers();
    Paths(folder);
    db_.reset();
    db_ = std::make_unique<FbSession>(path_, 3, false);
  }
  void Execute(const std::string& sql) override { db_->Execute(sql); }
  void AuditDeletes(const std::string& table, const std::vector<std::string>& columns,
                    const std::string& audit) override {
    Execute(FirebirdDeleteAudit(table, columns, audit));
  }

  void SetFields(ConfigScript& script, const std::vector<SuiteTable>& tables) override {
    SetSuiteFields(script, AsSourceNames(tables));
    SetSuiteFields(script, tables, kInboundRelations);
  }
  // Firebird (1) -> File (2, outbound = relay), then File (3, inbound = relay) -> Firebird (4). The outbound pair
  // only writes files; the inbound pair meets the target's rows and resolves with the pair's settings.
  void Register(ScriptedConfiguration& cfg, const SuitePair& pair, const std::vector<SuiteTable>& tables) override {
    cfg.SetMoreParams("Outbound folder=" + relay_ + "\n");
    repl::RegisterDatabase({.Kind = repl::DB_FILE, .Number = 2, .Name = "OUT", .Priority = 1, .Dialect = 1});
    cfg.SetMoreParams("Inbound folder=" + relay_ + "\nAfter apply=Delete\n");
    repl::RegisterDatabase(
        {.Kind = repl::DB_FILE, .Number = 3, .Name = "IN", .Priority = pair.source_priority, .Dialect = 4});
    cfg.SetMoreParams("");
    RegisterFirebirdFile(4, path_, "TGT", pair.target_priority);
    SuitePair outbound = pair;
    outbound.method = repl::CRS_MASTER_SLAVE;
    RegisterSuitePair(1, 1, 2, outbound, AsSourceNames(tables));
    RegisterSuitePair(2, 3, 4, pair, tables, kInboundRelations);
  }

  std::vector<TargetRow> Rows(const std::string& table, const std::string& order) override {
    return db_->Query("SELECT * FROM " + table + " ORDER BY " + order);
  }
  // The records of the conflict files, each behind its header of attempts, code and message.
  std::vector<ParkedChange> Parked(FbSession&) override {
    std::vector<ParkedChange> parked;
    for (const std::string& name : cdctest::FilesWithSuffix(relay_, ".conflict")) {
      std::vector<std::string> lines;
      try {
        lines = cdctest::Decode(relay_ + "/" + name);
      } catch (const repl::ReplException& e) {
        throw std::runtime_error(name + ": " + e.Message());
      }
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("C ", 0) != 0) continue;
        // "C <attempts> <code> <message>"
        ParkedChange c;
        size_t a = line.find(' ', 2), b = line.find(' ', a + 1);
        c.attempts = std::stoi(line.substr(2, a - 2));
        c.code = std::stoi(line.substr(a + 1, b - a - 1));
        c.message = b == std::string::npos ? "" : line.substr(b + 1);
        c.op = lines[i + 1].empty() ? '?' : lines[i + 1][0];
        parked.push_back(std::move(c));
      }
    }
    return parked;
  }
  int InTransit() override {
    int files = 0;
    for (const std::string& name : cdctest::ListFolder(relay_))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0) ++files;
    return files;
  }
  repl::TStatistics Applied(const ConfigScript& script, int32_t relation) override {
    auto it = script.table_totals.find(relation + kInboundRelations);
    return it == script.table_totals.end() ? repl::TStatistics{} : it->second;
  }

  // A change file's records carry no force count: the inbound pair resolves every change unforced.
  int PairsOnTheWay() const override { return 2; }  // into the file and out of it
  bool KeepsForcing() const override { return false; }
  // The conflict header counts the failed try itself: the replay of the conflict file is forced.
  int FirstParkedAttempts() const override { return 2; }

  // A change file is committed by its rename into place: a full disk refuses it.
  void BreakCommits() override {
    g_refused_folder = relay_ + "/";
    platform::SetFileFaultHook(&RefuseRenames);
  }
  void MendCommits() override {
    if (g_refused_folder.empty()) return;
    platform::SetFileFaultHook(nullptr);
    g_refused_folder.clear();
  }
  std::string CommitFile() const override { return path_; }

 private:
  void Paths(const std::string& folder) {
    relay_ = folder + "/relay";
    path_ = folder + "/target.fdb";
  }

  std::string relay_, path_;
  std::unique_ptr<FbSession> db_;
};

}  // namespace

std::unique_ptr<ReplicationTarget> MakeFileTarget() { return std::make_unique<FileTarget>(); }

}  // namespace testsupport
