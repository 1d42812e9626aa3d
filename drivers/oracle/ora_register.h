// The Oracle driver family's registration (see core/creators.h): a program's main calls it before start-up reads
// anything.
#pragma once

namespace repl {

// Hands the Oracle client binding the hook that stores CreateOraDatabase and CreateOraConfiguration at kind 1 of
// the server's creator tables once start-up has loaded the client library; without the client the kind stays
// unregistered. Calling it again changes nothing.
void RegisterOracleDrivers();

}  // namespace repl
