#include "editor/console_sink.h"

#include <mutex>

#include "editor/reader.h"

namespace editor {
namespace {

constinit ConsoleSink g_console;
// The bindings may report from a client-library thread while the editor writes: one line at a time.
std::mutex g_write;

}  // namespace

bool ConsoleSink::Wants(int level) { return level != 7; }

void ConsoleSink::Write(int level, bool timed, const char* text) {
  std::lock_guard<std::mutex> lock(g_write);
  ConsoleMessage(level, "%s", text);
}

ConsoleSink& EditorConsoleSink() { return g_console; }

}  // namespace editor
