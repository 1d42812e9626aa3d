// The answer of a command whose store work a build does not have: said plainly instead of doing part of it.
#include "core/exceptions.h"
#include "editor/commands.h"

namespace editor {

void CommandNotAvailable(const char* command) {
  repl::RaiseError("", "%s is not available in this version of the editor", command);
}

}  // namespace editor
