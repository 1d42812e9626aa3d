// Default locations. Each can be redirected by an environment variable beginning YORVMIRROR_.
#pragma once

#include <string>

namespace platform {

// The value of an environment variable, or the default when it is unset or empty.
std::string EnvOr(const char* name, const std::string& fallback);

// The program-data folder, ending with '/': $PROGRAMDATA (else /var/lib) followed by "Yorvmirror/", created
// 0770 when missing (missing folders above it 0755); when that cannot be created or entered,
// ~/.local/share/Yorvmirror/. Empty when neither can be created. *common_error, when given, is why the first
// could not be used (0 when it could).
std::string ProgramDataFolder(int* common_error = nullptr);
// Where ProgramDataFolder() looks first, ending with '/', without creating anything.
std::string CommonProgramDataFolder();

// The folder of the running program, ending with '/'.
std::string ProgramFolder();

// The user's home folder ($HOME, else the password database), without a trailing '/'; empty when unknown.
std::string HomeFolder();

// The system's temporary folder ($TMPDIR, else /tmp), without a trailing '/'.
std::string TempFolder();

}  // namespace platform
