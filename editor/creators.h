// The editor's two creator tables, indexed by DatabaseType (0 InterBase, 1 Oracle, 2 ODBC, 3 Firebird, 4 File).
//
// OPEN and CREATE CONFIGURATION make the store of the configuration type through ConfigurationCreators; a store
// makes the database object of a registration through DatabaseCreators by its DBTYPE. An empty entry means the
// kind is not available. Both are constant-initialised arrays of function pointers, all empty before any code
// runs; the program's main fills the entries it provides itself (Firebird store, Firebird, File and ODBC
// databases) before the first command, and the loaders of the InterBase and Oracle clients fill entries 0 and 1
// when those libraries load. Written during start-up on the one thread; the creators return a new object owned
// by the caller.
#pragma once

#include "editor/state.h"

namespace editor {

class TDatabase;

using ConfigurationCreator = TConfiguration* (*)();
using DatabaseCreator = TDatabase* (*)();

extern ConfigurationCreator ConfigurationCreators[kDatabaseTypes];
extern DatabaseCreator DatabaseCreators[kDatabaseTypes];

// The creator of the editor's ConfigurationCreators[3]: binds the Firebird client (the integer 3 is thrown when
// it is missing) and returns a new store owned by the caller (fib_store.cpp).
TConfiguration* CreateFBConfiguration();

// Binds the InterBase client (once; silent when the library is not there) and, when it is bound, enters the
// InterBase store and the InterBase database at index 0 of the editor's creator tables. True when bound
// (ib_store.cpp).
bool RegisterInterBaseCreators();

}  // namespace editor
