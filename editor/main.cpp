// The configuration editor ostrel: the shared client bindings report on its console, and the program fills the
// creator tables with what it provides itself.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "core/log_sink.h"
#include "core/oci_binding.h"
#include "editor/console_sink.h"
#include "editor/creators.h"
#include "editor/databases.h"
#include "editor/ora_store.h"
#include "editor/program.h"
#include "platform/signals.h"

namespace {

// In this order: the Firebird store at ConfigurationCreators[3], then the Firebird, File and ODBC databases at
// DatabaseCreators[3], [4] and [2]. Entries 0 and 1 belong to the InterBase and Oracle client loaders: the
// InterBase store and database are entered when the InterBase client binds, the Oracle store when the Oracle
// client library loads; each stays absent when its client does not load.
void RegisterProgramCreators() {
  editor::ConfigurationCreators[editor::DBMS_FIREBIRD] = editor::CreateFBConfiguration;
  editor::RegisterDatabaseCreators();
  editor::RegisterInterBaseCreators();
  repl::SetOciLoadedHook(editor::RegisterOraCreators);
  repl::LoadOCI();
}

}  // namespace

int main(int argc, char** argv) {
  // The Firebird client puts handlers of its own on SIGINT and SIGTERM at its first attach, after which Ctrl-C
  // no longer ends the editor (also not while a command waits for a lock). The signals are blocked before any
  // library loads and taken by one thread, which ends the program as the signal would have: whatever the open
  // configuration had not committed is rolled back by its server when the connection goes.
  platform::BlockTerminationSignals();
  std::unique_ptr<platform::SignalThread> signals;
  try {
    signals = std::make_unique<platform::SignalThread>([](int signo) { _exit(128 + signo); });
  } catch (...) {
    // Without the thread the signals stay blocked; the editor still works, it only cannot be interrupted.
  }
  repl::SetLogSink(&editor::EditorConsoleSink());
  const int code = editor::EditorMain(argc, argv, RegisterProgramCreators);
  signals.reset();
  return code;
}
