// The server as a system service (systemd unit yorvsync.service).
#pragma once

namespace repl {

// Install and remove the service; 0 done, 1 failed (the failure is shown to the user).
int InstallService();
int UninstallService();

}  // namespace repl
