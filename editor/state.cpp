/*
 * Holds the session's state as plain globals, ends the open store and finds script files. Closing
 * and releasing share one routine and differ only in the finalize flag. That routine clears the
 * store pointer and its end function as a pair, so whoever opens a store sets both. Script look-up
 * goes from the program's root folder to the installed scripts folder.
 */
#include "editor/state.h"

#include <unistd.h>

#include <filesystem>

#include "core/exceptions.h"
#include "editor/creators.h"
#include "platform/paths.h"

#ifndef YORV_EDITOR_SCRIPTS_FROM_PROGRAM
#define YORV_EDITOR_SCRIPTS_FROM_PROGRAM "../share/yorvmirror/sql"
#endif

namespace editor {

bool PromptFlag = true;
bool EchoFlag = false;
bool BailFlag = false;
int32_t ErrorStatus = 0;
std::string RootDirectory;

TConfiguration* CurrentConfiguration = nullptr;
void (*CurrentConfigurationEnd)(TConfiguration* store, bool finalize) = nullptr;

int32_t CurrentDatabase = 0;
int32_t CurrentSchema = 0;
int32_t CurrentTarget = 0;
int32_t CurrentRelation = 0;

const char* const DbmsTypeNames[kDatabaseTypes] = {"Interbase", "Oracle", "ODBC", "Firebird", "File"};

ConnectionArgumentsRecord ConnectionArguments;

// constinit has both tables null before any start-up code runs, so an entry made by such code is
// not wiped later. A null entry means the kind has no driver.
constinit ConfigurationCreator ConfigurationCreators[kDatabaseTypes] = {};
constinit DatabaseCreator DatabaseCreators[kDatabaseTypes] = {};

void RequireConfiguration() {
  if (!CurrentConfiguration) throw repl::ReplException("", "No configuration is opened");
}

namespace {

void EndStore(bool finalize) {
  TConfiguration* store = CurrentConfiguration;
  auto end = CurrentConfigurationEnd;
  if (!store) return;
  // Cleared first: a store whose Finalize fails is gone all the same, and is never ended twice.
  CurrentConfiguration = nullptr;
  CurrentConfigurationEnd = nullptr;
  if (end) end(store, finalize);
}

}  // namespace

void CloseConfiguration() { EndStore(true); }

void ReleaseConfiguration() { EndStore(false); }

std::string ScriptsFolder() {
  std::string folder = platform::EnvOr("YORVMIRROR_SCRIPTS", "");
  if (folder.empty()) {
    const std::string program = RootDirectory.empty() ? platform::ProgramFolder() : RootDirectory;
    // With the default suffix, "/opt/y/bin/" becomes "/opt/y/share/yorvmirror/sql"; the ".." is
    // resolved as text, without reading the disk.
    folder = std::filesystem::path(program + YORV_EDITOR_SCRIPTS_FROM_PROGRAM).lexically_normal().string();
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string ScriptPath(const std::string& name) {
  std::string own = RootDirectory + name;
  // Without the check for an empty root, the bare name would be tried in the current directory.
  if (!RootDirectory.empty() && access(own.c_str(), R_OK) == 0) return own;
  return ScriptsFolder() + name;
}

}  // namespace editor
