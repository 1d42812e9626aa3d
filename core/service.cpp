#include "core/service.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/control.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/loop.h"
#include "core/startup.h"
#include "platform/fileio.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/signals.h"
#include "yorv_features.h"

#if YORV_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace repl {

namespace {

const char kWantsFolder[] = "multi-user.target.wants";

std::atomic<uint32_t> g_service_exit{EXIT_STARTUP};

std::mutex& StatusMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: the signal thread may report while the process exits
  return *m;
}
std::string& LastStatus() {
  static std::string* s = new std::string;
  return *s;
}

// Sends one status text to the service manager's notify socket.
void Notify(const std::string& text) {
#if YORV_HAVE_SYSTEMD
  sd_notify(0, text.c_str());
#else
  // The notify protocol by hand: one datagram to the socket NOTIFY_SOCKET names ('@' for the abstract space).
  const char* path = getenv("NOTIFY_SOCKET");
  if (!path || !*path) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t len = strlen(path);
  if (len >= sizeof address.sun_path) return;
  memcpy(address.sun_path, path, len);
  if (address.sun_path[0] == '@') address.sun_path[0] = 0;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len));
  close(fd);
#endif
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r");
  return text.substr(b, e - b + 1);
}

// The Description= of a unit file, or "" when it has none.
std::string DescriptionOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.rfind("Description=", 0) == 0) return Trim(line.substr(12));
  }
  return "";
}

bool HasUnitSuffix(const std::string& name) {
  static const char* const kSuffixes[] = {".service", ".target", ".socket", ".mount", ".automount", ".device",
                                          ".timer",   ".path",   ".slice",  ".scope", ".swap"};
  for (const char* suffix : kSuffixes) {
    size_t n = strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
  }
  return false;
}

// A dependency as a unit name: the unit whose Description is the name, else the name as a service unit.
std::string ResolveDependency(const std::string& name) {
  std::vector<std::string> folders = {UnitFolder(), "/etc/systemd/system", "/run/systemd/system",
                                      "/usr/lib/systemd/system", "/lib/systemd/system"};
  for (size_t i = 0; i < folders.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i; ++j) seen = seen || folders[j] == folders[i];
    if (seen) continue;
    DIR* dir = opendir(folders[i].c_str());
    if (!dir) continue;
    std::string found;
    while (dirent* entry = readdir(dir)) {
      std::string file = entry->d_name;
      if (file[0] == '.' || !HasUnitSuffix(file)) continue;
      if (DescriptionOf(folders[i] + "/" + file) == name) {
        found = file;
        break;
      }
    }
    closedir(dir);
    if (!found.empty()) return found;
  }
  return HasUnitSuffix(name) ? name : name + ".service";
}

// ExecStart= takes a command line: quoting for blanks and backslashes, and '%' doubled, as specifiers use it.
std::string UnitCommand(const std::string& path) {
  std::string text;
  bool quote = path.find_first_of(" \t\"'\\") != std::string::npos;
  if (quote) text += '"';
  for (char c : path) {
    if (c == '%') text += '%';
    if (quote && (c == '"' || c == '\\')) text += '\\';
    text += c;
  }
  if (quote) text += '"';
  return text;
}

std::string ProgramPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

}  // namespace

std::string UnitFolder() {
  const char* folder = getenv("YORVMIRROR_UNIT_DIR");
  return folder && *folder ? folder : "/etc/systemd/system";
}

std::string UnitFileText(const std::string& program_path) {
  std::string text = "[Unit]\nDescription=";
  text += kServiceDisplayName;
  text += "\n";
  for (const std::string& dependency : StartupSettings.DependencyList) {
    std::string unit = ResolveDependency(dependency);
    text += "Requires=" + unit + "\nAfter=" + unit + "\n";
  }
  text += "\n[Service]\nType=notify\nExecStart=" + UnitCommand(program_path) + "\nRestart=no\n";
  if (StartupSettings.Auto) text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

void ShowSystemError(const char* text) {
  std::string message = std::string(text) + "\n" + strerror(errno);
  platform::MessageBox("Error", message, platform::MessageBoxKind::OK);
}

int InstallService() {
  const std::string folder = UnitFolder();
  if (!IsFolder(folder) || access(folder.c_str(), W_OK) != 0) {
    ShowSystemError("OpenSCManager Failed");
    return 1;
  }
  const std::string unit = folder + "/" + kUnitFileName;
  // Never replacing a unit that is there: installing twice fails as creating an existing service does.
  int err = platform::WriteFileAtomic(unit, UnitFileText(ProgramPath()), 0644, platform::AtomicWrite::NoReplace);
  if (err == 0 && StartupSettings.Auto) {
    std::string wants = folder + "/" + kWantsFolder;
    err = platform::MakeFolder(wants, 0755);
    if (err == EEXIST) err = 0;
    if (err == 0) err = platform::MakeSymlink(unit, wants + "/" + kUnitFileName);
    if (err != 0) platform::RemoveFile(unit);
  }
  if (err != 0) {
    errno = err;
    ShowSystemError("CreateService Failed");
    return 1;
  }
  return 0;
}

int UninstallService() {
  const std::string folder = UnitFolder();
  if (!IsFolder(folder)) {
    ShowSystemError("OpenSCManager Failed:");
    return 1;
  }
  platform::RemoveFile(folder + "/" + kWantsFolder + "/" + kUnitFileName);
  return platform::RemoveFile(folder + "/" + kUnitFileName) == 0 ? 0 : 1;
}

void ReportServiceStatus(uint32_t state, uint32_t exit_code, uint32_t check_point) {
  (void)check_point;
  std::string text;
  switch (state) {
    case SERVICE_START_PENDING:
      text = "STATUS=Starting";
      break;
    case SERVICE_RUNNING:
      text = "READY=1";
      break;
    case SERVICE_STOPPED:
      text = "STOPPING=1\nEXIT_STATUS=" + std::to_string(exit_code);
      break;
    default:
      return;
  }
  std::lock_guard<std::mutex> lock(StatusMutex());
  LastStatus() = text;
  Notify(text);
}

void ServiceControlHandler(uint32_t control) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    LogMessage(7, "service - stop requested");
    ExitFlag = 1;
    SignalControlEvent(EVENT_SHUTDOWN);
  }
  // Every control is answered with the state last reported.
  std::lock_guard<std::mutex> lock(StatusMutex());
  if (!LastStatus().empty()) Notify(LastStatus());
}

void ServiceMain(const std::vector<std::string>& arguments) {
  ReportServiceStatus(SERVICE_START_PENDING, 0, 1);
  for (size_t i = 1; i < arguments.size(); ++i) ParseOption(arguments[i].c_str());
  ServiceMode = true;  // a start parameter cannot turn the service into a window
  ReportServiceStatus(SERVICE_RUNNING, 0, 0);
  uint32_t result = EXIT_STARTUP;
  // A loop that ends by an exception reports 3, unless the memory ran out: that has its own code.
  if (!RunGuarded("service", [&result] { result = ReplicationLoop(); }))
    result = ExitCode == EXIT_OUT_OF_MEMORY ? EXIT_OUT_OF_MEMORY : EXIT_STARTUP;
  g_service_exit = result;
  ReportServiceStatus(SERVICE_STOPPED, result, 0);
}

uint32_t ServiceExitCode() { return g_service_exit.load(); }

bool StartServiceDispatcher() {
  const char* socket = getenv("NOTIFY_SOCKET");
  if (!socket || !*socket) return true;
  g_service_exit = EXIT_STARTUP;
  std::vector<std::string> arguments = {kServiceName};
  if (char* parameters = getenv("YORVSYNC_START_PARAMETERS")) {
    for (std::string& word : SplitCommandLine(parameters)) arguments.push_back(std::move(word));
    // The parameters may hold a password: once read they leave the environment, and their text is overwritten
    // where it lies, as /proc/<pid>/environ shows the original memory even after the variable is removed.
    memset(parameters, 0, strlen(parameters));
    unsetenv("YORVSYNC_START_PARAMETERS");
  }
  try {
    platform::SignalThread signals([](int signo) {
      ServiceControlHandler(signo == SIGHUP   ? SERVICE_CONTROL_INTERROGATE
                            : signo == SIGINT ? SERVICE_CONTROL_SHUTDOWN
                                              : SERVICE_CONTROL_STOP);
    });
    std::thread service([&arguments] { ServiceMain(arguments); });
    service.join();
  } catch (const std::system_error& e) {
    LogMessage(1, "Error: the service could not start: %s", e.what());
    g_service_exit = EXIT_STARTUP;
  }
  return false;
}

}  // namespace repl
