// Start-up of the server: the command line turned into the start-up settings, completed from the machine-wide
// registry key, the program-data folder and the default log, the engine's Initialise/Finalise, the three control
// events and the process exit code.
//
// Everything here runs on the process's first thread before any other thread exists; afterwards the settings are
// read-only (except that the service's start parameters go through ParseOption once more).
#pragma once

#include "core/error_lines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/call_watch.h"
#include "core/log.h"

namespace repl {

// Limits of the start-up settings; longer values are cut at the limit.
constexpr size_t kMaxConfigName = 200;
constexpr size_t kMaxUserName = 100;
constexpr size_t kMaxPassword = 100;
constexpr size_t kMaxRole = 100;
constexpr size_t kMaxLogFileName = 1023;
constexpr size_t kDependencyListBytes = 1024;
constexpr size_t kMaxServiceAccount = 32;  // the longest user name the system's account tools take
constexpr const char* kDefaultServiceAccount = "yorvmirror";

struct StartupSettingsRecord {
  int32_t Kind = -1;       // 0 InterBase, 1 Oracle, 2 ODBC, 3 Firebird, 4 File; -1 not given
  std::string ConfigName;  // at most 200 characters
  std::string UserName;    // at most 100 characters
  std::string Password;    // in clear in memory only; never logged
  std::string Role;        // at most 100 characters
  std::string InitialLogFile = "Replicate.log";
  int32_t WindowLevelOverride = -1;  // -1 none
  int32_t FileLevelOverride = -1;
  bool Go = false, Install = false, Uninstall = false, Auto = false, Min = false, Version = false;
  std::vector<std::string> DependencyList;              // service names in order, within 1,024 bytes with terminators
  // The longest a single database call may take before it is cancelled as stalled, in seconds (0: no limit);
  // registry value "StallTimeout" (core/call_watch.h).
  uint32_t StallTimeout = kDefaultStallTimeoutSeconds;
  std::string ServiceAccount = kDefaultServiceAccount;  // the system account the installed service runs as
  std::string PidFile;                                  // stored, no further effect
};

extern StartupSettingsRecord StartupSettings;

// Resets the start-up settings and the process-wide flags to their initial values (tests, and a second run of
// the start-up in one process).
void ResetStartupSettings();

// Splits a command line given as one text into words: blank, tab, CR and LF separate words; double quotes open
// and close stretches in which separators are ordinary characters; the quotes themselves are dropped. The text
// may hold a password: the words are its only copies left behind (wipe them with WipeWords).
std::vector<std::string> SplitCommandLine(std::string_view text);

// Overwrites words that may hold a password, to their whole capacity, before their memory is given back.
void WipeWords(std::vector<std::string>* words);

enum ParseResult { PARSE_OK = 0, PARSE_ERROR = 1, PARSE_HELP = 2 };

// Parses one command-line word into the start-up settings. When the word carried a password, *secret_at (when
// given) receives the offset of the password's first character in the word, else it is set to npos.
int ParseOption(const char* word, size_t* secret_at = nullptr);

// The usage text: with_error_line adds "Error: command-line error" and a blank line in front.
std::string UsageText(bool with_error_line);

// What --version prints: the program's name, its version and its build date.
std::string VersionText();

void LoadStartupSettings();
int Initialise();
void Finalise();
void ShutdownProcess();
bool StartWinsock();

// The program's main: returns the process exit status.
int BrenvaldMain(int argc, char** argv);

// Repeats a failed run's error lines on standard error (up to ten; with more, the first one and the log file
// that holds the rest; without any, where the log is), as a run from a script and the service say why a run failed.
void WriteErrorLines(const KeptErrorLines& errors);

}  // namespace repl
