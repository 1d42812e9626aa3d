#include "core/service.h"

#include "platform/msgbox.h"

namespace repl {

// The unit file is written by a later stage of the server; until then the request fails visibly.
int InstallService() {
  platform::MessageBox("Error", "Installing the service is not supported by this build of brenvald",
                       platform::MessageBoxKind::Error);
  return 1;
}

int UninstallService() {
  platform::MessageBox("Error", "Removing the service is not supported by this build of brenvald",
                       platform::MessageBoxKind::Error);
  return 1;
}

}  // namespace repl
