// The ODBC driver family's registration (see core/creators.h): a program's main calls it before start-up reads
// anything.
#pragma once

namespace repl {

// Stores CreateODBCDatabase at kind 2 of DatabaseCreators. Always present: the driver manager is loaded when the
// first ODBC database is created, and its absence is reported then ("ODBC client is not installed").
void RegisterOdbcDrivers();

}  // namespace repl
