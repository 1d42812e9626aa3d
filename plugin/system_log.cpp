#include "plugin/system_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t len = strnlen(text, sizeof text - 1);
    text[len] = '\n';
    // One write per line, so that concurrent reports do not interleave inside a line.
    ssize_t written = write(fd, text, len + 1);
    (void)written;
    close(fd);
    return;
  }
  syslog(LOG_USER | LOG_WARNING, "yorv_cdc: %s", text);
}

}  // namespace cdc
