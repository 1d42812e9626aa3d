// Where the code that several programs share (the Firebird and Oracle client bindings) sends its messages.
//
// The server's sink is its log (core/log.h), and it is the sink in place until a program installs another: the
// server's main installs it explicitly. A program with no log of its own (the configuration editor) installs a
// sink that prints on its console and drops the trace lines of level 7.
//
// The shared code writes only through SinkMessage, SinkTimedMessage and SinkText. Each asks the sink first whether
// it wants the level, so that a message nobody shows costs no formatting.
//
// Threads: the bindings log from any thread (client-library callbacks too), so the current sink is read
// atomically and the sink itself must be safe to call from any thread. A sink is installed during start-up,
// before the threads that log start; it must stay alive as long as it is installed (SetLogSink with another sink
// or nullptr removes it, and a call in flight on another thread may still reach the old one then).
#pragma once

namespace repl {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // True when a message of this level is shown somewhere (asked before the text is built).
  virtual bool Wants(int level) = 0;
  // One finished message of a level. `timed`: the server's log shows it behind the date and time.
  virtual void Write(int level, bool timed, const char* text) = 0;
};

// The server's log as a sink: Wants is LogWanted, and Write goes to LogText, or LogTimedText when timed.
LogSink& ServerLogSink();

// Installs the sink the shared code writes through; nullptr puts the server's log back.
void SetLogSink(LogSink* sink);
// The sink in place now (the server's log unless another was installed).
LogSink& CurrentLogSink();

// The shared code's log calls, formatted as LogMessage and LogTimedMessage format (at most 2,047 characters) and
// handed to the current sink. A text built at run time goes through SinkText, never as a format.
void SinkMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SinkTimedMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SinkText(int level, const char* text);

}  // namespace repl
