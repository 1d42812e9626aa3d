// The server's two creator tables, indexed by database kind (0 InterBase, 1 Oracle, 2 ODBC, 3 Firebird, 4 File).
//
// Both tables are constant-initialised arrays of function pointers, so they hold their initial contents before any
// code runs, whatever the order of static initialisation. Entries are filled only by functions that run once before
// first use (client-library loaders such as LoadOCI); no static constructor writes them. A null entry means the
// kind is not available in this process. Writers run during start-up on one thread; readers come later.
//
// Oracle (kind 1): LoadOCI calls RegisterOracleCreators when the client library loads. That stores the Oracle
// driver's CreateOraDatabase and CreateOraConfiguration, which are declared weak here: until the Oracle driver is
// linked into the program (its object files define the two functions), their addresses are null and kind 1 stays
// unregistered even with the client library present. The driver must be linked so that its object defining the
// creators is pulled in (referenced from elsewhere or linked whole), since a weak reference does not pull an
// object out of a static library on its own.
//
// The creators return a new object owned by the caller. A creator whose client library is missing throws the
// integer kind (below 100), which RegisterDatabase reports as "%s client is not installed".
#pragma once

namespace repl {

class TDatabase;
class TConfiguration;

constexpr int kDatabaseKinds = 5;

enum DatabaseKind : int {
  DB_INTERBASE = 0,
  DB_ORACLE = 1,
  DB_ODBC = 2,
  DB_FIREBIRD = 3,
  DB_FILE = 4,
};

// Display names of the kinds, as the server shows them.
extern const char* const DatabaseKindNames[kDatabaseKinds];

using DatabaseCreator = TDatabase* (*)();
using ConfigurationCreator = TConfiguration* (*)();

extern DatabaseCreator DatabaseCreators[kDatabaseKinds];
extern ConfigurationCreator ConfigurationCreators[kDatabaseKinds];

// The Oracle driver's creators: defined by the Oracle driver, null while it is not linked in.
TDatabase* CreateOraDatabase() __attribute__((weak));
TConfiguration* CreateOraConfiguration() __attribute__((weak));

// The ODBC driver's database creator, always present once the ODBC driver is linked in: it loads the driver
// manager on first use and throws the integer 2 when that fails. Weak like the Oracle creators, so that the
// entry stays empty (kind 2 "not supported") while the driver is not part of the program. Index 2 of
// DatabaseCreators is constant-initialised with its address.
TDatabase* CreateODBCDatabase() __attribute__((weak));

// The Firebird driver's database creator (drivers/fib/fb_database.h): binds the Firebird client on first use and
// throws the integer 3 when it is missing. Weak for the same reason as the ODBC creator; index 3 of
// DatabaseCreators is constant-initialised with its address, and brenvald links the Firebird driver whole.
TDatabase* CreateFBDatabase() __attribute__((weak));
// The Firebird configuration reader's creator (drivers/fib/fb_configuration.h), index 3 of ConfigurationCreators,
// constant-initialised and weak in the same way.
TConfiguration* CreateFBConfiguration() __attribute__((weak));

// Stores the Oracle creators that exist at index 1 of both tables. Called by LoadOCI once the client loaded.
void RegisterOracleCreators();

}  // namespace repl
