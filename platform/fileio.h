// Positioned file I/O and folder listing for the change-file layers (the block writer and reader, the File
// database, the capture plug-in). Every call that reaches the disk for a change file goes through here, so that a
// test can fail the Nth create, write, sync, close, rename or unlink (SetFileFaultHook) and check what the layers
// above make of it.
//
// Results are errno values (0 = done); nothing here throws or logs. Descriptors are the caller's to close.
// Thread-safety: every function may be called from any thread; the fault hook is meant to be set by a test while
// no other thread does file I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The operations a fault hook can fail.
enum class FileOp { Create, Open, Write, Read, Sync, Close, Rename, Remove, Truncate, Access };

// Called before each operation; a non-zero result is returned as that operation's error without doing it. The
// path is empty for operations on a descriptor. nullptr removes the hook.
using FileFaultHook = int (*)(FileOp op, const std::string& path);
void SetFileFaultHook(FileFaultHook hook);

// Creates a new file for reading and writing; EEXIST when the path exists (never opens an existing file).
int CreateExclusive(const std::string& path, unsigned mode, int* fd);
// Opens an existing file read-only.
int OpenReadOnly(const std::string& path, int* fd);

// Writes all bytes at the offset, retrying partial writes and interruptions. Does not move the file position.
int PWriteAll(int fd, const void* bytes, size_t count, uint64_t offset);
// Reads up to `count` bytes at the offset, fewer only at the end of the file; *got is the number read.
int PReadSome(int fd, void* buffer, size_t count, uint64_t offset, size_t* got);
// The file's size in bytes.
int FileSize(int fd, uint64_t* size);

int Sync(int fd);
int Truncate(int fd, uint64_t size);
int CloseFd(int fd);
int RemoveFile(const std::string& path);
// Renames without replacing an existing target (EEXIST then): a change file handed over must never overwrite one
// that is still waiting to be replayed.
int RenameFileNoReplace(const std::string& from, const std::string& to);
// Flushes the folder that holds a path, so that a rename or unlink in it survives a crash.
int SyncParentFolder(const std::string& path);

// The plain files of a folder, by name, in the order the system lists them. Passed over, as the Windows listing
// passes over entries with these attributes: sub-folders; symbolic links (reparse points); devices, pipes and
// sockets (device); names beginning with '.' (hidden); files without any write permission bit (read-only).
// Windows' system, temporary and virtual attributes have no counterpart here. `seen` counts the plain files
// found before the read-only and hidden rules (may be null).
int ListPlainFiles(const std::string& folder, std::vector<std::string>* names, int* seen);

// Every entry name of a folder, of any kind, hidden ones included ("." and ".." excepted).
int ListNames(const std::string& folder, std::vector<std::string>* names);
// Whether a path exists (*exists) and is a folder (*folder). ENOENT is not an error: *exists is false then.
int PathKind(const std::string& path, bool* exists, bool* folder);
// Whether this process may create and remove entries in a folder (write and search permission, a file system
// mounted for writing). EACCES, EROFS and the like when it may not.
int CheckFolderWritable(const std::string& folder);

// Mode of folders the exchange layers create (owner and group may write, others nothing).
constexpr unsigned kExchangeFolderMode = 0770;
// Mode of change files (owner and group read and write).
constexpr unsigned kExchangeFileMode = 0660;

}  // namespace platform
