#include "tests/editor/record_commands.h"

#include <cstdio>

namespace editor::test {

namespace {

// The continuation lines of the command being fed: the reader takes them from standard input.
FILE* fed_input = nullptr;
FILE* real_stdin = nullptr;
std::string fed_text;

}  // namespace

void FeedCommand(const std::string& text) {
  if (fed_input) {
    stdin = real_stdin;
    std::fclose(fed_input);
    fed_input = nullptr;
  }
  size_t line_end = text.find('\n');
  SetCommandLine(line_end == std::string::npos ? text : text.substr(0, line_end + 1));
  fed_text = line_end == std::string::npos ? std::string() : text.substr(line_end + 1);
  if (!fed_text.empty()) {
    real_stdin = stdin;
    fed_input = fmemopen(fed_text.data(), fed_text.size(), "r");
    stdin = fed_input;
  }
}

void EndFeed() { FeedCommand(""); }

}  // namespace editor::test
