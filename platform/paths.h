// Default locations. Each can be redirected by an environment variable beginning YORVMIRROR_.
#pragma once

#include <string>

namespace platform {

// The value of an environment variable, or the default when it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback);

// The program-data folder, ending with '/': $PROGRAMDATA (else /var/lib) followed by "Yorvmirror/", created
// when missing; when that cannot be created, ~/.local/share/Yorvmirror/. Empty when neither can be created.
std::string ProgramDataFolder();
// Where ProgramDataFolder() looks first, ending with '/', without creating anything.
std::string CommonProgramDataFolder();

// The folder of the running program, ending with '/'.
std::string ProgramFolder();

// The user's home folder ($HOME, else the password database), without a trailing '/'; empty when unknown.
std::string HomeFolder();

// The system's temporary folder ($TMPDIR, else /tmp), without a trailing '/'.
std::string TempFolder();

}  // namespace platform
