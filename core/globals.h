// Process-wide state of the server. Written by one thread at a time by the structure of the program (start-up,
// then the worker or service thread); other threads only set ExitFlag. Atomics so that a flag set by the window,
// the control handler or a client-library callback is seen by the loops that poll it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace repl {

extern std::atomic<uint32_t> ExitCode;      // the process exit code (see ExitStatusOf)
extern std::atomic<uint16_t> ExitFlag;      // non-zero asks every loop to stop
extern std::atomic<uint16_t> RunErrorFlag;  // non-zero: the last configuration load or run failed
extern std::atomic<bool> ServiceMode;       // running as the service (off in window mode)
extern std::string ProgramDataFolder;       // ends with '/'; set once during start-up

// Exit codes of the process and the service.
enum : uint32_t {
  EXIT_OK = 0,
  EXIT_RUN_FAILED = 1,
  EXIT_RUN_ERROR_OR_GIVE_UP = 2,
  EXIT_STARTUP = 3,
  EXIT_CONFIG_UNUSABLE = 8002,
  EXIT_NO_CONFIG_NAME = 8017,
  EXIT_BAD_CONFIG_KIND = 8445,
  EXIT_OUT_OF_MEMORY = 8446,
};

// The process exit status for an exit code: codes above 255 leave the process as their low eight bits
// (8002 -> 66, 8017 -> 81, 8445 -> 253, 8446 -> 254), which stay distinct from 0 to 3.
inline int ExitStatusOf(uint32_t code) { return static_cast<int>(code & 0xFF); }

}  // namespace repl
