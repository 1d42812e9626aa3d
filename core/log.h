// The server's one log. Every message has a level 0..7; it goes to the window's log list when its level is at
// or below the window level and to the log file when at or below the file level.
//
// Thread-safety: every function may be called from any thread (the worker, the window, client-library
// callbacks); the file and the list are guarded inside. A message above both levels costs one comparison.
// Texts built at run time are logged with LogText/LogTimedText, never passed as a format.
// Passwords never reach the log: callers must not pass them.
//
// Outputs: the window's log list (only outside service mode and while a list is attached) and the current log
// file, opened lazily in append mode by the next write after start-up, a switch or a close, never through a
// symbolic link, and created with mode 0640. A file that cannot be opened or written loses its lines; the
// failure is said once on standard error (and to the failure hook, which the service passes on to the service
// manager's status), and said again only after the file was written once more. CloseLogFile moves a file that has
// grown past kLogRotateSize aside as "<name>.YYYYMMDD_hhmmss" (local time), synced first and never replacing an
// existing file; when that rename fails the file stays in place and goes on growing.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace repl {

// A log settings record: the default one, the configuration's and each pair's own.
struct LogSettings {
  std::string FileName;  // at most 4,095 characters
  int32_t FileLevel = 2;
  int32_t WindowLevel = 2;
};
// The default log settings record, built by the server's LoadStartupSettings (server/startup.h); the log goes
// back to it when the configuration is unloaded.
extern LogSettings DefaultLogSettings;

// Largest log file before it is moved aside under a dated name when closed.
constexpr long long kLogRotateSize = 999999999LL;

void LogMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTimedMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTimedText(int level, const char* text);
void LogText(int level, const char* text);  // a plain text at a level, without formatting

// Every error line of the system, in the log, a mail's subject or a message, begins `Error (id "<id>")`, the id
// being the failing call site's tag; the formatted text follows at once (": <message>" or " happen during ...").
// DBAs' scripts and the tests look for that head, so it is written here alone. ErrorLine builds the whole line;
// LogError and LogTimedError log it as LogMessage and LogTimedMessage would (cut to 2,047 characters, the timed
// one behind the date and time).
std::string ErrorLine(const char* id, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogError(int level, const char* id, const char* format, ...) __attribute__((format(printf, 3, 4)));
void LogTimedError(int level, const char* id, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A value from a database (a key, a name) as it may stand inside a log line: each control character (below 0x20,
// and 0x7f) written as \xNN. A value is data of the applications: a line feed in it must not end the line and
// forge the next one, nor an escape code steer the terminal that shows the log.
std::string EscapeControls(const std::string& value);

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

// Setting one override alone (the command-line options log_to_window, log_to_file and debug each set one). A value
// of 0 or more also becomes the current level at once; -1 removes the override and leaves the level as it is.
// SetLogOverrides(w, f) behaves as both of these.
void SetLogWindowOverride(int32_t level);
void SetLogFileOverride(int32_t level);
int32_t LogWindowOverride();
int32_t LogFileOverride();

class LogList;
// The window's log list (core/log_list.h). The list must outlive its attachment; once DetachLogList (or
// AttachLogList with another list or nullptr) returns, no log call touches the old list any more. While no list
// is attached, and always in service mode, WriteLogWindow does nothing.
void AttachLogList(LogList* list);
void DetachLogList();

// Called, without any log lock held, after SwitchLogFile made another name current (the window shows the name;
// it reads it with CurrentLogFileName). It must not switch the log file itself. An empty function removes it.
void SetLogFileChangedHook(std::function<void()> hook);

// For a fault handler: async-signal-safe (no lock, no allocation). Writes n bytes to the log file when the file
// level is at least `level`: to the file that is open now, or else to the current file name, opened for this
// write alone. The caller ends its lines itself.
void WriteLogFileFromSignal(int level, const char* text, size_t n);

// The local time used for the date-time prefix of the timed messages and for the suffix of a rotated file.
// Tests fix it; nullptr restores the system's local time. The function may be called from any thread.
using LogClock = std::tm (*)();
void SetLogClock(LogClock clock);

// Called with a one-line text (no control characters) when a log file cannot be opened or written, once per
// file until it is written again; with the log's file lock held, so it must not log. Setting a hook passes it
// the failures said before and not yet cured. nullptr removes it.
using LogFailureHook = void (*)(const char* text);
void SetLogFailureHook(LogFailureHook hook);
// Called when a file whose failure was said is written again, with the same lock held (it must not log).
using LogRecoveryHook = void (*)();
void SetLogRecoveryHook(LogRecoveryHook hook);

// Called for every message of level kErrorLineLevel or below that is logged (reaches the window or the file),
// after it was written, on the thread that logged it and without any log lock held; it must not log. `body_at`
// is where the message starts behind its date-time prefix (0 when it has none). nullptr removes it.
constexpr int kErrorLineLevel = 1;
using ErrorLineHook = void (*)(const char* text, size_t body_at);
void SetErrorLineHook(ErrorLineHook hook);

}  // namespace repl
