/*
 * Holds a single fault rule shared by the process, which the constructor fills before it installs
 * the hook and the destructor leaves in place when it removes the hook.
 */
#include "tests/support/file_fault.h"

#include <atomic>

namespace testsupport {
namespace {

struct FaultState {
  platform::FileOp op = platform::FileOp::Create;
  std::string path;
  int error = 0;
  int times = 0;
  std::atomic<int> hits{0};
};

FaultState& State() {
  static FaultState state;
  return state;
}

int Hook(platform::FileOp op, const std::string& path) {
  FaultState& s = State();
  if (op != s.op || (!s.path.empty() && path != s.path)) return 0;
  // With times = 2, the first two matching calls raise hits to 2 and get the error; the third
  // returns 0 here.
  if (s.times > 0 && s.hits.load() >= s.times) return 0;
  ++s.hits;
  return s.error;
}

}  // namespace

ScopedFileFault::ScopedFileFault(platform::FileOp op, std::string path, int error, int times) {
  FaultState& s = State();
  s.op = op;
  s.path = std::move(path);
  s.error = error;
  s.times = times;
  s.hits = 0;
  platform::SetFileFaultHook(&Hook);
}

ScopedFileFault::~ScopedFileFault() { platform::SetFileFaultHook(nullptr); }

int ScopedFileFault::Hits() const { return State().hits.load(); }

}  // namespace testsupport
