#include "platform/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/fileio.h"

namespace platform {
namespace {

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// strerror_r comes in two flavours; both are handled so the choice of feature macros does not matter.
[[maybe_unused]] const char* ErrorText(int result, const char* buf) { return result == 0 ? buf : "Unknown error"; }
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

// Gives the temporary file `fd` the owner and group of the plain file at `path`, where there is one. A process
// that may not give them (EPERM) keeps the file as its own, or gives only the group when it may. Any other
// failure fails the write, which then leaves the old file as it was.
int KeepOwner(const std::string& path, int fd) {
  struct stat old_file;
  // The name itself, never what a symbolic link there points to: the rename replaces the link, not its target.
  if (lstat(path.c_str(), &old_file) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISREG(old_file.st_mode)) return 0;
  struct stat temp;
  if (fstat(fd, &temp) != 0) return errno;
  if (temp.st_uid == old_file.st_uid && temp.st_gid == old_file.st_gid) return 0;
  int err = SetOwner(fd, old_file.st_uid, old_file.st_gid);
  if (err == EPERM && temp.st_gid != old_file.st_gid) err = SetOwner(fd, temp.st_uid, old_file.st_gid);
  return err == EPERM ? 0 : err;
}

}  // namespace

int WriteFileAtomic(const std::string& path, const std::string& contents, unsigned mode, AtomicWrite how) {
  std::string temp;
  int fd = -1;
  // Created with mode 0600, so contents meant for its owner only are never readable by others, not even while the
  // file is being written; the final mode is set before the rename.
  if (int err = CreateTemporary(path + ".tmp.", &temp, &fd)) return err;
  int err = WriteAll(fd, contents.data(), contents.size());
  if (err == 0 && how == AtomicWrite::ReplaceKeepingOwner) err = KeepOwner(path, fd);
  // After the owner: the mode is then exactly the one asked for.
  if (err == 0) err = SetMode(fd, mode);
  // Synced before the rename: otherwise a crash could leave the new name pointing at an empty file.
  if (err == 0) err = Sync(fd);
  if (int close_err = CloseFd(fd); close_err != 0 && err == 0) err = close_err;
  if (err == 0) err = how == AtomicWrite::NoReplace ? RenameFileNoReplace(temp, path) : RenameFile(temp, path);
  if (err != 0) {
    RemoveFile(temp);
    return err;
  }
  // The rename itself lives in the folder: sync it too, so the new file survives a crash once we return.
  SyncParentFolder(path);
  return 0;
}

int MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return EINVAL;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  std::string parent = ParentOf(path);
  if (parent != path && parent != "." && parent != "/") {
    int err = MakeDirs(parent, mode);
    if (err != 0) return err;
  }
  if (int err = MakeFolder(path, mode)) {
    if (err != EEXIST) return err;
    // Made by someone else meanwhile: fine when it is a folder.
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  // The mode asked for is the mode wanted (a group-writable data folder), not whatever the umask leaves of it.
  return SetPathMode(path, mode);
}

std::string LastErrorText(int err) {
  char buf[256];
  buf[0] = '\0';
  return ErrorText(strerror_r(err, buf, sizeof buf), buf);
}

}  // namespace platform
