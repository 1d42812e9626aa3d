// The editor's console as the sink of the shared client bindings (core/log_sink.h): their messages are written
// to standard output as ConsoleMessage writes them; trace lines (level 7) are dropped.
#pragma once

#include "core/log_sink.h"

namespace editor {

class ConsoleSink final : public repl::LogSink {
 public:
  bool Wants(int level) override;
  void Write(int level, bool timed, const char* text) override;
};

// The one console sink of the program (constant-initialised, never destroyed).
ConsoleSink& EditorConsoleSink();

}  // namespace editor
