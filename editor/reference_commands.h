// The phrases by which commands name one table, field or sequence, or a scope of tables or capture objects, with
// the current objects as defaults for what a phrase leaves out. Each reads the rest of the command (or, for the
// field and sequence phrases of MODIFY, up to SET) and resolves names through the open store, so each runs inside
// its command's transaction. Failures are ReplExceptions with the message the user sees.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "editor/configuration.h"
#include "editor/records.h"

namespace editor {

// [FOR] [SCHEMA] schema [TARGET target]: the schema number and the target (-1: every target of the schema).
struct ListingScope {
  int32_t Schema = 0;
  int32_t Target = -1;
};
ListingScope ReadListingScope(TConfiguration& store);

// table [OF|FROM] [SCHEMA] schema [TARGET] target, each defaulting to the current one. `noise` is "OF" or "FROM";
// `silently`, when given, accepts SILENTLY once.
struct TableReference {
  std::string Schema;  // empty: the current schema
  std::string Target;  // empty: the current target
  std::string Table;   // empty: the current table
  int32_t SchemaNumber = 0;
  int32_t TargetNumber = 0;
};
TableReference ReadTableReference(TConfiguration& store, const char* noise, bool* silently);
std::unique_ptr<RelationInfo> LoadReferencedTable(TConfiguration& store, const TableReference& reference);

// [FIELD] field [OF] [SCHEMA] schema [TARGET] target [TABLE] table; `with_field` false for SHOW FIELDS; `stop_at_set`
// for MODIFY KEY and DATA (returns whether SET ended the phrase).
struct FieldReference {
  int32_t Schema = 0;
  int32_t Target = 0;
  int32_t Table = 0;
  std::string Field;
  bool SetSeen = false;
};
FieldReference ReadFieldReference(TConfiguration& store, bool with_field, bool stop_at_set);

// sequence [OF|FROM] [SCHEMA] schema [TARGET] target; `modify` ends the phrase at SET (required).
struct SequenceReference {
  bool ByNumber = false;
  int32_t Number = 0;
  int32_t Schema = 0;
  int32_t Target = 0;
  std::string Name;
  std::string SchemaName;
  std::string TargetName;
};
SequenceReference ReadSequenceReference(const char* noise, bool modify);
// Resolves a name reference against the store: schema, target, CheckTarget and the sequence itself.
std::unique_ptr<SequenceInfo> LoadReferencedSequence(TConfiguration& store, SequenceReference& reference);

// [FOR] [SCHEMA] schema [TARGET] target [TABLE] table [SILENTLY (create)]. CREATE loads the records; REMOVE
// resolves numbers (0 = all).
struct CaptureScope {
  std::unique_ptr<SchemaInfo> Schema;
  std::unique_ptr<TargetInfo> Target;
  std::unique_ptr<RelationInfo> Table;
  int32_t SchemaNumber = 0;
  int32_t TargetNumber = 0;
  int32_t TableNumber = 0;
  bool Force = false;
};
CaptureScope ReadCaptureScope(TConfiguration& store, bool create);

}  // namespace editor
