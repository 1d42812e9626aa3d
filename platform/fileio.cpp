/*
 * Wraps the system's file calls so that they answer 0 or an errno value and hand results out
 * through pointers. Wrappers that go through Fault first ask an optional hook, whose non-zero
 * answer is returned as the error without touching the file. Transfers loop until the whole count
 * is done, the file ends or an error other than EINTR comes. To make a new file last, a caller
 * writes, syncs the descriptor, closes, renames, then syncs the parent folder, since fsync on a
 * file need not save its folder entry.
 */
#include "platform/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "yorv_features.h"

namespace platform {
namespace {

// Set with release and read with acquire, so a thread that sees the hook also sees what was
// prepared before it was installed.
std::atomic<FileFaultHook> g_hook{nullptr};

int Fault(FileOp op, const std::string& path) {
  FileFaultHook hook = g_hook.load(std::memory_order_acquire);
  return hook ? hook(op, path) : 0;
}

const std::string kNoPath;

// Writes at the file position, retrying partial writes and interruptions.
int WriteRaw(int fd, const char* p, size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero return for a non-empty write could make this loop spin forever, so it counts as an
    // I/O error.
    if (n == 0) return EIO;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

// Fails with EEXIST when the target exists, whichever way is taken below, so an existing file is
// not overwritten. The fallback is two steps, not one: for a moment both names refer to the same
// file, then the old name is dropped.
int RenameNoReplaceRaw(const std::string& from, const std::string& to) {
#if YORV_HAVE_RENAMEAT2
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot rename without replacing: a hard link cannot replace either.
#endif
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  if (unlink(from.c_str()) != 0) {
    int err = errno;
    unlink(to.c_str());  // the rename did not happen: leave only the original name
    return err;
  }
  return 0;
}

// Cuts the text at the last slash: "a/b/c" gives "a/b", "/c" gives "/", and "c" gives ".", the
// current folder.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Every open of the layer: the fault hook first, then open(2) with close-on-exec, so that no program the server
// starts inherits a descriptor.
int OpenFile(FileOp op, const std::string& path, int flags, unsigned mode, int* fd) {
  *fd = -1;
  if (int err = Fault(op, path)) return err;
  int d = open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (d < 0) return errno;
  *fd = d;
  return 0;
}

}  // namespace

void SetFileFaultHook(FileFaultHook hook) { g_hook.store(hook, std::memory_order_release); }

// O_EXCL makes creation fail with EEXIST if the name is taken, even by a dangling link, so two
// creators cannot both get the file.
int CreateExclusive(const std::string& path, unsigned mode, int* fd) {
  return OpenFile(FileOp::Create, path, O_RDWR | O_CREAT | O_EXCL, mode, fd);
}

int OpenReadOnly(const std::string& path, int* fd) { return OpenFile(FileOp::Open, path, O_RDONLY, 0, fd); }

// An existing file keeps its content, as O_TRUNC is not given; mode matters just when the file is
// created, and the umask is taken off it.
int OpenCreate(const std::string& path, unsigned mode, int* fd) {
  return OpenFile(FileOp::Open, path, O_RDWR | O_CREAT, mode, fd);
}

int OpenAppend(const std::string& path, unsigned mode, int* fd) {
  return OpenFile(FileOp::Open, path, O_WRONLY | O_CREAT | O_APPEND, mode, fd);
}

namespace {

// The id of the log readers' group when this process is one of its members, else -1. Looked up on every open:
// log files are opened seldom (after each idle wait), and a process never sees a stale answer.
gid_t LogReadersGroupOfMine() {
  long size = sysconf(_SC_GETGR_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit; 16384 bytes are then used. If the entry does not
  // fit, getgrnam_r fails and the process counts as no member.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct group entry;
  struct group* found = nullptr;
  if (getgrnam_r(kLogReadersGroup, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return static_cast<gid_t>(-1);
  const gid_t gid = found->gr_gid;
  // Checked separately because getgroups need not list the effective group.
  if (getegid() == gid) return gid;
  int count = getgroups(0, nullptr);
  if (count <= 0) return static_cast<gid_t>(-1);
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return gid;
  return static_cast<gid_t>(-1);
}

}  // namespace

int OpenLogAppend(const std::string& path, int* fd) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path, so the log is not appended to
  // a link's target.
  int err = OpenFile(FileOp::Open, path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, kLogFileMode, fd);
  if (err != 0) return err;
  // Only a file of our own, and only towards a group we belong to: a file someone else gave us stays theirs.
  struct stat st;
  if (fstat(*fd, &st) == 0 && st.st_uid == geteuid()) {
    const gid_t readers = LogReadersGroupOfMine();
    if (readers != static_cast<gid_t>(-1) && st.st_gid != readers) {
      if (fchown(*fd, static_cast<uid_t>(-1), readers) != 0) {
        // The file stays with the group it has; the log is written all the same.
      }
    }
  }
  return 0;
}

int CreateTemporary(const std::string& prefix, std::string* name, int* fd) {
  *fd = -1;
  name->clear();
  std::string pattern = prefix + "XXXXXX";
  if (int err = Fault(FileOp::Create, pattern)) return err;
  // mkostemp overwrites the six X's in place, so it needs a writable, zero-terminated copy; the
  // hook above saw the pattern, not the chosen name.
  std::vector<char> chosen(pattern.begin(), pattern.end());
  chosen.push_back('\0');
  int d = mkostemp(chosen.data(), O_CLOEXEC);
  if (d < 0) return errno;
  *fd = d;
  name->assign(chosen.data());
  return 0;
}

int WriteAll(int fd, const void* bytes, size_t count) {
  if (int err = Fault(FileOp::Write, kNoPath)) return err;
  return WriteRaw(fd, static_cast<const char*>(bytes), count);
}

int PWriteAll(int fd, const void* bytes, size_t count, uint64_t offset) {
  if (int err = Fault(FileOp::Write, kNoPath)) return err;
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = pwrite(fd, p, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    // Pointer, count and offset move together: 4096 bytes at offset 8192, of which 1000 were
    // written, go on with 3096 bytes at offset 9192.
    p += n;
    count -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

int PReadSome(int fd, void* buffer, size_t count, uint64_t offset, size_t* got) {
  *got = 0;
  if (int err = Fault(FileOp::Read, kNoPath)) return err;
  char* p = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = pread(fd, p + *got, count - *got, static_cast<off_t>(offset + *got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file is not an error: the call returns 0 with got below count, so callers must look
    // at got.
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

int ReadSome(int fd, void* buffer, size_t count, size_t* got) {
  *got = 0;
  if (int err = Fault(FileOp::Read, kNoPath)) return err;
  char* p = static_cast<char*>(buffer);
  while (*got < count) {
    ssize_t n = read(fd, p + *got, count - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return 0;
}

int ReadWholeFile(const std::string& path, size_t limit, std::string* text) {
  text->clear();
  int fd = -1;
  if (int err = OpenReadOnly(path, &fd)) return err;
  int err = 0;
  char buffer[4096];
  for (;;) {
    size_t got = 0;
    if ((err = ReadSome(fd, buffer, sizeof buffer, &got)) != 0 || got == 0) break;
    // Checked before appending, so text never grows beyond limit. With a limit of 4096, a file of
    // 4096 bytes passes, and one of 4097 fails at the second read, when 4096 + 1 > 4096.
    if (text->size() + got > limit) {
      err = EFBIG;
      break;
    }
    text->append(buffer, got);
  }
  close(fd);
  if (err != 0) text->clear();
  return err;
}

int FileSize(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int Sync(int fd) {
  if (int err = Fault(FileOp::Sync, kNoPath)) return err;
  if (fsync(fd) != 0) return errno;
  return 0;
}

int Truncate(int fd, uint64_t size) {
  if (int err = Fault(FileOp::Truncate, kNoPath)) return err;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
  return 0;
}

int SetMode(int fd, unsigned mode) {
  if (int err = Fault(FileOp::Mode, kNoPath)) return err;
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return errno;
  return 0;
}

int SetPathMode(const std::string& path, unsigned mode) {
  if (int err = Fault(FileOp::Mode, path)) return err;
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return errno;
  return 0;
}

int SetOwner(int fd, unsigned owner, unsigned group) {
  if (int err = Fault(FileOp::Mode, kNoPath)) return err;
  if (fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) return errno;
  return 0;
}

int CloseFd(int fd) {
  if (int err = Fault(FileOp::Close, kNoPath)) return err;
  // After close the descriptor is gone whatever the result (Linux), so EINTR is not retried.
  if (close(fd) != 0) return errno;
  return 0;
}

int RemoveFile(const std::string& path) {
  if (int err = Fault(FileOp::Remove, path)) return err;
  if (unlink(path.c_str()) != 0) return errno;
  return 0;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (int err = Fault(FileOp::Rename, from)) return err;
  if (rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

int RenameFileNoReplace(const std::string& from, const std::string& to) {
  if (int err = Fault(FileOp::Rename, from)) return err;
  return RenameNoReplaceRaw(from, to);
}

// fsync on a folder saves its entries, so that a create, rename or removal in it can survive a
// crash.
int SyncFolder(const std::string& folder) {
  if (int err = Fault(FileOp::Sync, folder)) return err;
  int fd = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = fsync(fd) != 0 ? errno : 0;
  close(fd);
  return err;
}

int SyncParentFolder(const std::string& path) { return SyncFolder(ParentOf(path)); }

int MakeFolder(const std::string& path, unsigned mode) {
  if (int err = Fault(FileOp::Create, path)) return err;
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return errno;
  return 0;
}

int MakeSymlink(const std::string& target, const std::string& path) {
  if (int err = Fault(FileOp::Create, path)) return err;
  if (symlink(target.c_str(), path.c_str()) != 0) return errno;
  return 0;
}

// Keeps to open, write and close, which are async-signal-safe, and skips the fault hook. A
// negative fd makes it open path and close it again; a descriptor passed in stays open.
int AppendFromSignal(int fd, const char* path, const char* bytes, size_t count) {
  bool opened = false;
  if (fd < 0) {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(kLogFileMode));
    if (fd < 0) return errno;
    opened = true;
  }
  int err = WriteRaw(fd, bytes, count);
  if (opened && close(fd) != 0 && err == 0) err = errno;
  return err;
}

// Lists the regular files that are neither hidden nor without any write permission bit, while seen
// also counts those two kinds. For example "a", ".b" and a read-only "c" give the one name "a" and
// a seen of 3.
int ListPlainFiles(const std::string& folder, std::vector<std::string>* names, int* seen) {
  names->clear();
  if (seen) *seen = 0;
  if (folder.empty()) return EINVAL;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return errno;
  int fd = dirfd(dir);
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on error; errno, cleared before each call, tells
    // which.
    errno = 0;
    struct dirent* e = readdir(dir);
    if (!e) {
      err = errno;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // lstat: a link is passed over as a reparse point, not followed.
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
    if (!S_ISREG(st.st_mode)) continue;
    if (seen) ++*seen;
    if (name[0] == '.') continue;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) continue;
    names->push_back(std::move(name));
  }
  closedir(dir);
  return err;
}

int ListNames(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  if (folder.empty()) return EINVAL;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return errno;
  int err = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(dir);
    if (!e) {
      err = errno;
      break;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  closedir(dir);
  return err;
}

int PathKind(const std::string& path, bool* exists, bool* folder) {
  *exists = false;
  *folder = false;
  struct stat st;
  // stat follows links, so a link to nothing counts as not existing and, like a missing path,
  // gives 0 with both flags false.
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  *exists = true;
  *folder = S_ISDIR(st.st_mode);
  return 0;
}

int CheckFolderWritable(const std::string& folder) {
  if (int err = Fault(FileOp::Access, folder)) return err;
  // Creating or removing an entry takes write and search permission on the folder.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

}  // namespace platform
