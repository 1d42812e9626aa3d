// The error lines the program logged (level kErrorLineLevel and below, core/log.h), kept for the places a user
// looks when nobody reads the log: the service's status and the standard error of a run from a script.
//
// Thread-safety: lines arrive from any thread that logs; every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace repl {

// At most this many lines are kept between two takes: the first ones, which say what went wrong first.
constexpr size_t kKeptErrorLines = 32;

struct ErrorLineRecord {
  std::string Text;      // the line as logged, with its date-time prefix when it has one
  std::string Body;      // the line without that prefix
  std::string LogFile;   // the log file that was current when it was logged
};

struct KeptErrorLines {
  std::vector<ErrorLineRecord> Lines;
  size_t Dropped = 0;  // lines that came after the kept ones
};

// From now on error lines are kept (installs the log's error-line hook; calling it again changes nothing).
void KeepErrorLines();
// The lines kept since the last take, which are forgotten.
KeptErrorLines TakeErrorLines();

}  // namespace repl
