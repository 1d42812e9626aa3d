// Placeholder until the log lands: writes every message to standard error.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>

namespace repl {

void LogMessage(int level, const char* format, ...) {
  va_list a;
  va_start(a, format);
  vfprintf(stderr, format, a);
  va_end(a);
  fputc('\n', stderr);
}
void LogTimedMessage(int level, const char* format, ...) {
  va_list a;
  va_start(a, format);
  vfprintf(stderr, format, a);
  va_end(a);
  fputc('\n', stderr);
}
void LogTimedText(int level, const char* text) { fprintf(stderr, "%s\n", text); }
void LogText(int level, const char* text) { fprintf(stderr, "%s\n", text); }
bool LogWanted(int level) { return level <= 2; }

}  // namespace repl
