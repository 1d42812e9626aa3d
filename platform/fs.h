// Whole-file and folder operations built on the file layer (platform/fileio.h), so that they pass its fault hook
// like every other write. Results are errno values (0 = done).
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>

namespace platform {

// Whether an atomic write may replace a file that is already there. ReplaceKeepingOwner replaces it and gives
// the new file the owner and group of the plain file it replaces, as far as this process may (root may give any;
// an owner may give a group it belongs to; otherwise the new file is this process's, as with Replace).
enum class AtomicWrite { Replace, NoReplace, ReplaceKeepingOwner };

// Writes a whole file atomically: a temporary file in the same folder (mode 0600 while it is written), given the
// mode, synced, then renamed to `path` and the folder synced. With NoReplace an existing file is left as it is
// and the result is EEXIST. The mode is the one asked for whoever the owner becomes. On failure no temporary
// file is left behind.
int WriteFileAtomic(const std::string& path, const std::string& contents, unsigned mode,
                    AtomicWrite how = AtomicWrite::Replace);

// Creates a folder and its missing parents with the given mode; an existing folder is no error.
int MakeDirs(const std::string& path, unsigned mode);

// The system's description of an error number (strerror).
std::string LastErrorText(int err);

}  // namespace platform
