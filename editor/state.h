// The editor's program state, one per process, shared by every command (the editor has one thread).
//
// The console flags change at any time through the switches and SET and take effect from the next read. The
// current objects are numbers only: nothing checks when they are set that they exist or belong together.
#pragma once

#include <cstdint>
#include <string>

namespace editor {

class TConfiguration;  // the configuration-store interface (editor/configuration.h)

// Banner, root-directory line, the prompts ">" and "=>" and the current-object announcements; -q clears it.
extern bool PromptFlag;
// Every line read is written back to standard output (-e, SET ECHO); passwords as asterisks.
extern bool EchoFlag;
// The first failed command ends the program with exit code 1 (-b, SET BAIL).
extern bool BailFlag;
// 0 at start, 1 once any command has failed; never goes back to 0. The exit code of EXIT.
extern int32_t ErrorStatus;
// The folder of the program file, ending with '/'; the first place scripts are looked for.
extern std::string RootDirectory;

// The one open configuration store, or none.
extern TConfiguration* CurrentConfiguration;
// How the open store is ended: rolls back any transaction left open, then (with `finalize`) Finalize, then
// deletes it. Set together with CurrentConfiguration by the command that opens a store (OPEN, CREATE
// CONFIGURATION), so that the session state needs nothing of the store interface itself.
extern void (*CurrentConfigurationEnd)(TConfiguration* store, bool finalize);

// Numbers of the current database, schema, target database and replicated table; 0 = not set.
extern int32_t CurrentDatabase;
extern int32_t CurrentSchema;
extern int32_t CurrentTarget;
extern int32_t CurrentRelation;

// Kinds of database and configuration, the index of both creator tables.
enum DatabaseType : int32_t {
  DBMS_INTERBASE = 0,
  DBMS_ORACLE = 1,
  DBMS_ODBC = 2,
  DBMS_FIREBIRD = 3,
  DBMS_FILE = 4,
};
constexpr int kDatabaseTypes = 5;
// The editor's display names of the kinds: "Interbase", "Oracle", "ODBC", "Firebird", "File".
extern const char* const DbmsTypeNames[kDatabaseTypes];

// The arguments of the last OPEN or CREATE CONFIGURATION (the password in clear, in memory only).
struct ConnectionArgumentsRecord {
  int32_t Type = 0;
  std::string Connection;  // at most 1,023 characters
  std::string User;        // at most 255
  std::string Role;        // at most 255
  std::string Password;    // at most 255
  bool Silently = false;
};
extern ConnectionArgumentsRecord ConnectionArguments;

// Throws ReplException "No configuration is opened" when no store is open.
void RequireConfiguration();
// Ends the open store (rollback, Finalize, delete) when there is one; nothing otherwise.
void CloseConfiguration();
// Releases the open store without Finalize (after DROP).
void ReleaseConfiguration();

// The installed scripts folder, ending with '/': YORVMIRROR_SCRIPTS, else the folder the install puts them in,
// found from the program's own folder (RootDirectory, else the running program's), so an installed tree works
// wherever it was installed to.
std::string ScriptsFolder();
// Where a script of the given name is: in RootDirectory when it is there, else in ScriptsFolder(). Never the
// current directory.
std::string ScriptPath(const std::string& name);

}  // namespace editor
