// brenvald with a scripted configuration of kind Firebird, for the tests that need the real program's start-up,
// service and window around a configuration that loads: two registered databases and one pair without rows.
// YORV_HOST_INIT_RESULT sets the load's result (default 0). With YORV_HOST_HOLD_RUN naming a file, every run
// stays busy (in its beep) until that file exists, so a test can act while the server is busy. With
// YORV_HOST_FAULT_RUN set, every run touches a page without access in its beep (a processor fault).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/configuration.h"
#include "core/database.h"
#include "core/model.h"
#include "core/replicate.h"
#include "server/startup.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"

int main(int argc, char** argv) {
  using namespace repl;
  using namespace testsupport;
  static ConfigScript script;
  const char* result = getenv("YORV_HOST_INIT_RESULT");
  script.init_result = result ? atoi(result) : 0;
  script.load = [](ScriptedConfiguration&) {
    if (getenv("YORV_HOST_HOLD_RUN") || getenv("YORV_HOST_FAULT_RUN")) ReplBeep = 'Y';
    RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 1, .ConnectionString = "a", .Name = "A"});
    RegisterDatabase({.Kind = DB_FIREBIRD, .Number = 2, .ConnectionString = "b", .Name = "B"});
    RegisterPair({.SchemaNo = 1,
                  .SourceDbNo = 1,
                  .TargetDbNo = 2,
                  .Name = "P",
                  .SourceUser = "su",
                  .SourcePassword = "ps",
                  .TargetUser = "tu",
                  .TargetPassword = "pt"});
  };
  Services().Beep = [] {
    if (getenv("YORV_HOST_FAULT_RUN")) {
      void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
    }
    const char* hold = getenv("YORV_HOST_HOLD_RUN");
    while (hold && access(hold, F_OK) != 0) usleep(10000);
  };
  UseScript(&script);
  ScopedCreator databases(DB_FIREBIRD, &CreateRecordingDatabase);
  ScopedCreator configurations(DB_FIREBIRD, &CreateScriptedConfiguration);
  return BrenvaldMain(argc, argv);
}
