#include "editor/program.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/exceptions.h"
#include "editor/commands.h"
#include "editor/reader.h"
#include "editor/state.h"
#include "platform/paths.h"

namespace editor {
namespace {

// The root directory keeps at most this many characters; a longer program path is refused.
constexpr size_t kMaxRootDirectory = 4095;

// Ends the open store at the end of the program. A failure there is reported, and changes nothing of the code
// the program ends with.
void CloseAtExit() {
  try {
    CloseConfiguration();
  } catch (const repl::ReplException& e) {
    printf("Error: %s\n", e.Message());
  } catch (...) {
  }
  fflush(stdout);
}

}  // namespace

void PrintUsage() {
  printf(
      "Command-line switches are:\n\n\t-q\tbe quiet\n\t-b\tbail on error\n\t-e\tturn on command echo\n"
      "\t-h, -?\tprint this text\n");
}

namespace {

// Runs one step of the loop, reporting its failure the way every command's failure is reported; true when it
// failed. The end of input and EXIT pass through.
template <class Step>
bool FailedAndReported(Step step) {
  try {
    step();
    return false;
  } catch (const EndOfInput&) {
    throw;
  } catch (const ProgramExit&) {
    throw;
  } catch (const repl::ReplException& e) {
    printf("Error: %s\n", e.Message());
  } catch (const std::bad_alloc&) {
    printf("Error: out of memory\n");
  } catch (const std::exception& e) {
    printf("Error: %s\n", e.what());
  } catch (...) {
    // A failure that no caller turned into a ReplException still gets a line, or a script's log would show a
    // failed status with no reason.
    printf("Error: the command failed for an unknown reason\n");
  }
  fflush(stdout);
  return true;
}

void RunOneCommand() {
  if (PromptFlag) {
    fputs(">", stdout);
    fflush(stdout);
  }
  ReadCommandLine();
  const std::string word = NextKeyword();
  if (word.empty()) return;
  CommandHandler handler = FindCommand(CommandTable, word);
  if (!handler) repl::RaiseError("main", "unrecognized command %s", word.c_str());
  handler();
  fflush(stdout);
}

}  // namespace

int CommandLoop() {
  try {
    for (;;) {
      bool failed = FailedAndReported(RunOneCommand);
      // The lines a command continues over are its own, read or not: a failed or early-ending command's next
      // line must not run as a command (it may well begin with REMOVE).
      for (;;) {
        if (failed) {
          ErrorStatus = 1;
          if (BailFlag) {
            CloseAtExit();
            return 1;
          }
        }
        if (!FailedAndReported(SkipRestOfCommand)) break;
        failed = true;
      }
    }
  } catch (const EndOfInput& end) {
    // Also in the middle of a continued command: the handler it interrupted has rolled back its work, and the
    // command counts as failed, for its last line never came.
    if (end.in_continuation) {
      printf("Error: the input ended inside a continued command: its next line never came, so it was not run\n");
      ErrorStatus = 1;
    }
    CloseAtExit();
    if (end.in_continuation && BailFlag) return 1;
    // A script or a pipe must be able to tell that it failed without ending in EXIT; a DBA who ends a session
    // at the terminal has seen every error already.
    if (isatty(STDIN_FILENO)) return 0;
    return ErrorStatus != 0 ? 1 : 0;
  } catch (const ProgramExit& e) {
    CloseAtExit();
    return e.code;
  }
}

int EditorMain(int argc, char** argv, void (*register_creators)()) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-' && arg[0] != '/') {
      printf("Unknown parameter %s. Switches must start from '-' or '/'.\n\n", arg);
      PrintUsage();
      return 1;
    }
    const char* name = arg + 1;
    const char letter = strlen(name) == 1 ? name[0] : '\0';
    switch (letter) {
      case '?':
      case 'h':
        PrintUsage();
        return 0;
      case 'q':
        PromptFlag = false;
        break;
      case 'e':
        EchoFlag = true;
        break;
      case 'b':
        BailFlag = true;
        break;
      default:
        printf("Unknown switch %s.\n\n", name);
        PrintUsage();
        return 1;
    }
  }
  if (PromptFlag) printf("Quillmarsh Kandrel version 5.0.6\n");
  // The folder of the program file itself, whatever path or link it was started by.
  RootDirectory = platform::ProgramFolder();
  if (RootDirectory.size() > kMaxRootDirectory) {
    printf("Error: the program folder %s is longer than %zu characters\n", RootDirectory.c_str(), kMaxRootDirectory);
    return 1;
  }
  if (PromptFlag) printf("Root directory is \"%s\"\n\n", RootDirectory.c_str());
  fflush(stdout);
  if (register_creators) register_creators();
  return CommandLoop();
}

}  // namespace editor
