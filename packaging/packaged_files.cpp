// Writes the files a package ships for the service, from the very functions `brenvald /install` writes them with,
// so that the packaged service is the installed one: `unit <program path>` prints the unit /install /auto writes
// for the default account, `logrotate <program-data folder>` the log rotation. Run by `cmake --install`.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/globals.h"
#include "platform/fileio.h"
#include "server/service.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s unit <program path> | logrotate <program-data folder>\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  std::string text;
  if (what == "unit") {
    // Nothing of the packager's environment belongs in the unit: the package's service uses the defaults.
    for (const std::string& assignment : repl::RedirectedLocations())
      unsetenv(assignment.substr(0, assignment.find('=')).c_str());
    repl::ResetStartupSettings();
    repl::StartupSettings.Auto = true;
    text = repl::UnitFileText(argv[2], platform::kLogReadersGroup);
  } else if (what == "logrotate") {
    text = repl::LogrotateFileText(repl::kDefaultServiceAccount, argv[2]);
  } else {
    fprintf(stderr, "%s: unknown file %s\n", argv[0], argv[1]);
    return 2;
  }
  return fputs(text.c_str(), stdout) < 0 || fflush(stdout) != 0 ? 1 : 0;
}
