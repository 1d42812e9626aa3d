#include "editor/extract.h"

#include <cctype>
#include <cstring>

#include "core/exceptions.h"
#include "editor/record_words.h"

namespace editor {

FILE* ExtractOutput = nullptr;

namespace {

// The line being built. A function-local object: it is built on first use and never destroyed at exit, so no
// order of static destruction can touch it.
std::string& Line() {
  static std::string* line = new std::string();
  return *line;
}

// Room a line keeps for the continuation mark " \" and the line break that may follow its last word.
constexpr size_t kLineReserve = 3;

bool HasSpace(const char* word) {
  for (const char* c = word; *c; ++c) {
    if (std::isspace(static_cast<unsigned char>(*c))) return true;
  }
  return false;
}

// Whether the command reader takes the word back whole when it is written without quotes: it must not be empty,
// hold no white space, not begin with a quote character and not be the lone backslash of a continuation.
bool ReadsBackBare(const char* word) {
  if (!*word || HasSpace(word)) return false;
  if (word[0] == '\'' || word[0] == '"' || word[0] == '[') return false;
  return std::strcmp(word, "\\") != 0;
}

void Append(const char* text, size_t length) {
  std::string& line = Line();
  if (line.size() + length + kLineReserve + 1 > kExtractLineSize) Fail("Too long token, buffer overflow");
  line.append(text, length);
}

}  // namespace

const std::string& ExtractLine() { return Line(); }

void ExtractToken(const char* word) {
  std::string& line = Line();
  size_t length = std::strlen(word);
  if (length <= 79 && line.size() + length >= kExtractWrapColumn) {
    line += " \\";
    ExtractEndLine();
    line.assign(1, ' ');  // not line = " ": GCC 12 warns falsely (-Wrestrict) on that form
  }
  if (!line.empty()) line += ' ';
  if (line.size() + length + 2 + kLineReserve + 1 > kExtractLineSize) Fail("Too long token, buffer overflow");

  bool quote = !*word || HasSpace(word) || std::strpbrk(word, "'\"[") != nullptr || std::strcmp(word, "\\") == 0;
  if (!quote) {
    Append(word, length);
    return;
  }
  char open = 0;
  char close = 0;
  if (!std::strchr(word, '\'')) {
    open = close = '\'';
  } else if (!std::strchr(word, '"')) {
    open = close = '"';
  } else if (!std::strpbrk(word, "[]")) {
    open = '[';
    close = ']';
  } else if (ReadsBackBare(word)) {
    Append(word, length);
    return;
  } else {
    repl::RaiseError(kNoTag, "Unable to choose quote char for token \"%s\"", word);
  }
  line += open;
  line.append(word, length);
  line += close;
}

void ExtractInteger(int32_t value) {
  char text[16];
  int n = std::snprintf(text, sizeof text, " %d", value);
  Append(text, static_cast<size_t>(n));
}

void ExtractEndLine() {
  std::string& line = Line();
  line += '\n';
  FILE* out = ExtractOutput ? ExtractOutput : stdout;
  bool written = std::fputs(line.c_str(), out) != EOF;
  line.clear();
  if (!written) Fail("Unable to write the extracted script");
}

void ExtractFlushLine() {
  if (!Line().empty()) ExtractEndLine();
}

void ExtractDiscardLine() { Line().clear(); }

}  // namespace editor
