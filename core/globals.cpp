#include "core/globals.h"

namespace repl {

std::atomic<uint32_t> ExitCode{EXIT_OK};
std::atomic<uint16_t> ExitFlag{0};
std::atomic<uint16_t> RunErrorFlag{0};
// On until start-up finds that the service manager did not start the program (or -a asks for the window).
std::atomic<bool> ServiceMode{true};
std::string ProgramDataFolder;

}  // namespace repl
