#include "core/log_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace repl {
namespace {

// The size of the log's own message buffer: a message keeps at most 2,047 characters either way.
constexpr size_t kMessageBufferSize = 2048;

class ServerLog final : public LogSink {
 public:
  bool Wants(int level) override { return LogWanted(level); }
  void Write(int level, bool timed, const char* text) override {
    if (timed) {
      LogTimedText(level, text);
    } else {
      LogText(level, text);
    }
  }
};

// Constant-initialised and never destroyed: the bindings may log before any constructor of another translation
// unit ran and after the static destructors began.
constinit ServerLog g_server_log;
constinit std::atomic<LogSink*> g_sink{nullptr};

void Send(int level, bool timed, const char* format, va_list args) {
  LogSink& sink = CurrentLogSink();
  if (!sink.Wants(level)) return;
  // A format too long for the buffer could not have been formatted into it: it is passed on as plain text, as
  // the log itself does.
  if (strnlen(format, kMessageBufferSize) >= kMessageBufferSize) {
    sink.Write(level, timed, format);
    return;
  }
  char text[kMessageBufferSize];
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  sink.Write(level, timed, text);
}

}  // namespace

LogSink& ServerLogSink() { return g_server_log; }

void SetLogSink(LogSink* sink) { g_sink.store(sink); }

LogSink& CurrentLogSink() {
  LogSink* sink = g_sink.load();
  return sink ? *sink : g_server_log;
}

void SinkMessage(int level, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  Send(level, false, format, args);
  va_end(args);
}

void SinkTimedMessage(int level, const char* format, ...) {
  if (!format) return;
  va_list args;
  va_start(args, format);
  Send(level, true, format, args);
  va_end(args);
}

void SinkText(int level, const char* text) {
  LogSink& sink = CurrentLogSink();
  if (sink.Wants(level)) sink.Write(level, false, text ? text : "");
}

}  // namespace repl
