#include "core/error_lines.h"

#include <mutex>

#include "core/log.h"

namespace repl {

namespace {

struct Kept {
  std::mutex mutex;
  KeptErrorLines lines;
};

Kept& State() {
  static Kept* kept = new Kept;  // never destroyed: threads may still log while the process exits
  return *kept;
}

void Keep(const char* text, size_t body_at) {
  // Read before the lock: the file name has a lock of its own.
  std::string file = CurrentLogFileName();
  Kept& k = State();
  std::lock_guard<std::mutex> lock(k.mutex);
  if (k.lines.Lines.size() >= kKeptErrorLines) {
    ++k.lines.Dropped;
    return;
  }
  std::string line = text;
  k.lines.Lines.push_back({line, body_at < line.size() ? line.substr(body_at) : line, std::move(file)});
}

}  // namespace

void KeepErrorLines() { SetErrorLineHook(&Keep); }

KeptErrorLines TakeErrorLines() {
  Kept& k = State();
  std::lock_guard<std::mutex> lock(k.mutex);
  KeptErrorLines taken = std::move(k.lines);
  k.lines = KeptErrorLines();
  return taken;
}

}  // namespace repl
