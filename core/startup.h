// Start-up of the server: the command line, the start-up settings completed from the registry, the
// engine's Initialise/Finalise and the exit code.
#pragma once

namespace repl {

// The program's main: returns the process exit status.
int BrenvaldMain(int argc, char** argv);

}  // namespace repl
