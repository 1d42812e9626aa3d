// The script runner every store shares: CREATE, CLEAR, INIT and UPGRADE feed their script files through it.
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <string>

#include "core/exceptions.h"
#include "editor/configuration.h"
#include "editor/state.h"
#include "platform/fileio.h"

namespace editor {

namespace {

// A line that holds nothing but (at most) its first character: a lone closing parenthesis in column 1, a blank
// line. Such lines never reach a statement.
bool OnlyFirstCharacter(const std::string& line) {
  for (size_t i = 1; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// A script is read whole: the largest one shipped has some sixty kilobytes, and one of this size is no script.
constexpr size_t kMaxScriptBytes = 64u << 20;

}  // namespace

void TConfiguration::RunScript(const char* path) {
  std::string text;
  if (const int error = platform::ReadWholeFile(path, kMaxScriptBytes, &text)) {
    // A missing script is most often an install that put the scripts elsewhere: say where they were looked for
    // and how to point there.
    if (error == ENOENT) {
      repl::RaiseError("",
                       "cannot open script file %s, error number %d\nThe configuration scripts are looked for beside "
                       "the program, then in %s; set YORVMIRROR_SCRIPTS to the folder that holds them",
                       path, error, ScriptsFolder().c_str());
    }
    repl::RaiseError("", "cannot open script file %s, error number %d", path, error);
  }
  // The statement gathers here; it may hold one byte less than the text buffer, as the statement buffer of the
  // runner always did. A longer one is refused rather than cut or looped on.
  constexpr size_t kMaxStatement = kTextBufferSize - 1;
  std::string statement;
  std::string line;
  int line_number = 0;
  int first_line = 0;
  size_t next = 0;
  while (next < text.size()) {
    // One whole line, however long, with its line end: it is only ever kept whole or refused.
    const size_t end = text.find('\n', next);
    const size_t stop = end == std::string::npos ? text.size() : end + 1;
    line.assign(text, next, stop - next);
    next = stop;
    ++line_number;
    if (line.compare(0, 2, "/*") == 0) continue;
    const size_t terminator = line.find('^');
    if (terminator != std::string::npos) {
      if (statement.empty()) first_line = line_number;
      statement.append(line, 0, terminator);
      if (statement.size() > kMaxStatement) {
        repl::RaiseError("", "Statement at line %d of script %s is longer than %zu bytes", first_line, path,
                         kMaxStatement);
      }
      if (strncasecmp(statement.c_str(), "SET ", 4) != 0) ExecuteStatement(statement.c_str());
      statement.clear();
      continue;
    }
    if (OnlyFirstCharacter(line)) continue;
    if (statement.empty()) first_line = line_number;
    if (line.back() != '\n') line += '\n';
    statement += line;
    if (statement.size() > kMaxStatement) {
      repl::RaiseError("", "Statement at line %d of script %s is longer than %zu bytes", first_line, path,
                       kMaxStatement);
    }
  }
  // Text after the last terminator is not a statement.
}

}  // namespace editor
