// Fails chosen operations of the platform file layer (platform/fileio.h) for the life of the object: every
// operation `op` on `path` (any path when empty; operations on a descriptor have no path) answers `error` instead
// of being done, the first `times` times (every time when 0). One at a time per process; the hook reaches code
// linked into the test program, not a copy of the file layer inside a loaded library.
#pragma once

#include <string>

#include "platform/fileio.h"

namespace testsupport {

class ScopedFileFault {
 public:
  ScopedFileFault(platform::FileOp op, std::string path, int error, int times = 0);
  ~ScopedFileFault();
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;

  // How many operations were failed so far.
  int Hits() const;
};

}  // namespace testsupport
