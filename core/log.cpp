#include "core/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <map>
#include <utility>

#include "core/globals.h"
#include "core/log_list.h"
#include "platform/fileio.h"
#include "platform/fs.h"

namespace repl {

namespace {

// One message is built in a buffer of this size: at most 2,047 characters, always terminated.
constexpr size_t kLogBufferSize = 2048;

// The levels are read by every log call before anything else, so they stay plain atomics with constant
// initialisation: usable before any constructor of another translation unit runs, and never destroyed.
constinit std::atomic<int32_t> g_window_level{2};
constinit std::atomic<int32_t> g_file_level{2};
constinit std::atomic<int32_t> g_window_override{-1};
constinit std::atomic<int32_t> g_file_override{-1};
constinit std::atomic<LogClock> g_clock{nullptr};
constinit std::atomic<LogFailureHook> g_failure_hook{nullptr};
constinit std::atomic<LogRecoveryHook> g_recovery_hook{nullptr};
constinit std::atomic<ErrorLineHook> g_error_line_hook{nullptr};

// What a fault handler needs to reach the log without locks or allocation: the descriptor of the open file (-1
// while none is open) and the current file name, kept in two fixed buffers of which the one named by
// g_fault_name is complete (the other is the one a change writes into, under file_mutex).
constexpr size_t kFaultNameSize = 4096;
constinit std::atomic<int> g_fault_fd{-1};
constinit std::atomic<int> g_fault_name{-1};
constinit char g_fault_names[2][kFaultNameSize] = {};

void PublishFaultName(const std::string& name) {
  int next = g_fault_name.load() == 0 ? 1 : 0;
  size_t n = name.size() < kFaultNameSize ? name.size() : 0;  // a name that does not fit is not published
  memcpy(g_fault_names[next], name.data(), n);
  g_fault_names[next][n] = '\0';
  g_fault_name.store(n > 0 ? next : -1);
}

// Everything with a destructor lives on the heap and is never freed: static destructors of other translation
// units may still log at exit, and must not find the file or the list destroyed under them.
struct LogState {
  // Guards the file and its name. Held across open, write, close and the rotating rename, so that no writer can
  // reopen a file between its close and its move aside.
  std::mutex file_mutex;
  std::string file_name;
  int fd = -1;  // the open file, or -1: it is opened by the first line written to it

  // Guards the attached list; held while a line is added, so that detaching waits for lines in flight.
  std::mutex window_mutex;
  LogList* list = nullptr;

  std::mutex hook_mutex;
  std::function<void()> file_changed_hook;

  // Files whose failure was said and that have not been written since, with what was said (under file_mutex).
  std::map<std::string, std::string> failed;
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

std::tm SystemLocalTime() {
  time_t now = time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

std::tm LocalNow() {
  LogClock clock = g_clock.load();
  return clock ? clock() : SystemLocalTime();
}

// Writes the "%c: " date-time prefix at the start of buf; returns its length.
size_t TimePrefix(char* buf, size_t size) {
  std::tm tm = LocalNow();
  size_t n = strftime(buf, size, "%c: ", &tm);
  buf[n] = '\0';
  return n;
}

// Appends text after the first `used` characters of buf, cut to what fits.
void AppendCut(char* buf, size_t used, const char* text) {
  size_t room = kLogBufferSize - 1 - used;
  size_t n = strnlen(text, room);
  memcpy(buf + used, text, n);
  buf[used + n] = '\0';
}

// Formats into buf after `used` characters. A format too long for the buffer is taken as plain text, as it
// could not have been formatted into the buffer anyway.
void FormatInto(char* buf, size_t used, const char* format, va_list args) {
  if (strnlen(format, kLogBufferSize) >= kLogBufferSize) {
    AppendCut(buf, used, format);
    return;
  }
  buf[used] = '\0';
  if (vsnprintf(buf + used, kLogBufferSize - used, format, args) < 0) buf[used] = '\0';
}

bool Unwanted(int level) {
  return level > g_window_level.load(std::memory_order_relaxed) && level > g_file_level.load(std::memory_order_relaxed);
}

// body_at: where the message starts behind a date-time prefix (0 without one).
void Emit(int level, const char* text, size_t body_at = 0) {
  if (level <= g_window_level.load(std::memory_order_relaxed)) WriteLogWindow(text);
  if (level <= g_file_level.load(std::memory_order_relaxed)) WriteLogFile(text);
  if (level <= kErrorLineLevel)
    if (ErrorLineHook hook = g_error_line_hook.load()) hook(text, body_at);
}

// With file_mutex held. One line is one write, so that lines of other processes appending to the same file do
// not land inside it; only a line longer than the message buffer (a long text logged as it stands) takes two.
int WriteLineLocked(LogState& s, const char* text) {
  size_t n = strlen(text);
  if (n < kLogBufferSize) {
    char line[kLogBufferSize + 1];
    memcpy(line, text, n);
    line[n] = '\n';
    return platform::WriteAll(s.fd, line, n + 1);
  }
  if (int err = platform::WriteAll(s.fd, text, n)) return err;
  return platform::WriteAll(s.fd, "\n", 1);
}

// With file_mutex held. Says once, on standard error and to the failure hook, that the current file loses its
// lines: an unattended server whose log cannot be written must not fail without a word anywhere.
void ReportFailureLocked(LogState& s, const char* what, int err) {
  if (s.failed.count(s.file_name)) return;
  std::string text = "Error: log file ";
  // The name may come from the configuration: no control character reaches the terminal or the status line.
  for (char c : s.file_name) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  text += what;
  if (err != 0) text += std::string(": ") + platform::LastErrorText(err);
  s.failed[s.file_name] = text;
  std::string line = text + "\n";
  ssize_t w = write(STDERR_FILENO, line.data(), line.size());
  (void)w;
  if (LogFailureHook hook = g_failure_hook.load()) hook(text.c_str());
}

// With file_mutex held. A file that cannot be opened or written loses the line; the next line tries again.
void WriteLocked(LogState& s, const char* text) {
  if (s.fd < 0) {
    if (s.file_name.empty()) return;
    // Close-on-exec: programs the server starts must not inherit the log.
    if (int err = platform::OpenLogAppend(s.file_name, &s.fd)) {
      if (err == ELOOP)
        ReportFailureLocked(s, " is a symbolic link: the server does not write through it", 0);
      else
        ReportFailureLocked(s, " cannot be opened", err);
      return;
    }
    g_fault_fd = s.fd;
  }
  if (int err = WriteLineLocked(s, text)) {
    ReportFailureLocked(s, " cannot be written", err);
    return;
  }
  if (!s.failed.empty() && s.failed.erase(s.file_name) != 0)
    if (LogRecoveryHook hook = g_recovery_hook.load()) hook();
}

// With file_mutex held. The size line belongs to the file being closed, so it is written straight into it here:
// going through LogMessage would take file_mutex again, and after the close would reopen the very file that is
// about to be moved aside. Its copy for the window is returned, to be shown once the lock is released.
std::string CloseLocked(LogState& s) {
  if (s.fd < 0) return {};
  char line[64];
  bool too_large;
  uint64_t size = 0;
  if (int err = platform::FileSize(s.fd, &size)) {
    snprintf(line, sizeof line, "Seek error %d", err);
    too_large = true;  // a file whose size is unknown may well be huge: better moved aside than grown forever
  } else {
    snprintf(line, sizeof line, "Log size %ld", static_cast<long>(size));
    too_large = size > static_cast<uint64_t>(kLogRotateSize);
  }
  if (7 <= g_file_level.load(std::memory_order_relaxed)) WriteLineLocked(s, line);
  // The rotated file is handed over by its name; its data must be on disk before the name says it is complete.
  if (too_large) platform::Sync(s.fd);
  g_fault_fd = -1;
  platform::CloseFd(s.fd);
  s.fd = -1;
  if (too_large) {
    std::tm tm = LocalNow();
    char suffix[96];
    snprintf(suffix, sizeof suffix, ".%4.4d%2.2d%2.2d_%2.2d%2.2d%2.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Never replace: a file rotated in the same second would be lost. When the rename fails the file stays
    // under its name and the next write appends to it.
    platform::RenameFileNoReplace(s.file_name, s.file_name + suffix);
  }
  return 7 <= g_window_level.load(std::memory_order_relaxed) ? std::string(line) : std::string();
}

}  // namespace

void LogMessage(int level, const char* format, ...) {
  if (Unwanted(level)) return;
  if (!format) return;
  // A format too long for the buffer is used as it stands, uncut, like any plain text.
  if (strnlen(format, kLogBufferSize) >= kLogBufferSize) {
    Emit(level, format);
    return;
  }
  char buf[kLogBufferSize];
  va_list args;
  va_start(args, format);
  FormatInto(buf, 0, format, args);
  va_end(args);
  Emit(level, buf);
}

void LogTimedMessage(int level, const char* format, ...) {
  if (Unwanted(level)) return;
  if (!format) return;
  char buf[kLogBufferSize];
  size_t used = TimePrefix(buf, sizeof buf);
  va_list args;
  va_start(args, format);
  FormatInto(buf, used, format, args);
  va_end(args);
  Emit(level, buf, used);
}

void LogTimedText(int level, const char* text) {
  if (Unwanted(level)) return;
  char buf[kLogBufferSize];
  size_t used = TimePrefix(buf, sizeof buf);
  AppendCut(buf, used, text ? text : "");
  Emit(level, buf, used);
}

void LogText(int level, const char* text) {
  if (Unwanted(level)) return;
  Emit(level, text ? text : "");
}

bool LogWanted(int level) { return !Unwanted(level); }

std::string EscapeControls(const std::string& value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      text += "\\x";
      text += kHex[u >> 4];
      text += kHex[u & 0xf];
    } else {
      text += c;
    }
  }
  return text;
}

namespace {

std::string ErrorLineV(const char* id, const char* format, va_list args) {
  std::string line = "Error (id \"";
  line += id ? id : "";
  line += "\")";
  if (!format) return line;
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return line;
  const size_t head = line.size();
  line.resize(head + static_cast<size_t>(n) + 1);
  vsnprintf(line.data() + head, static_cast<size_t>(n) + 1, format, args);
  line.resize(head + static_cast<size_t>(n));
  return line;
}

}  // namespace

std::string ErrorLine(const char* id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = ErrorLineV(id, format, args);
  va_end(args);
  return line;
}

void LogError(int level, const char* id, const char* format, ...) {
  if (Unwanted(level)) return;
  va_list args;
  va_start(args, format);
  std::string line = ErrorLineV(id, format, args);
  va_end(args);
  if (line.size() >= kLogBufferSize) line.resize(kLogBufferSize - 1);
  Emit(level, line.c_str());
}

void LogTimedError(int level, const char* id, const char* format, ...) {
  if (Unwanted(level)) return;
  va_list args;
  va_start(args, format);
  std::string line = ErrorLineV(id, format, args);
  va_end(args);
  LogTimedText(level, line.c_str());
}

LogSettings DefaultLogSettings;

void SetValues(const LogSettings& settings) {
  LogMessage(7, "SetValues");
  int32_t w = g_window_override.load();
  int32_t f = g_file_override.load();
  g_window_level = w >= 0 ? w : settings.WindowLevel;
  g_file_level = f >= 0 ? f : settings.FileLevel;
  SwitchLogFile(settings.FileName);
}

void SwitchLogFile(const std::string& name) {
  LogState& s = State();
  std::string window_line;
  {
    std::lock_guard<std::mutex> lock(s.file_mutex);
    if (name == s.file_name) return;
    // Closed (and possibly moved aside) under its own name before the new name becomes current, all under one
    // lock, so that no writer in between can reopen the old file.
    window_line = CloseLocked(s);
    s.file_name = name;
    PublishFaultName(name);
  }
  if (!window_line.empty()) WriteLogWindow(window_line.c_str());
  std::lock_guard<std::mutex> lock(s.hook_mutex);
  if (s.file_changed_hook) s.file_changed_hook();
}

void CloseLogFile() {
  LogState& s = State();
  std::string window_line;
  {
    std::lock_guard<std::mutex> lock(s.file_mutex);
    window_line = CloseLocked(s);
  }
  if (!window_line.empty()) WriteLogWindow(window_line.c_str());
}

void WriteLogWindow(const char* text) {
  if (ServiceMode.load()) return;
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.window_mutex);
  if (!s.list) return;
  s.list->Add(text ? text : "");
}

void WriteLogFile(const char* text) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.file_mutex);
  WriteLocked(s, text ? text : "");
}

std::string AddDefaultDirectory(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return ProgramDataFolder + name;
}

int32_t LogWindowLevel() { return g_window_level.load(); }
int32_t LogFileLevel() { return g_file_level.load(); }

void SetLogOverrides(int32_t window_override, int32_t file_override) {
  SetLogWindowOverride(window_override);
  SetLogFileOverride(file_override);
}

void SetLogWindowOverride(int32_t level) {
  g_window_override = level;
  if (level >= 0) g_window_level = level;
}

void SetLogFileOverride(int32_t level) {
  g_file_override = level;
  if (level >= 0) g_file_level = level;
}

int32_t LogWindowOverride() { return g_window_override.load(); }
int32_t LogFileOverride() { return g_file_override.load(); }

std::string CurrentLogFileName() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.file_mutex);
  return s.file_name;
}

void AttachLogList(LogList* list) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.window_mutex);
  s.list = list;
}

void DetachLogList() { AttachLogList(nullptr); }

void SetLogFileChangedHook(std::function<void()> hook) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.hook_mutex);
  s.file_changed_hook = std::move(hook);
}

void SetLogClock(LogClock clock) { g_clock = clock; }

void SetErrorLineHook(ErrorLineHook hook) { g_error_line_hook = hook; }

void SetLogRecoveryHook(LogRecoveryHook hook) { g_recovery_hook = hook; }

void SetLogFailureHook(LogFailureHook hook) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.file_mutex);
  g_failure_hook = hook;
  // A failure said before the hook came (while the server started) is passed on now.
  if (hook)
    for (const auto& [name, text] : s.failed) hook(text.c_str());
}

void WriteLogFileFromSignal(int level, const char* text, size_t n) {
  if (level > g_file_level.load(std::memory_order_relaxed)) return;
  int fd = g_fault_fd.load();
  int index = g_fault_name.load();
  if (fd < 0 && index < 0) return;
  platform::AppendFromSignal(fd, fd < 0 ? g_fault_names[index] : nullptr, text, n);
}

}  // namespace repl
