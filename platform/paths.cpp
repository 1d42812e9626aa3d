/*
 * Works out the folders the program uses for shared data, its own executable, the user's home and
 * temporary files. Environment variables are asked first, through EnvOr, except for the
 * executable, which comes from /proc. Only ProgramDataFolder creates anything; it falls back to a
 * folder under the home folder when the shared one fails. Nothing is cached, so a changed
 * environment shows in the next call.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fs.h"

namespace platform {
namespace {

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string HomeFolder() {
  std::string home = EnvOr("HOME", "");
  if (home.empty()) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit, hence the fixed size as a substitute.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  }
  return home.empty() ? home : WithoutTrailingSlash(home);
}

std::string CommonProgramDataFolder() {
  std::string common = WithoutTrailingSlash(EnvOr("PROGRAMDATA", "/var/lib"));
  if (common != "/") common += '/';
  return common + "Yorvmirror/";
}

std::string ProgramDataFolder(int* common_error) {
  // Shared with the operators' group (logs, change files), hence 0770; the per-user fallback is private. Missing
  // folders above it are made 0755, as system folders are: the service's account, which owns only the
  // program-data folder itself, must be able to pass through them.
  std::string common = CommonProgramDataFolder();
  const std::string above = WithoutTrailingSlash(common.substr(0, common.size() - strlen("Yorvmirror/")));
  int err = above.empty() || above == "/" ? 0 : MakeDirs(above, 0755);
  if (err == 0) err = MakeDirs(common, 0770);
  if (common_error) *common_error = err;
  if (err == 0) return common;

  std::string home = HomeFolder();
  if (home.empty()) return "";
  std::string own = home + "/.local/share/Yorvmirror/";
  if (MakeDirs(own, 0700) == 0) return own;
  return "";
}

std::string ProgramFolder() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "./";
    // readlink adds no terminator and cuts a long path without an error. A completely filled
    // buffer may therefore hold a cut path, so it is doubled and read again.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      size_t slash = path.find_last_of('/');
      return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string TempFolder() { return WithoutTrailingSlash(EnvOr("TMPDIR", "/tmp")); }

}  // namespace platform
