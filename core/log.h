// The server's one log. Every message has a level 0..7; it goes to the window's log list when its level is at
// or below the window level and to the log file when at or below the file level.
//
// Thread-safety: every function may be called from any thread (the worker, the window, client-library
// callbacks); the file and the list are guarded inside. A message above both levels costs one comparison.
// Texts built at run time are logged with LogText/LogTimedText, never passed as a format.
// Passwords never reach the log: callers must not pass them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace repl {

// A log settings record: the default one, the configuration's and each pair's own.
struct LogSettings {
  std::string FileName;       // at most 4,095 characters
  int32_t FileLevel = 2;
  int32_t WindowLevel = 2;
};

// Largest log file before it is moved aside under a dated name when closed.
constexpr long long kLogRotateSize = 999999999LL;

void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTimedMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTimedText(int level, const char* text);
void LogText(int level, const char* text);  // a plain text at a level, without formatting

// True when a message of this level would reach either output (for callers that build expensive texts).
bool LogWanted(int level);

void SetValues(const LogSettings& settings);
void SwitchLogFile(const std::string& name);
void CloseLogFile();
void WriteLogWindow(const char* text);
void WriteLogFile(const char* text);
// name when it holds a '/', else ProgramDataFolder followed by name.
std::string AddDefaultDirectory(const std::string& name);

// Current levels and the command-line overrides (-1 = none).
int32_t LogWindowLevel();
int32_t LogFileLevel();
void SetLogOverrides(int32_t window_override, int32_t file_override);
std::string CurrentLogFileName();

}  // namespace repl
