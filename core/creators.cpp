#include "core/creators.h"

namespace repl {

const char* const DatabaseKindNames[kDatabaseKinds] = {"Interbase", "Oracle", "ODBC", "Firebird", "File..."};

// Constant-initialised (empty): only the registration functions and the loaded hooks write them.
constinit DatabaseCreator DatabaseCreators[kDatabaseKinds] = {};
constinit ConfigurationCreator ConfigurationCreators[kDatabaseKinds] = {};

void RegisterCreators(DatabaseKind kind, DatabaseCreator database, ConfigurationCreator configuration) {
  if (kind < 0 || kind >= kDatabaseKinds) return;
  if (database) DatabaseCreators[kind] = database;
  if (configuration) ConfigurationCreators[kind] = configuration;
}

}  // namespace repl
