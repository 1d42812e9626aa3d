#include "server/startup.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/call_watch.h"
#include "core/control.h"
#include "core/creators.h"
#include "core/error_lines.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/oci_binding.h"
#include "core/scramble.h"
#include "platform/diag.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "server/service.h"
#include "server/terminal_window.h"
#include "server/window_model.h"
#include "yorv_features.h"

namespace repl {

// At most this many error lines of a failed run are repeated on standard error; with more, the first one and
// where the rest are.
constexpr size_t kErrorLinesShown = 10;

void WriteErrorLines(const KeptErrorLines& errors) {
  if (errors.Lines.empty()) {
    fprintf(stderr, "Error: the run failed (exit status %u): see the log %s\n", static_cast<unsigned>(ExitCode),
            DefaultLogSettings.FileName.c_str());
  } else if (errors.Lines.size() <= kErrorLinesShown && errors.Dropped == 0) {
    for (const ErrorLineRecord& line : errors.Lines) fprintf(stderr, "%s\n", line.Text.c_str());
  } else {
    const ErrorLineRecord& first = errors.Lines.front();
    fprintf(stderr, "%s\n", first.Text.c_str());
    fprintf(stderr, "... and %zu more error lines: see the log %s\n", errors.Lines.size() - 1 + errors.Dropped,
            first.LogFile.c_str());
  }
  fflush(stderr);
}

StartupSettingsRecord StartupSettings;

namespace {

const char kRegistryKey[] = "Software\\Quillmarsh\\Kandrel";
const char kTitle[] = "Replication Server";

bool WinsockStarted = false;

// Bytes the dependency list holds now: each name with its terminator.
size_t DependencyBytes() {
  size_t used = 0;
  for (const auto& d : StartupSettings.DependencyList) used += d.size() + 1;
  return used;
}

std::string Cut(const char* value, size_t limit) {
  size_t n = strnlen(value, limit);
  return std::string(value, n);
}

int ParseLevel(const char* value, int32_t* level) {
  if (!value || !isdigit(static_cast<unsigned char>(value[0]))) return PARSE_ERROR;
  long v = 0;
  for (const char* p = value; isdigit(static_cast<unsigned char>(*p)) && v < 1000000; ++p) v = v * 10 + (*p - '0');
  *level = static_cast<int32_t>(v);
  return PARSE_OK;
}

void PushLogOverrides() { SetLogOverrides(StartupSettings.WindowLevelOverride, StartupSettings.FileLevelOverride); }

int ParseLongOption(const char* word, size_t offset, size_t* secret_at) {
  const char* eq = strchr(word + offset, '=');
  std::string name = eq ? std::string(word + offset, eq) : std::string(word + offset);
  const char* value = eq ? eq + 1 : nullptr;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  bool has_value = value && *value;
  auto& s = StartupSettings;

  if (name == "application") {
    ServiceMode = false;
  } else if (name == "go") {
    s.Go = true;
  } else if (name == "install") {
    s.Install = true;
  } else if (name == "uninstall") {
    s.Uninstall = true;
  } else if (name == "dep") {
    if (!has_value) return PARSE_ERROR;
    size_t len = strlen(value);
    if (DependencyBytes() + len + 2 < kDependencyListBytes) s.DependencyList.emplace_back(value);
  } else if (name == "account") {
    // Checked by InstallService, where a refusal can say why; cut only so that nothing grows without bound.
    if (!has_value) return PARSE_ERROR;
    s.ServiceAccount = Cut(value, kMaxServiceAccount + 1);
  } else if (name == "min") {
    s.Min = true;
  } else if (name == "auto") {
    s.Auto = true;
  } else if (name == "version") {
    s.Version = true;
  } else if (name == "debug") {
    s.FileLevelOverride = 7;
    PushLogOverrides();
  } else if (name == "pd") {
  } else if (name == "log-file") {
    if (!has_value) return PARSE_ERROR;
    s.InitialLogFile = Cut(value, kMaxLogFileName);
  } else if (name == "log_to_window") {
    if (ParseLevel(value, &s.WindowLevelOverride) != PARSE_OK) return PARSE_ERROR;
    PushLogOverrides();
  } else if (name == "log_to_file") {
    if (ParseLevel(value, &s.FileLevelOverride) != PARSE_OK) return PARSE_ERROR;
    PushLogOverrides();
  } else if (name == "pid-file") {
    if (!has_value) return PARSE_ERROR;
    s.PidFile = value;
  } else if (name == "help" || (!name.empty() && name[0] == '?')) {
    return PARSE_HELP;
  } else {
    return PARSE_ERROR;
  }
  (void)secret_at;
  return PARSE_OK;
}

int ParseShortOptions(const char* word, size_t* secret_at) {
  auto& s = StartupSettings;
  for (const char* p = word + 1; *p; ++p) {
    char letter = *p;
    const char* value = p[1] == '=' ? p + 2 : nullptr;
    switch (letter) {
      case 'a':
        if (value) return PARSE_ERROR;
        ServiceMode = false;
        continue;
      case 'm':
        if (value) return PARSE_ERROR;
        s.Min = true;
        continue;
      case 'h':
      case '?':
        return PARSE_HELP;
      case 'c':
      case 'u':
      case 'p':
      case 'r':
      case 'l':
      case 't':
        break;
      default:
        return PARSE_ERROR;
    }
    if (!value) return PARSE_ERROR;
    switch (letter) {
      case 'c':
        s.ConfigName = Cut(value, kMaxConfigName);
        break;
      case 'u':
        s.UserName = Cut(value, kMaxUserName);
        break;
      case 'p':
        s.Password = Cut(value, kMaxPassword);
        if (secret_at) *secret_at = static_cast<size_t>(value - word);
        break;
      case 'r':
        s.Role = Cut(value, kMaxRole);
        break;
      case 'l':
        s.InitialLogFile = Cut(value, kMaxLogFileName);
        break;
      case 't': {
        int kind = -1;
        for (int k = 0; k < kDatabaseKinds && kind < 0; ++k)
          if (strcasecmp(value, DatabaseKindNames[k]) == 0) kind = k;
        if (kind < 0) return PARSE_ERROR;
        s.Kind = kind;
        break;
      }
    }
    return PARSE_OK;  // a value ends the word
  }
  return PARSE_OK;
}

// A run from a script (the go option, no terminal) that failed says why where its caller looks: on standard
// error. The exit status stays what it is.
void SayWhyTheRunFailed() { WriteErrorLines(TakeErrorLines()); }

// Hands over to the service dispatcher or to the window. The service's exit code becomes the process's exit
// code, as the service manager reads it from there.
void RunServerOrWindow() {
  bool window = !ServiceMode;
  if (ServiceMode) {
    if (StartServiceDispatcher())
      window = true;
    else
      ExitCode = ServiceExitCode();
  }
  if (window) {
    ServiceMode = false;
    CreateMainWindow();
    // Exhausted memory keeps its own code; any other failure of the last load or run gives 2.
    if (RunErrorFlag && ExitCode != EXIT_OUT_OF_MEMORY) ExitCode = EXIT_RUN_ERROR_OR_GIVE_UP;
    if (StartupSettings.Go && ExitCode != EXIT_OK && !TerminalAvailable()) SayWhyTheRunFailed();
  }
}

}  // namespace

void ResetStartupSettings() {
  StartupSettings = StartupSettingsRecord();
  DefaultLogSettings = LogSettings();
  ExitCode = 0;
  ExitFlag = 0;
  RunErrorFlag = 0;
  ServiceMode = true;
  SetLogOverrides(-1, -1);
}

namespace {

void WipeText(std::string* text) {
  text->resize(text->capacity());
  explicit_bzero(text->data(), text->size());
}

}  // namespace

void WipeWords(std::vector<std::string>* words) {
  for (std::string& word : *words) WipeText(&word);
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  // Room for every word and character first: a string or vector that grows leaves copies of what it held behind
  // in freed memory, and the text may hold a password.
  std::vector<std::string> words;
  words.reserve(text.size() / 2 + 1);
  std::string word;
  word.reserve(text.size());
  bool in_word = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  WipeText(&word);
  return words;
}

int ParseOption(const char* word, size_t* secret_at) {
  if (secret_at) *secret_at = std::string::npos;
  if (!word) return PARSE_ERROR;
  if (word[0] == '-' && word[1] == '-') return ParseLongOption(word, 2, secret_at);
  if (word[0] == '/') return ParseLongOption(word, 1, secret_at);
  if (word[0] == '-') return ParseShortOptions(word, secret_at);
  return ParseLongOption(word, 0, secret_at);
}

std::string UsageText(bool with_error_line) {
  std::string text;
  if (with_error_line) text = "Error: command-line error\n\n";
  text +=
      "Usage: brenvald [options]\n"
      "Options are:\n"
      "\t-a, --application\trun as an application\n"
      "\t-m, --min\trun minimized\n"
      "\t-c=<cfg>\tconfiguration database name\n"
      "\t-t=<type>\tconfiguration type\n"
      "\t-u=<name>\tuser name\n"
      "\t-p=<password>\tpassword\n"
      "\t-r=<role>\trole\n"
      "\n"
      "\t--go\tstart replication automatically\n"
      "\t-l=<path\\and\\filename>,\n"
      "\t--log-file=<path\\and\\filename>\tuse filename as an initial log file\n"
      "\t--log_to_file=n\tset log level to n\n"
      "\t--log_to_window=n\twhere n=0..7\n"
      "\n"
      "\t/install\tinstall kandrel service\n"
      "\t/uninstall\tuninstall kandrel service\n"
      "\t/auto\t(used with install) make service start automatically\n"
      "\t/dep=<service name>\tservice is dependent on <service name>";
  return text;
}

std::string VersionText() { return std::string("brenvald ") + YORV_VERSION + " (built " + YORV_BUILD_DATE + ")"; }

void LoadStartupSettings() {
  auto& s = StartupSettings;
  int common_error = 0;
  ProgramDataFolder = platform::ProgramDataFolder(&common_error);
  const std::string common = platform::CommonProgramDataFolder();

  DefaultLogSettings.FileName =
      s.InitialLogFile.find('/') != std::string::npos ? s.InitialLogFile : ProgramDataFolder + s.InitialLogFile;
  DefaultLogSettings.FileLevel = 2;
  DefaultLogSettings.WindowLevel = 2;
  SetValues(DefaultLogSettings);
  // The folder that was wanted, and why it is not used: a log that lands elsewhere, or nowhere, must not leave the
  // DBA with a bare file name.
  if (common_error != 0 && ProgramDataFolder.empty())
    LogMessage(1, "Error: the program-data folder %s cannot be made or entered: %s; log files named without a "
               "folder cannot be written", common.c_str(), strerror(common_error));
  else if (common_error != 0)
    LogMessage(2, "Warning: the program-data folder %s cannot be made or entered: %s; using %s instead",
               common.c_str(), strerror(common_error), ProgramDataFolder.c_str());

  // The registry completes only what the command line left open; a value too large for its buffer is not read.
  platform::RegKey key;
  int err = platform::RegKey::Open(platform::RegRoot::LocalMachine, kRegistryKey, false, &key);
  // A file that is there and cannot be read is no missing key: what it would have given (the configuration's
  // name, its user) is missing, and the error that follows must not be all the DBA sees.
  if (err != 0 && err != ENOENT)
    LogMessage(1, "Error: the registry file %s cannot be read: %s",
               platform::RegistryFilePath(platform::RegRoot::LocalMachine).c_str(), strerror(err));
  if (err == 0) {
    uint32_t kind = 0;
    std::string text;
    if (s.Kind == -1 && key.QueryNumber("Type", &kind) == 0) s.Kind = static_cast<int32_t>(kind);
    if (s.ConfigName.empty() && key.QueryText("DB", kMaxConfigName, &text) == 0) s.ConfigName = text;
    if (s.UserName.empty() && key.QueryText("UserName", kMaxUserName, &text) == 0) s.UserName = text;
    std::vector<uint8_t> scrambled;
    if (s.Password.empty() && key.QueryBytes("Password", 52, &scrambled) == 0) {
      std::string stored(scrambled.begin(), scrambled.end());
      s.Password = UnscramblePassword(stored);
    }
    if (s.Role.empty() && key.QueryText("UserRole", kMaxRole, &text) == 0) s.Role = text;
    uint32_t seconds = 0;
    if (key.QueryNumber("StallTimeout", &seconds) == 0) s.StallTimeout = seconds;
  }
  if (!StartWinsock()) WinsockStarted = false;
}

bool StartWinsock() {
  // POSIX sockets need no start-up.
  WinsockStarted = true;
  return true;
}

int Initialise() {
  LogMessage(7, "Initialise");
  SetValues(DefaultLogSettings);
  RunErrorFlag = 0;
  if (StartupSettings.Kind == -1) StartupSettings.Kind = 0;
  if (OciLoaded()) {
    try {
      DefaultOraEnvironment();
    } catch (const ReplException& e) {
      LogError(1, e.Kind(), " happen during Oracle environment initialization:\n%s\nOracle driver is disabled",
               e.Message());
    }
  }
  ExitFlag = 0;
  LogMessage(7, "Initialise - leaving");
  return 0;
}

void Finalise() {
  LogMessage(7, "Finalise");
  LogMessage(7, "Finished");
  CloseLogFile();
}

void ShutdownProcess() {
  FreeOraEnvironments();
  WinsockStarted = false;
}

int BrenvaldMain(int argc, char** argv) {
  // Before any library loads or thread starts: the Firebird client installs handlers of its own otherwise.
  platform::BlockTerminationSignals();
  // From the first line on: the service's status and a scripted run's standard error say what went wrong.
  KeepErrorLines();
  platform::SetDiagnosticSink([](int level, const std::string& text) { LogText(level, text.c_str()); });
  // The Oracle client is optional: bound once here, before any thread, so the Oracle kind is registered or not
  // for the whole run.
  LoadOCI();

  ExitCode = 0;
  for (int i = 1; i < argc; ++i) {
    size_t secret_at = std::string::npos;
    int result = ParseOption(argv[i], &secret_at);
    // The password stays in the settings only: wipe it from the argument memory others can read.
    if (secret_at != std::string::npos) memset(argv[i] + secret_at, 'x', strlen(argv[i] + secret_at));
    if (result != PARSE_OK) {
      platform::MessageBox(kTitle, UsageText(result == PARSE_ERROR), platform::MessageBoxKind::SystemError);
      return ExitStatusOf(EXIT_STARTUP);
    }
  }
  // A user who asks for the version wants it printed, not a server started.
  if (StartupSettings.Version) {
    printf("%s\n", VersionText().c_str());
    fflush(stdout);
    return ExitStatusOf(EXIT_OK);
  }
  // Before anything is written (the program-data folder, the log): as root beside an installed service, no run.
  if (!StartupSettings.Install && !StartupSettings.Uninstall)
    if (int refused = RefuseRootRunBesideTheService()) return refused;
  LoadStartupSettings();

  if (StartupSettings.Install) return InstallService();
  if (StartupSettings.Uninstall) return UninstallService();

  if (Initialise() != 0) {
    if (!StartupSettings.Go)
      platform::MessageBox("Fatal error", "Fatal Error Encountered - Please check the log files",
                           platform::MessageBoxKind::OKCancel);
    ExitCode = EXIT_STARTUP;
  } else {
    if (!CreateControlEvents()) {
      ExitCode = EXIT_STARTUP;
    } else {
      StartCallWatch(StartupSettings.StallTimeout);
      RunServerOrWindow();
      StopCallWatch();
      CloseControlEvents();
    }
    if (ExitCode > 255) LogMessage(1, "Exit code %u", static_cast<unsigned>(ExitCode));
    Finalise();
  }
  ShutdownProcess();
  return ExitStatusOf(ExitCode);
}

}  // namespace repl
