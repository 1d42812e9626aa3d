/*
 * Creates database objects by type number, and turns the outcome of a lookup by name into an error
 * message. The three refusing functions share one code: 1 means nothing matched and 2 means
 * several did. For other values they return quietly, and the caller goes on with what it found.
 */
#include "editor/record_columns.h"

#include "core/exceptions.h"
#include "editor/creators.h"
#include "editor/state.h"

namespace editor {

std::unique_ptr<TDatabase> NewDatabaseOfKind(int32_t kind) {
  if (kind < 0 || kind >= kDatabaseTypes) {
    repl::RaiseError("", "Error: unknown database type %d is not recognized", kind);
  }
  // The range check above must come first, because kind indexes both arrays here. A null entry is
  // a type known by name for which there is no driver.
  if (!DatabaseCreators[kind]) repl::RaiseError("", "Error: No driver for database type %s\n", DbmsTypeNames[kind]);
  return std::unique_ptr<TDatabase>(DatabaseCreators[kind]());
}

void RefuseDatabaseByName(int found, const char* name) {
  if (found == 1) repl::RaiseError("", "No database with name \"%s\" was found in configuration", name);
  if (found == 2) repl::RaiseError("", "More than one database has name \"%s\". I can't decide...", name);
}

void RefuseSchemaNumberByName(int found, const char* name) {
  if (found == 1) repl::RaiseError("", "No schema with name \"%s\" was found in configuration", name);
  if (found == 2) repl::RaiseError("", "More than one schema has name \"%s\". I can't decide...", name);
}

void RefuseRelationNumberByTargetName(int found, const char* name, int32_t schema, int32_t target) {
  if (found == 1) {
    repl::RaiseError("",
                     "No table replicated to \"%s\" for schema %d and target database %d was found in configuration",
                     name, schema, target);
  }
  if (found == 2) {
    repl::RaiseError("",
                     "More than one table replicated to \"%s\" for schema %d and target database %d. I can't decide...",
                     name, schema, target);
  }
}

}  // namespace editor
