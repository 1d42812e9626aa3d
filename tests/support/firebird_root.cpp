#include "tests/support/firebird_root.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "drivers/fib/fb_client.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstalledRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
constexpr const char* kMarker = ".yorv-firebird-root";

std::string InstalledRoot() {
  const char* env = getenv("FIREBIRD");
  if (env && *env && !fs::exists(fs::path(env) / kMarker)) return env;
  return kInstalledRoot;
}

}  // namespace

std::string InstalledFirebirdRoot() { return InstalledRoot(); }

namespace {

// Set once this process's client has been pointed at a root of ours before it loaded.
bool g_process_root = false;

}  // namespace

FirebirdRoot::FirebirdRoot() {
  fs::path installed = InstalledRoot();
  std::error_code ec;
  if (!fs::is_directory(installed, ec)) throw std::runtime_error("no Firebird installation in " + installed.string());
  root_ = dir_.File("firebird");
  lock_ = dir_.File("lock");
  fs::create_directories(root_);
  fs::create_directories(lock_);
  for (const auto& entry : fs::directory_iterator(installed)) {
    std::string name = entry.path().filename().string();
    if (name == "firebird.conf") continue;
    if (name == "intl") {
      // Linked, the character sets of the intl module do not load in this root ("CHARACTER SET WIN1252 is not
      // installed"); copied, they do.
      fs::create_directories(fs::path(root_) / name);
      for (const auto& file : fs::directory_iterator(entry.path())) {
        fs::copy_file(file.path(), fs::path(root_) / name / file.path().filename(), ec);
        if (ec) throw std::runtime_error("cannot copy " + file.path().string() + ": " + ec.message());
      }
      continue;
    }
    fs::create_symlink(entry.path(), fs::path(root_) / name, ec);
    if (ec) throw std::runtime_error("cannot link " + entry.path().string() + ": " + ec.message());
  }
  WriteFile(root_ + "/firebird.conf",
            "# Private root of a test: several processes share embedded files.\n"
            "ServerMode = SuperClassic\n");
  WriteFile(root_ + "/" + kMarker, "");
}

std::map<std::string, std::optional<std::string>> FirebirdRoot::Environment() const {
  return {{"FIREBIRD", root_}, {"FIREBIRD_LOCK", lock_}};
}

const FirebirdRoot* UseFirebirdRootInProcess() {
  // Kept for the life of the process: the client holds files in the lock folder until it shuts down at exit.
  static FirebirdRoot* root = nullptr;
  if (root) return root;
  // The client reads FIREBIRD at its first use; a process whose client is already bound keeps its mode.
  if (repl::FBClientLoaded()) return nullptr;
  root = new FirebirdRoot();
  setenv("FIREBIRD", root->Path().c_str(), 1);
  setenv("FIREBIRD_LOCK", root->LockPath().c_str(), 1);
  g_process_root = true;
  // Removed at exit, after the client (whose exit handlers were registered later, when it loaded) shut down.
  std::atexit([] { delete root; });
  return root;
}

bool ProcessUsesFirebirdRoot() { return g_process_root; }

ProcessOptions ServerProcessOptions(const FirebirdRoot& root, const TempDir& dir) {
  ProcessOptions options;
  options.env = root.Environment();
  options.env["PROGRAMDATA"] = dir.Path();
  options.env["YORVMIRROR_HKLM"] = dir.File("hklm.reg");
  options.env["YORVMIRROR_HKCU"] = dir.File("hkcu.reg");
  options.env["YORVMIRROR_OCI"] = dir.File("no-oci.so");
  options.env["NOTIFY_SOCKET"] = std::nullopt;
  options.timeout = std::chrono::seconds(120);
  return options;
}

}  // namespace testsupport
