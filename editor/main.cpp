// The configuration editor ostrel: the shared client bindings report on its console, and the program fills the
// creator tables with what it provides itself.
#include "core/log_sink.h"
#include "core/oci_binding.h"
#include "editor/console_sink.h"
#include "editor/creators.h"
#include "editor/databases.h"
#include "editor/fib_configuration.h"
#include "editor/ora_configuration.h"
#include "editor/program.h"

namespace {

// In this order: the Firebird store at ConfigurationCreators[3], then the Firebird, File and ODBC databases at
// DatabaseCreators[3], [4] and [2]. Entries 0 and 1 belong to the InterBase and Oracle client loaders: the
// Oracle store is registered when the Oracle client library loads, and stays absent when it does not.
void RegisterProgramCreators() {
  editor::ConfigurationCreators[editor::DBMS_FIREBIRD] = editor::CreateFBConfiguration;
  editor::RegisterDatabaseCreators();
  repl::SetOciLoadedHook(editor::RegisterOraCreators);
  repl::LoadOCI();
}

}  // namespace

int main(int argc, char** argv) {
  repl::SetLogSink(&editor::EditorConsoleSink());
  return editor::EditorMain(argc, argv, RegisterProgramCreators);
}
