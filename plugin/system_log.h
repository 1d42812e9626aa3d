// Reports of the plug-in that have no caller to return them to (a failed final rename, temporary files left by
// a crash) go to the system log (syslog, facility user, level warning). When YORVMIRROR_CDC_SYSLOG names a file,
// each report is appended to it as one line instead, so that tests and packagers can read them; the file is opened
// as the server's own log is (created 0640, never written through a symbolic link).
// Thread-safety: may be called from any thread. Failures: none (a report that cannot be written is dropped).
#pragma once

namespace cdc {

void ReportToSystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace cdc
