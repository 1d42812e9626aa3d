// The server's two creator tables, indexed by database kind (0 InterBase, 1 Oracle, 2 ODBC, 3 Firebird, 4 File).
//
// Both tables are constant-initialised arrays of function pointers, all empty, so they hold their initial
// contents before any code runs, whatever the order of static initialisation. No static constructor writes them:
// each driver family exports one registration function, and the program's main calls those of the families it
// is built with before start-up reads anything:
//   - Firebird (drivers/fib/fb_register.h, RegisterFirebirdDrivers): kind 3 of both tables; the creators bind the
//     client on first use and throw the integer 3 when it is missing.
//   - File (exchange/file_register.h, RegisterFileDrivers): kind 4 of DatabaseCreators.
//   - ODBC (drivers/odbc/odbc_register.h, RegisterOdbcDrivers): kind 2 of DatabaseCreators; the creator loads the
//     driver manager on first use and throws the integer 2 when it is missing.
//   - A family whose client library is loaded at start-up (Oracle, later InterBase) does not write the tables
//     from main: its registration function hands its client binding a loaded hook (SetOciLoadedHook for Oracle,
//     core/oci_binding.h), and the tables get its creators only when the library loaded. The binding is shared
//     with the editor, which hands it a hook that fills the editor's own tables instead.
// A kind whose family is not in the program, or whose client did not load, keeps its empty entry: the kind is
// then "not supported" (RegisterDatabase) or a "Wrong or unsupported config type" (ConfigInit). In the server
// the Oracle family (drivers/oracle, RegisterOracleDrivers) fills kind 1 of both tables once the Oracle client
// loaded: the Oracle database and the reader of a configuration kept in Oracle.
//
// Writers run during start-up on one thread (main, or the thread that loads a client); readers come later.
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

// Stores a family's creators at its kind; a null creator leaves that table's entry as it is (File has no
// configuration reader). For the registration functions and the loaded hooks.
void RegisterCreators(DatabaseKind kind, DatabaseCreator database, ConfigurationCreator configuration);

}  // namespace repl
