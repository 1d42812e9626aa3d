#include "server/service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/call_watch.h"
#include "core/control.h"
#include "core/error_lines.h"
#include "core/globals.h"
#include "core/log.h"
#include "platform/fileio.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "server/loop.h"
#include "server/startup.h"
#include "yorv_features.h"

#if YORV_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

extern char** environ;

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
  std::string text;
  // A unit file of more than a megabyte is no unit a dependency names.
  if (platform::ReadWholeFile(path, 1u << 20, &text) != 0) return "";
  std::istringstream in(text);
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
    std::vector<std::string> files;
    if (platform::ListNames(folders[i], &files) != 0) continue;
    for (const std::string& file : files) {
      if (file[0] == '.' || !HasUnitSuffix(file)) continue;
      if (DescriptionOf(folders[i] + "/" + file) == name) return file;
    }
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

// A line break in a value would end its directive and start another one of the caller's choosing (a second
// ExecStartPre= that the service manager runs as root): no value with a control character reaches the unit.
bool HoldsControlCharacter(const std::string& value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// What the value looks like on one line of a message: control characters shown as \xNN.
std::string Visible(const std::string& value) {
  std::string text;
  for (char c : value) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", u);
      text += hex;
    } else {
      text += c;
    }
  }
  return text;
}

// A name the system's account tools take as a user name: a small letter or '_' first, then small letters,
// digits, '_' and '-', at most 32 characters.
bool ValidAccountName(const std::string& name) {
  if (name.empty() || name.size() > kMaxServiceAccount) return false;
  if (!(islower(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
      return false;
  return true;
}

void InstallRefused(const std::string& why) {
  platform::MessageBox("Error", "CreateService Failed\n" + why, platform::MessageBoxKind::OK);
}

// The path of one of the system's account tools; a test points the variable at a stand-in of its own.
std::string ToolPath(const char* variable, const char* standard) {
  const char* path = getenv(variable);
  return path && *path ? path : standard;
}

struct ToolResult {
  int status = -1;  // the exit status, or -1 when the tool could not be run or did not end normally
  std::string out;  // what it wrote to standard output
};

// Runs a tool with its arguments as they are (no shell sees them), its standard output collected.
ToolResult RunTool(const std::vector<std::string>& argv) {
  ToolResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (err == 0) {
    char buffer[4096];
    for (;;) {
      ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.out.append(buffer, static_cast<size_t>(n));
    }
  }
  close(pipe_fds[0]);
  if (err != 0) {
    errno = err;
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string ToolLine(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
  return text;
}

// The numeric field `index` (0 = name) of an entry "name:x:uid:gid:...", or -1.
long EntryField(const std::string& entry, size_t index) {
  size_t at = 0;
  for (size_t i = 0; i < index; ++i) {
    at = entry.find(':', at);
    if (at == std::string::npos) return -1;
    ++at;
  }
  char* end = nullptr;
  long value = strtol(entry.c_str() + at, &end, 10);
  return end != entry.c_str() + at && (*end == ':' || *end == '\n' || *end == 0) ? value : -1;
}

// What an install created of the account, so that a failed install takes it away again: a DBA who mends the
// cause and installs anew must not find a group or an account left by the attempt that failed.
struct CreatedAccount {
  std::string user, group, log_readers;
};

// Removes what the failed install created, the account before its group (a group that is an account's primary
// group cannot be removed).
void RemoveCreated(const CreatedAccount& created) {
  if (!created.user.empty()) RunTool({ToolPath("YORVMIRROR_USERDEL", "/usr/sbin/userdel"), created.user});
  if (!created.group.empty()) RunTool({ToolPath("YORVMIRROR_GROUPDEL", "/usr/sbin/groupdel"), created.group});
  if (!created.log_readers.empty())
    RunTool({ToolPath("YORVMIRROR_GROUPDEL", "/usr/sbin/groupdel"), created.log_readers});
}

// Makes sure the system group `name` exists, creating it with the system's own tool when it is missing (then
// noted in *created); a group that is the superuser's is refused. Empty when done, else why not.
std::string EnsureSystemGroup(const std::string& name, std::string* created) {
  const std::string getent = ToolPath("YORVMIRROR_GETENT", "/usr/bin/getent");
  ToolResult group = RunTool({getent, "group", name});
  if (group.status != 0 && group.status != 2)
    return "The account tool " + getent + " could not tell whether the group " + name + " exists";
  if (group.status == 2) {
    std::vector<std::string> add = {ToolPath("YORVMIRROR_GROUPADD", "/usr/sbin/groupadd"), "--system", name};
    if (RunTool(add).status != 0) return "The group " + name + " could not be created (" + ToolLine(add) + ")";
    *created = name;
  } else if (EntryField(group.out, 2) == 0) {
    return "The group " + name + " is the superuser's group: the service never runs as root";
  }
  return "";
}

// Makes sure the log readers' group exists (a system group of its own, without members until the DBA adds the
// operators); a group that is the superuser's is refused. Empty when done, else why not.
std::string PrepareLogReaders(CreatedAccount* created) {
  return EnsureSystemGroup(platform::kLogReadersGroup, &created->log_readers);
}

// Makes sure the service's account exists, with a group of its name, and owns the program-data folder and the
// machine-wide registry file (where there is one), which holds the default connection. A missing account is
// created by the system's own tools as a system account without a login shell, whose home is the program-data
// folder; what was created is noted in *created. Empty when done, else why not.
std::string PrepareAccount(const std::string& name, const std::string& data_folder, const std::string& log_readers,
                           CreatedAccount* created) {
  const std::string getent = ToolPath("YORVMIRROR_GETENT", "/usr/bin/getent");
  if (std::string why = EnsureSystemGroup(name, &created->group); !why.empty()) return why;
  ToolResult user = RunTool({getent, "passwd", name});
  if (user.status != 0 && user.status != 2)
    return "The account tool " + getent + " could not tell whether the account " + name + " exists";
  if (user.status == 2) {
    std::string home = data_folder.size() > 1 && data_folder.back() == '/'
                           ? data_folder.substr(0, data_folder.size() - 1)
                           : data_folder;
    std::vector<std::string> add = {ToolPath("YORVMIRROR_USERADD", "/usr/sbin/useradd"),
                                    "--system",
                                    "--gid",
                                    name,
                                    "--home-dir",
                                    home,
                                    "--no-create-home",
                                    "--shell",
                                    "/usr/sbin/nologin",
                                    "--comment",
                                    kServiceDisplayName,
                                    name};
    if (RunTool(add).status != 0) return "The account " + name + " could not be created (" + ToolLine(add) + ")";
    created->user = name;
  } else if (EntryField(user.out, 2) == 0) {
    return "The account " + name + " is the superuser: the service never runs as root";
  }
  // The folder and what is in it already (logs written by an earlier run as root); symbolic links are changed
  // themselves, never what they point to.
  std::vector<std::string> chown = {ToolPath("YORVMIRROR_CHOWN", "/bin/chown"), "-R", "-h", name + ":" + name,
                                    data_folder};
  if (RunTool(chown).status != 0)
    return "The program-data folder " + data_folder + " could not be given to the account " + name + " (" +
           ToolLine(chown) + ")";
  // The log readers may enter the folder and read what is theirs (the logs, 0640 in their group), nothing more: the
  // account's own group, which may read a configuration database kept there, is no longer let in.
  if (!log_readers.empty()) {
    chown = {ToolPath("YORVMIRROR_CHOWN", "/bin/chown"), "-h", name + ":" + log_readers, data_folder};
    if (RunTool(chown).status != 0 || chmod(data_folder.c_str(), 0750) != 0)
      return "The program-data folder " + data_folder + " could not be opened to the group " + log_readers + " (" +
             ToolLine(chown) + ", mode 0750)";
  }
  // The default connection's file is 0600 when it holds a password, so only its owner reads it; rewrites keep
  // the owner. A symbolic link there is changed itself, never the file it points to.
  const std::string registry = platform::RegistryFilePath(platform::RegRoot::LocalMachine);
  struct stat st;
  if (lstat(registry.c_str(), &st) == 0) {
    chown = {ToolPath("YORVMIRROR_CHOWN", "/bin/chown"), "-h", name + ":" + name, registry};
    if (RunTool(chown).status != 0)
      return "The registry file " + registry + " could not be given to the account " + name + " (" +
             ToolLine(chown) + ")";
  }
  return "";
}

}  // namespace

std::string UnitFolder() {
  const char* folder = getenv("YORVMIRROR_UNIT_DIR");
  return folder && *folder ? folder : "/etc/systemd/system";
}

std::vector<std::string> RedirectedLocations() {
  // Install-time tools and the unit folder are the installer's business, not the service's.
  static const char* const kInstallOnly[] = {"YORVMIRROR_UNIT_DIR", "YORVMIRROR_GETENT",  "YORVMIRROR_GROUPADD",
                                             "YORVMIRROR_USERADD",  "YORVMIRROR_CHOWN",   "YORVMIRROR_USERDEL",
                                             "YORVMIRROR_GROUPDEL", "YORVMIRROR_LOGROTATE_DIR"};
  static const char* const kOthers[] = {"PROGRAMDATA", "FIREBIRD", "FIREBIRD_LOCK", "ODBCINI", "ODBCSYSINI"};
  std::vector<std::string> found;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size()) continue;
    const std::string name = text.substr(0, eq);
    bool wanted = name.rfind("YORVMIRROR_", 0) == 0;
    for (const char* other : kOthers) wanted = wanted || name == other;
    for (const char* install_only : kInstallOnly) wanted = wanted && name != install_only;
    if (wanted) found.push_back(text);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// One assignment of Environment=, quoted as the service manager reads it: backslash and double quote escaped,
// '%' doubled (a specifier otherwise).
std::string EnvironmentLine(const std::string& assignment) {
  std::string text = "Environment=\"";
  for (char c : assignment) {
    if (c == '%') text += '%';
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\"\n";
}

std::string UnitFileText(const std::string& program_path, const std::string& log_readers) {
  std::string text = "[Unit]\nDescription=";
  text += kServiceDisplayName;
  text += "\n";
  // Connections go out over the network, and a Firebird server on this machine is usually the configuration's
  // and the databases' server: started after both, without requiring either (a remote server is no unit here).
  text += "Wants=network-online.target\nAfter=network-online.target firebird3.0.service\n";
  for (const std::string& dependency : StartupSettings.DependencyList) {
    std::string unit = ResolveDependency(dependency);
    text += "Requires=" + unit + "\nAfter=" + unit + "\n";
  }
  text += "\n[Service]\nType=notify\nExecStart=" + UnitCommand(program_path) + "\n";
  text += "User=" + StartupSettings.ServiceAccount + "\nGroup=" + StartupSettings.ServiceAccount + "\n";
  if (!log_readers.empty()) text += "SupplementaryGroups=" + log_readers + "\n";
  // Locations redirected when the service was installed are the service's too: the hand run and the service
  // must find the same registry file, program-data folder and engine lock folder.
  for (const std::string& assignment : RedirectedLocations()) text += EnvironmentLine(assignment);
  // A service that stopped for its command line, or for its configuration's name or kind (3, 8017 and 8445, which
  // leave the process as 3, 81 and 253), fails the same way every time; anything else may pass (a server back, a
  // disk freed). The loop ends with 1 only when it was asked to stop after a failed run (the configuration's exit
  // event, a signal): an operator's stop stays a stop, and the status still says that runs failed.
  text += "Restart=on-failure\nRestartSec=10s\nRestartPreventExitStatus=1 3 81 253\n";
  // Its memory holds the passwords of its connections.
  text += "LimitCORE=0\n";
  text +=
      "NoNewPrivileges=yes\n"
      "CapabilityBoundingSet=\n"
      "ProtectSystem=full\n"
      "PrivateDevices=yes\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallErrorNumber=EPERM\n"
      "# No PrivateTmp=: the embedded engine's lock folder (/tmp/firebird) must be the one the editor and the\n"
      "# applications lock the same database files in. No ProtectHome= or ReadWritePaths=: the configuration\n"
      "# names the database files, logs and change-file folders, wherever they are.\n";
  if (StartupSettings.Auto) text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

std::vector<std::string> UnitSearchFolders() {
  // Where the service manager loads units from, the administrator's first, and where `cmake --install` puts
  // the packaged unit beside the program (<prefix>/lib/systemd/system for <prefix>/bin/brenvald).
  std::vector<std::string> folders = {UnitFolder(),
                                      "/etc/systemd/system",
                                      "/run/systemd/system",
                                      "/usr/local/lib/systemd/system",
                                      "/usr/lib/systemd/system",
                                      "/lib/systemd/system"};
  std::string program = ProgramPath();
  size_t slash = program.find_last_of('/');
  if (slash != std::string::npos) {
    std::string bin = program.substr(0, slash);
    slash = bin.find_last_of('/');
    if (slash != std::string::npos) folders.push_back(bin.substr(0, slash) + "/lib/systemd/system");
  }
  return folders;
}

std::string LogrotateFolder() {
  const char* folder = getenv("YORVMIRROR_LOGROTATE_DIR");
  return folder && *folder ? folder : "/etc/logrotate.d";
}

std::string LogrotateFileText(const std::string& account, const std::string& data_folder) {
  std::string folder = data_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The server opens its log for each run and closes it before it waits, and creates it itself with its own
  // mode: so a plain rename rotates it (a run still writing finishes in the renamed file), delaycompress leaves
  // that file alone for one round, and nocreate leaves the new file to the server. The folder belongs to the
  // service's account, so logrotate works in it as that account.
  return "# The logs of the service " + std::string(kServiceName) + " (brenvald), rotated as its account " + account +
         ".\n" + folder + "/*.log {\n\tsu " + account + " " + account +
         "\n\tweekly\n\trotate 8\n\tmissingok\n\tnotifempty\n\tnocreate\n\tcompress\n\tdelaycompress\n}\n";
}

int RefuseRootRunBesideTheService() {
  if (geteuid() != 0) return 0;
  std::string unit, account;
  for (const std::string& folder : UnitSearchFolders()) {
    const std::string path = folder + "/" + kUnitFileName;
    std::ifstream in(path);
    if (!in) continue;
    std::string line, user;
    while (std::getline(in, line)) {
      line = Trim(line);
      if (line.rfind("User=", 0) == 0) user = Trim(line.substr(5));
    }
    unit = path;
    account = user;
    break;  // the first one found is the one the service manager uses
  }
  if (account.empty() || account == "root" || account == "0") return 0;
  // The configuration belongs to the service's account, and it names the log and every file a run writes: a
  // run as root would write wherever the account steers it, with root's rights, and leave root's files (a
  // Replicate.log among them) that the service can no longer write.
  platform::MessageBox("Error",
                       "The service " + std::string(kServiceName) + " is installed (" + unit + ") to run as " +
                           Visible(account) + ": a run as root is refused, as it would write the files the " +
                           "service's configuration names with root's rights. Run it as the service's account:\n" +
                           "runuser -u " + Visible(account) + " -- " + UnitCommand(ProgramPath()) + " -a --go",
                       platform::MessageBoxKind::OK);
  return 3;
}

void ShowSystemError(const char* text) {
  std::string message = std::string(text) + "\n" + strerror(errno);
  platform::MessageBox("Error", message, platform::MessageBoxKind::OK);
}

int InstallService() {
  const StartupSettingsRecord& settings = StartupSettings;
  // Every value is checked before anything is written: the unit, the account or the folder's owner.
  for (const std::string& dependency : settings.DependencyList)
    if (HoldsControlCharacter(dependency)) {
      InstallRefused("The dependency \"" + Visible(dependency) + "\" holds a control character");
      return 1;
    }
  if (HoldsControlCharacter(settings.ServiceAccount) || !ValidAccountName(settings.ServiceAccount)) {
    InstallRefused("The account name \"" + Visible(settings.ServiceAccount) +
                   "\" is not a system account name (small letters, digits, '_' and '-', at most 32 characters)");
    return 1;
  }
  if (settings.ServiceAccount == "root") {
    InstallRefused("The account root is the superuser: the service never runs as root");
    return 1;
  }
  const std::string program = ProgramPath();
  if (HoldsControlCharacter(program)) {
    InstallRefused("The program's path \"" + Visible(program) + "\" holds a control character");
    return 1;
  }
  for (const std::string& assignment : RedirectedLocations())
    if (HoldsControlCharacter(assignment)) {
      InstallRefused("The environment variable \"" + Visible(assignment) + "\" holds a control character");
      return 1;
    }
  const std::string folder = UnitFolder();
  if (!IsFolder(folder) || access(folder.c_str(), W_OK) != 0) {
    ShowSystemError("OpenSCManager Failed");
    return 1;
  }
  // A dependency's unit name is found in the unit folders, where a file name may hold anything.
  for (const std::string& dependency : settings.DependencyList) {
    std::string unit = ResolveDependency(dependency);
    if (HoldsControlCharacter(unit)) {
      InstallRefused("The unit \"" + Visible(unit) + "\" of the dependency \"" + dependency +
                     "\" holds a control character");
      return 1;
    }
  }
  const std::string unit = folder + "/" + kUnitFileName;
  bool exists = false, is_folder = false;
  if (platform::PathKind(unit, &exists, &is_folder) == 0 && exists) {
    // Installing twice fails as creating an existing service does, before the account is touched; the DBA is told
    // which file stands in the way and what to do about it.
    InstallRefused("The service " + std::string(kServiceName) + " is installed already (" + unit +
                   "): uninstall it first (brenvald /uninstall), then install it again");
    return 1;
  }
  if (ProgramDataFolder.empty()) {
    InstallRefused("There is no program-data folder to give to the account " + settings.ServiceAccount);
    return 1;
  }
  // The log readers' group, made when missing: the service writes its logs for that group's members.
  const std::string log_readers = platform::kLogReadersGroup;
  const std::string text = UnitFileText(program, log_readers);
  CreatedAccount created;
  std::string refused = PrepareLogReaders(&created);
  if (refused.empty()) refused = PrepareAccount(settings.ServiceAccount, ProgramDataFolder, log_readers, &created);
  if (!refused.empty()) {
    RemoveCreated(created);
    InstallRefused(refused);
    return 1;
  }
  // Never replacing a unit that came meanwhile.
  int err = platform::WriteFileAtomic(unit, text, 0644, platform::AtomicWrite::NoReplace);
  if (err == 0 && settings.Auto) {
    std::string wants = folder + "/" + kWantsFolder;
    err = platform::MakeFolder(wants, 0755);
    if (err == EEXIST) err = 0;
    if (err == 0) err = platform::MakeSymlink(unit, wants + "/" + kUnitFileName);
    if (err != 0) platform::RemoveFile(unit);
  }
  // The log rotation names the account and the folder of this install, as the unit does; where logrotate is
  // not installed there is nothing to write.
  const std::string rotation = LogrotateFolder();
  if (err == 0 && IsFolder(rotation)) {
    err = platform::WriteFileAtomic(rotation + "/" + kLogrotateFileName,
                                    LogrotateFileText(settings.ServiceAccount, ProgramDataFolder), 0644,
                                    platform::AtomicWrite::Replace);
    if (err != 0) {
      platform::RemoveFile(folder + "/" + kWantsFolder + "/" + kUnitFileName);
      platform::RemoveFile(unit);
    }
  }
  if (err != 0) {
    RemoveCreated(created);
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
  const std::string unit = folder + "/" + kUnitFileName;
  platform::RemoveFile(folder + "/" + kWantsFolder + "/" + kUnitFileName);
  int err = platform::RemoveFile(unit);
  if (err == 0) platform::RemoveFile(LogrotateFolder() + "/" + kLogrotateFileName);
  if (err == ENOENT) {
    // Nothing was removed, as the service manager answers for a service it does not know: status 1, with words.
    platform::MessageBox("Error",
                         "DeleteService Failed\nThe service " + std::string(kServiceName) + " is not installed (there is no " +
                             unit + ")",
                         platform::MessageBoxKind::OK);
    return 1;
  }
  if (err != 0) {
    errno = err;
    ShowSystemError("DeleteService Failed");
    return 1;
  }
  return 0;
}

namespace {

// What the status says beside the state: the trouble that still holds, a failed load before a log that cannot
// be written (under StatusMutex). A later plain state report never replaces a trouble that holds.
struct Troubles {
  std::string log;     // the log file cannot be written
  std::string config;  // the last load of the configuration failed: why, and when it is tried again
  std::string run;     // how the last run ended, and when the next is due
  std::string run_error;  // the first error of the last run, when it failed: its pair, tag and first line
  bool ready = false;  // READY=1 was sent: the configuration was open once
  int loads = 0;       // loads reported
};
Troubles& CurrentTroubles() {
  static Troubles* t = new Troubles;
  return *t;
}

// With StatusMutex held.
void SendLocked(const std::string& text) {
  LastStatus() = text;
  Notify(text);
}

// One line of a status: control characters (a line break would start another assignment) become blanks.
std::string StatusLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return line;
}

std::string ClockText(int64_t when) {
  time_t t = static_cast<time_t>(when);
  std::tm tm{};
  char text[32] = "";
  if (localtime_r(&t, &tm)) strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

// What the status says now, under StatusMutex: a configuration that cannot be loaded, else a log that cannot be
// written, else how the last run went.
std::string StatusTextLocked() {
  const Troubles& t = CurrentTroubles();
  if (!t.config.empty()) return t.config;
  if (!t.log.empty()) return t.log;
  if (!t.run.empty()) return t.run;
  return "Running";
}

void ReportLogTrouble(const char* text) {
  std::lock_guard<std::mutex> lock(StatusMutex());
  Troubles& t = CurrentTroubles();
  t.log = StatusLine(text);
  if (t.config.empty()) SendLocked("STATUS=" + t.log);
}

// The log is written again: its trouble leaves the status.
void ReportLogMended() {
  std::lock_guard<std::mutex> lock(StatusMutex());
  Troubles& t = CurrentTroubles();
  if (t.log.empty()) return;
  t.log.clear();
  if (t.config.empty()) SendLocked("STATUS=" + StatusTextLocked());
}

// Until the configuration was open once the service is still starting: the service manager is asked to wait
// past the next try, or it would give up on a start that is only waiting for its database.
constexpr int64_t kStartMarginSeconds = 30;

}  // namespace

void ReportConfigurationLoading() {
  std::lock_guard<std::mutex> lock(StatusMutex());
  // What the runs logged since the last load is not why this one fails; before the first load, what start-up
  // logged may be (a registry file that cannot be read).
  if (CurrentTroubles().loads > 0) TakeErrorLines();
}

void ReportConfigurationLoad(int result, int64_t retry_at, int64_t now) {
  KeptErrorLines errors = TakeErrorLines();
  std::lock_guard<std::mutex> lock(StatusMutex());
  Troubles& t = CurrentTroubles();
  ++t.loads;
  if (result == 0) {
    const bool said_trouble = !t.config.empty();
    t.config.clear();
    std::string text;
    if (!t.ready) text = "READY=1";
    if (said_trouble) text += std::string(text.empty() ? "" : "\n") + "STATUS=" + StatusTextLocked();
    t.ready = true;
    if (!text.empty()) SendLocked(text);
    return;
  }
  std::string why = errors.Lines.empty() ? "Error: the configuration could not be loaded"
                                         : StatusLine(errors.Lines.front().Body);
  if (retry_at > 0) why += " (next try at " + ClockText(retry_at) + ")";
  t.config = why;
  std::string text = "STATUS=" + why;
  if (!t.ready && retry_at > now)
    text += "\nEXTEND_TIMEOUT_USEC=" + std::to_string((retry_at - now + kStartMarginSeconds) * 1000000);
  SendLocked(text);
}

void ReportRunEnd(bool failed) {
  KeptErrorLines errors = TakeErrorLines();
  if (failed) WriteErrorLines(errors);
  std::lock_guard<std::mutex> lock(StatusMutex());
  Troubles& t = CurrentTroubles();
  t.run_error.clear();
  if (!failed) return;
  if (errors.Lines.empty()) {
    t.run_error = "see the log " + StatusLine(DefaultLogSettings.FileName);
    return;
  }
  // The first line names the pair and the error's tag; the row (when a row failed) and the message follow on the
  // next ones, up to the next error.
  t.run_error = StatusLine(errors.Lines[0].Body);
  for (size_t i = 1; i < errors.Lines.size() && i < 3; ++i) {
    if (errors.Lines[i].Body.rfind("Error", 0) == 0) break;
    t.run_error += ": " + StatusLine(errors.Lines[i].Body);
  }
}

void ReportRunOutcome(bool failed, int64_t ended, int64_t next_run) {
  std::lock_guard<std::mutex> lock(StatusMutex());
  Troubles& t = CurrentTroubles();
  t.run = "Last run at " + ClockText(ended) + (failed ? " failed: " + t.run_error : std::string(" succeeded"));
  if (next_run > 0) t.run += " (next run at " + ClockText(next_run) + ")";
  SendLocked("STATUS=" + StatusTextLocked());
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
  SendLocked(text);
}

void ServiceControlHandler(uint32_t control) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    LogMessage(7, "service - stop requested");
    NoteStopSignal(control == SERVICE_CONTROL_SHUTDOWN ? SIGINT : SIGTERM);
    ExitFlag = 1;
    SignalControlEvent(EVENT_SHUTDOWN);
    // A run that waits for a database would see the stop only when its call comes back, if ever.
    CancelDatabaseCalls();
  }
  // Every control is answered with the state last reported.
  std::lock_guard<std::mutex> lock(StatusMutex());
  if (!LastStatus().empty()) Notify(LastStatus());
}

void ServiceMain(std::vector<std::string> arguments) {
  ReportServiceStatus(SERVICE_START_PENDING, 0, 1);
  // A log that cannot be written shows in the service's status, where a monitoring system looks; after the
  // start's report, which would hide it otherwise.
  SetLogFailureHook(&ReportLogTrouble);
  SetLogRecoveryHook(&ReportLogMended);
  for (size_t i = 1; i < arguments.size(); ++i) ParseOption(arguments[i].c_str());
  // The settings hold the password now; the start parameters need not, for the whole life of the service.
  WipeWords(&arguments);
  ServiceMode = true;  // a start parameter cannot turn the service into a window
  // Running (READY=1) is reported by the control loop once the configuration is open
  // (ReportConfigurationLoad): a service that cannot load it is not running.
  uint32_t result = EXIT_STARTUP;
  // A loop that ends by an exception reports 3, unless the memory ran out: that has its own code.
  if (!RunGuarded("service", [&result] { result = ReplicationLoop(); }))
    result = ExitCode == EXIT_OUT_OF_MEMORY ? EXIT_OUT_OF_MEMORY : EXIT_STARTUP;
  {
    // Stopped while its configuration could not be loaded, the service did not work: as a window program that
    // ends after a failed load, it says so with 2.
    std::lock_guard<std::mutex> lock(StatusMutex());
    if (result == EXIT_OK && !CurrentTroubles().config.empty()) result = EXIT_RUN_ERROR_OR_GIVE_UP;
  }
  g_service_exit = result;
  ReportServiceStatus(SERVICE_STOPPED, result, 0);
}

uint32_t ServiceExitCode() { return g_service_exit.load(); }

bool StartServiceDispatcher() {
  const char* socket = getenv("NOTIFY_SOCKET");
  if (!socket || !*socket) return true;
  // The service's memory holds the passwords of the configuration and of every connection: no core file of it is
  // written, and no other process of its account may read its memory (not dumpable).
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  g_service_exit = EXIT_STARTUP;
  std::vector<std::string> arguments = {kServiceName};
  if (char* parameters = getenv("YORVSYNC_START_PARAMETERS")) {
    std::vector<std::string> words = SplitCommandLine(parameters);
    // Room for every word first: a vector that grows would leave copies of short words behind in freed memory.
    arguments.reserve(words.size() + 1);
    for (const std::string& word : words) arguments.push_back(word);
    WipeWords(&words);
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
    std::thread service([&arguments] { ServiceMain(std::move(arguments)); });
    service.join();
  } catch (const std::system_error& e) {
    LogMessage(1, "Error: the service could not start: %s", e.what());
    g_service_exit = EXIT_STARTUP;
  }
  return false;
}

}  // namespace repl
