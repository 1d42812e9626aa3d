// The file layer every part of the system writes to the disk through: change files (the block writer and
// reader, the File database, the capture plug-in), the log, the temporary spill file, the service's unit file and
// the registry files. Each call that changes the disk goes through the fault hook first, so that a test can fail
// the Nth create, write, sync, close, rename or unlink (SetFileFaultHook) and check what the layers above make of
// it. The one exception is AppendFromSignal, the fault handler's last words (see there).
//
// Results are errno values (0 = done); nothing here throws or logs. Descriptors are the caller's to close.
// Thread-safety: every function may be called from any thread; the fault hook is meant to be set by a test while
// no other thread does file I/O. A library linked statically into another module (the capture plug-in) has its
// own copy of the hook, set only by code inside that module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The operations a fault hook can fail.
// Create also covers new folders and links, Mode a change of permission bits or of owner.
enum class FileOp { Create, Open, Write, Read, Sync, Close, Rename, Remove, Truncate, Access, Mode };

// Called before each operation; a non-zero result is returned as that operation's error without doing it. The
// path is empty for operations on a descriptor. nullptr removes the hook.
using FileFaultHook = int (*)(FileOp op, const std::string& path);
void SetFileFaultHook(FileFaultHook hook);

// Creates a new file for reading and writing; EEXIST when the path exists (never opens an existing file).
int CreateExclusive(const std::string& path, unsigned mode, int* fd);
// Opens an existing file read-only.
int OpenReadOnly(const std::string& path, int* fd);
// Opens a file for reading and writing, creating it with the mode (less the umask) when it does not exist.
int OpenCreate(const std::string& path, unsigned mode, int* fd);
// Opens a file for appending, creating it with the mode (less the umask) when it does not exist.
int OpenAppend(const std::string& path, unsigned mode, int* fd);
// Opens a log file for appending, creating it with kLogFileMode (less the umask). A symbolic link in the last
// component is refused with ELOOP: whoever may write the log's folder must not make the server append to a file
// the link points to. A file this process owns goes to the group kLogReadersGroup when the process is a member.
int OpenLogAppend(const std::string& path, int* fd);
// Creates a new file named `prefix` followed by six random characters, mode 0600 (never readable by others, not
// even while it is written); *name is the name chosen. EEXIST when every candidate name was taken.
int CreateTemporary(const std::string& prefix, std::string* name, int* fd);

// Writes all bytes at the offset, retrying partial writes and interruptions. Does not move the file position.
// A write that makes no progress ends it with EIO.
int PWriteAll(int fd, const void* bytes, size_t count, uint64_t offset);
// Writes all bytes at the file position (at the end, for a file opened to append), retrying partial writes and
// interruptions. A write that makes no progress ends it with EIO.
int WriteAll(int fd, const void* bytes, size_t count);
// Reads up to `count` bytes at the offset, fewer only at the end of the file; *got is the number read.
int PReadSome(int fd, void* buffer, size_t count, uint64_t offset, size_t* got);
// Reads up to `count` bytes at the file position, fewer only at the end of the file; *got is the number read.
int ReadSome(int fd, void* buffer, size_t count, size_t* got);
// The file's size in bytes.
int FileSize(int fd, uint64_t* size);
// Reads a whole file (at most `limit` bytes; EFBIG for a longer one) into *text.
int ReadWholeFile(const std::string& path, size_t limit, std::string* text);

// Flushes a file's data and metadata to disk.
int Sync(int fd);
int Truncate(int fd, uint64_t size);
// Sets the permission bits exactly, whatever the umask left of them (of an open file, or of a path).
int SetMode(int fd, unsigned mode);
int SetPathMode(const std::string& path, unsigned mode);
// Gives an open file to an owner and group (fchown); EPERM when this process may not.
int SetOwner(int fd, unsigned owner, unsigned group);
// When the hook fails it, the descriptor stays open.
int CloseFd(int fd);
int RemoveFile(const std::string& path);
// Renames, replacing an existing target.
int RenameFile(const std::string& from, const std::string& to);
// Renames without replacing an existing target (EEXIST then): a change file handed over must never overwrite one
// that is still waiting to be replayed. Uses renameat2 with RENAME_NOREPLACE, or link + unlink where the file
// system lacks it.
int RenameFileNoReplace(const std::string& from, const std::string& to);
// Flushes a folder, so that a rename or unlink in it survives a crash.
int SyncFolder(const std::string& folder);
// Flushes the folder that holds a path.
int SyncParentFolder(const std::string& path);
// Creates one folder with the mode less the umask (mkdir); EEXIST when the path exists, of whatever kind.
int MakeFolder(const std::string& path, unsigned mode);
// Creates a symbolic link at `path` that points to `target`.
int MakeSymlink(const std::string& target, const std::string& path);

// Appends bytes to the open descriptor, or when fd < 0 to the file `path` (opened to append, created with mode
// kLogFileMode, never through a symbolic link, closed again). For a fault handler: async-signal-safe, allocates
// nothing, and passes over the fault hook, which is test code that need not be safe in a signal handler. Best
// effort: the result is the first error.
int AppendFromSignal(int fd, const char* path, const char* bytes, size_t count);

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
// Mode of log files: they hold key values and error texts, so the owner writes and the log readers' group reads.
constexpr unsigned kLogFileMode = 0640;
// The group whose members read the server's logs, of the system's own (brenvald /install creates it): Debian's adm
// would give the service every system log it reads. A log file of this process's own is given to it when the
// process is a member (the service is, by its unit's SupplementaryGroups=), so that reading the logs needs no
// membership in the account's own group, which may read the configuration database.
constexpr const char* kLogReadersGroup = "yorvmirror-log";

}  // namespace platform
