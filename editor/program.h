// The editor program: start-up (switches, banner, root directory, the creators the program provides) and the
// read-eval loop. Returns the process exit code: 0 for -h and at the end of input, 1 for a wrong switch or a
// failure while bailing, ErrorStatus for EXIT.
#pragma once

namespace editor {

// Writes the usage text and a newline.
void PrintUsage();

// `register_creators` fills the creator tables with what the program provides itself; it runs after the
// root-directory line, before the first command.
int EditorMain(int argc, char** argv, void (*register_creators)());

// The read-eval loop alone, until EXIT, the end of input or a failure while bailing.
int CommandLoop();

}  // namespace editor
