// File-system operations the rest of the system reaches the disk through. Results are errno values (0 = done).
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>

namespace platform {

// Renames from -> to, failing with EEXIST when `to` exists (never replaces). Uses renameat2 with
// RENAME_NOREPLACE, or link + unlink where the file system lacks it.
int RenameNoReplace(const std::string& from, const std::string& to);

// Flushes a file's data and metadata to disk (by descriptor, or by opening the path).
int SyncFd(int fd);
int SyncPath(const std::string& path);

// Writes a whole file atomically: a temporary file in the same folder, synced, then renamed over `path`.
int WriteFileAtomic(const std::string& path, const std::string& contents, unsigned mode);

// Creates a folder and its missing parents with the given mode; an existing folder is no error.
int MakeDirs(const std::string& path, unsigned mode);

// The system's description of an error number (strerror).
std::string LastErrorText(int err);

}  // namespace platform
