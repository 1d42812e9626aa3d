/*
 * Enters a suite's databases, pairs and tables in the replication configuration and reads refused
 * changes back from the source's log. RegisterSuitePair enters the pair, then each relation
 * followed by its keys. It and SetSuiteFields must get the same relation_offset, or the data
 * fields land under other relation numbers than the tables. Both map names through TargetField, so
 * keys and data fields follow the same renaming.
 */
#include "tests/support/target_adapter.h"

#include "core/database.h"

namespace testsupport {

using namespace repl;

void RegisterFirebirdFile(uint32_t number, const std::string& path, const std::string& name, uint32_t priority) {
  RegisterDatabase({.Kind = DB_FIREBIRD,
                    .Number = number,
                    .ConnectionString = path,
                    .Name = name,
                    .Priority = priority,
                    .CharacterSet = "UTF8",
                    .AdminUser = "SYSDBA"});
}

void RegisterSuitePair(int32_t schema, uint32_t source, uint32_t target, const SuitePair& pair,
                       const std::vector<SuiteTable>& tables, int32_t relation_offset, const SuiteLogin& login) {
  const auto target_no = static_cast<int32_t>(target);
  RegisterPair({.SchemaNo = schema,
                .SourceDbNo = static_cast<int32_t>(source),
                .TargetDbNo = target_no,
                .Name = "P" + std::to_string(schema),
                .SourceUser = "SYSDBA",
                .TargetUser = login.user,
                .TargetPassword = login.scrambled_password,
                .CommitCount = pair.commit_count,
                .UseDefaultMethod = false,
                .ConflictMethod = pair.method});
  // Looked up by the schema and target numbers just registered, so RegisterPair has to run first.
  REPLINFO* info = FindPair(schema, target_no);
  for (const SuiteTable& t : tables) {
    // Relation 3 with an offset of 100 is registered as 103, and its keys go under that number
    // too.
    const int32_t n = t.relation + relation_offset;
    RegisterRelation({.SchemaNo = schema,
                      .TargetDbNo = target_no,
                      .Number = n,
                      .Name = t.name,
                      .TimeField = t.time_field,
                      .TargetSchema = login.schema,
                      .TargetName = t.name,
                      .FKBehavior = t.fk_behavior,
                      .Separator = ';'});
    TRelation* r = info->InitKeyRegister(n);
    for (const std::string& k : t.keys) info->AddKeyPair(r, k, TargetField(t, k));
  }
}

std::string FirebirdDeleteAudit(const std::string& table, const std::vector<std::string>& columns,
                                const std::string& audit) {
  std::string names, olds;
  for (const std::string& c : columns) {
    names += (names.empty() ? "" : ", ") + c;
    // For columns ID and NAME this gives "OLD.ID, OLD.NAME", in step with names. The inner
    // parentheses are needed: without them two character pointers would be added, which doesn't
    // compile.
    olds += (olds.empty() ? "" : ", ") + ("OLD." + c);
  }
  return "CREATE TRIGGER " + table + "_AUDIT FOR " + table + " AFTER DELETE AS BEGIN INSERT INTO " + audit + " (" +
         names + ") VALUES (" + olds + "); END";
}

std::vector<ParkedChange> ManualLogChanges(FbSession& source) {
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
    // Set even when both keys are NULL, so a missing key reads as NULL in the log and not as a
    // target that keeps no keys.
    c.keys_kept = true;
    parked.push_back(std::move(c));
  }
  return parked;
}

void SetSuiteFields(ConfigScript& script, const std::vector<SuiteTable>& tables, int32_t relation_offset) {
  for (const SuiteTable& t : tables) {
    auto& fields = script.fields[t.relation + relation_offset];
    // A script may be filled again for another load; without clearing, the same fields would be
    // listed twice.
    fields.clear();
    for (const std::string& d : t.data) fields.emplace_back(d, TargetField(t, d));
  }
}

}  // namespace testsupport
