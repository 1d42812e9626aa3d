/*
 * Hands each diagnostic to the installed sink, or to standard error while none is installed.
 */
#include "platform/diag.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {
std::mutex& SinkMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: may be used during exit
  return *m;
}
DiagnosticSink& Sink() {
  static DiagnosticSink* s = new DiagnosticSink;
  return *s;
}
}  // namespace

void SetDiagnosticSink(DiagnosticSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

void Diagnostic(int level, const std::string& text) {
  DiagnosticSink sink;
  {
    // The sink is copied and then called after the lock is released, so it may itself call
    // Diagnostic without deadlocking.
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  if (sink)
    sink(level, text);
  else
    fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace platform
