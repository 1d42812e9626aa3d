/*
 * Makes ODBC databases creatable through the shared creator registry.
 */
#include "drivers/odbc/odbc_register.h"

#include "core/creators.h"
#include "drivers/odbc/odbc_database.h"

namespace repl {

// Passes the creator's address without calling it.
void RegisterOdbcDrivers() { RegisterCreators(DB_ODBC, &CreateODBCDatabase, nullptr); }

}  // namespace repl
