#include "core/creators.h"

namespace repl {

const char* const DatabaseKindNames[kDatabaseKinds] = {"Interbase", "Oracle", "ODBC", "Firebird", "File..."};

// Constant-initialised (zero): no code writes them before a loader runs.
constinit DatabaseCreator DatabaseCreators[kDatabaseKinds] = {nullptr, nullptr, &CreateODBCDatabase, &CreateFBDatabase,
                                                              nullptr};
constinit ConfigurationCreator ConfigurationCreators[kDatabaseKinds] = {nullptr, nullptr, nullptr,
                                                                        &CreateFBConfiguration, nullptr};

void RegisterOracleCreators() {
  // A weak function that nobody defined has the address null: the entry then stays empty.
  if (&CreateOraDatabase != nullptr) DatabaseCreators[DB_ORACLE] = &CreateOraDatabase;
  if (&CreateOraConfiguration != nullptr) ConfigurationCreators[DB_ORACLE] = &CreateOraConfiguration;
}

}  // namespace repl
