#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yorv_features.h"

namespace platform {
namespace {

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// strerror_r comes in two flavours; both are handled so the choice of feature macros does not matter.
[[maybe_unused]] const char* ErrorText(int result, const char* buf) { return result == 0 ? buf : "Unknown error"; }
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

}  // namespace

int RenameNoReplace(const std::string& from, const std::string& to) {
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

int SyncFd(int fd) {
  if (fsync(fd) != 0) return errno;
  return 0;
}

int SyncPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = SyncFd(fd);
  close(fd);
  return err;
}

int WriteFileAtomic(const std::string& path, const std::string& contents, unsigned mode) {
  std::string pattern = path + ".tmp.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates the file with mode 0600, so contents meant for its owner only are never readable by others,
  // not even while the file is being written; the final mode is set before the rename.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = WriteAll(fd, contents.data(), contents.size());
  if (err == 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  // Synced before the rename: otherwise a crash could leave the new name pointing at an empty file.
  if (err == 0) err = SyncFd(fd);
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(name.data(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(name.data());
    return err;
  }
  // The rename itself lives in the folder: sync it too, so the new file survives a crash once we return.
  SyncPath(ParentOf(path));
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
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    if (errno != EEXIST) return errno;
    // Made by someone else meanwhile: fine when it is a folder.
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  // The mode asked for is the mode wanted (a group-writable data folder), not whatever the umask leaves of it.
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return errno;
  return 0;
}

std::string LastErrorText(int err) {
  char buf[256];
  buf[0] = '\0';
  return ErrorText(strerror_r(err, buf, sizeof buf), buf);
}

}  // namespace platform
