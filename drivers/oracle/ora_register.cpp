/*
 * Makes the Oracle database and configuration creators available under DB_ORACLE, through a hook
 * that does the registering when it is called.
 */
#include "drivers/oracle/ora_register.h"

#include "core/creators.h"
#include "core/oci_binding.h"
#include "drivers/oracle/ora_configuration.h"
#include "drivers/oracle/ora_database.h"

namespace repl {

namespace {

void OnOciLoaded() { RegisterCreators(DB_ORACLE, &CreateOraDatabase, &CreateOraConfiguration); }

}  // namespace

void RegisterOracleDrivers() { SetOciLoadedHook(&OnOciLoaded); }

}  // namespace repl
