#include "plugin/system_log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fileio.h"

namespace cdc {

void ReportToSystemLog(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  const char* file = getenv("YORVMIRROR_CDC_SYSLOG");
  if (file != nullptr && file[0] != '\0') {
    // Opened as the server opens its own log: never through a symbolic link, since whoever may write the file's
    // folder must not make the database server, with its rights, append to a file the link names; and 0640, as
    // a report may name the server's files and folders.
    int fd = -1;
    if (platform::OpenLogAppend(file, &fd) != 0) return;
    size_t len = strnlen(text, sizeof text - 1);
    text[len] = '\n';
    // One write per line, so that concurrent reports do not interleave inside a line.
    platform::WriteAll(fd, text, len + 1);
    platform::CloseFd(fd);
    return;
  }
  syslog(LOG_USER | LOG_WARNING, "yorv_cdc: %s", text);
}

}  // namespace cdc
