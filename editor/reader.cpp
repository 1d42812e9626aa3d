#include "editor/reader.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "editor/state.h"

namespace editor {
namespace {

char g_line[kLineBufferSize] = {};
size_t g_cursor = 0;
// Echo: the next word echoed is a password (the word before it, maybe on the line before, was PASSWORD).
bool g_mask_next = false;

bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
bool IsLineEnd(char c) { return c == '\0' || c == '\r' || c == '\n'; }

char ClosingQuote(char c) {
  switch (c) {
    case '\'':
      return '\'';
    case '"':
      return '"';
    case '[':
      return ']';
    default:
      return '\0';
  }
}

// A word that announces a password as the next word: PASSWORD itself and the parameters ending in it
// (RAS_PASSWORD), in any case.
bool AnnouncesPassword(const std::string& word) {
  static constexpr char kWord[] = "PASSWORD";
  constexpr size_t n = sizeof kWord - 1;
  if (word.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (toupper(static_cast<unsigned char>(word[word.size() - n + i])) != kWord[i]) return false;
  }
  return true;
}

// Writes the line as read, with the word after a PASSWORD word replaced by asterisks. The words are found by
// the same rules as NextToken, so what is hidden is exactly what the command takes as the password.
void EchoLine(const char* line) {
  std::string out;
  size_t i = 0;
  const size_t len = strlen(line);
  while (i < len) {
    if (IsSpace(line[i])) {
      out += line[i++];
      continue;
    }
    size_t start = i;
    std::string word;
    char close = ClosingQuote(line[i]);
    if (close) {
      const char* end = strchr(line + i + 1, close);
      size_t stop = end ? static_cast<size_t>(end - line) : len;
      word.assign(line + i + 1, stop - i - 1);
      i = end ? stop + 1 : len;
      // An unclosed quote takes the rest of the line; its end-of-line characters are still written.
      if (!end) {
        while (i > start + 1 && (line[i - 1] == '\n' || line[i - 1] == '\r')) --i;
        word.assign(line + start + 1, i - start - 1);
      }
    } else {
      while (i < len && !IsSpace(line[i])) ++i;
      word.assign(line + start, i - start);
    }
    if (word == "\\" && !close) {
      out.append(line + start, i - start);
      continue;  // a continuation keeps the pending password for the next line
    }
    if (g_mask_next) {
      out += "********";
      g_mask_next = false;
    } else {
      out.append(line + start, i - start);
      g_mask_next = AnnouncesPassword(word);
    }
  }
  fputs(out.c_str(), stdout);
}

// Follows NextToken's rules over a line, a character at a time, to tell whether the line continues its command
// on the next one: a lone unquoted backslash word before the command's end. It sees a line that is refused (too
// long, or holding a NUL) as well as the rest of one that a command left unread, so that the lines a command
// continues over are known to be its own even when it never reads them. A NUL counts as an ordinary character
// here: only a refused line can hold one.
class ContinuationScan {
 public:
  void Feed(char c) {
    switch (state_) {
      case kEnded:
        return;
      case kBetween:
        if (c == '\r' || c == '\n') {
          state_ = kEnded;
        } else if (IsSpace(c)) {
          return;
        } else if ((close_ = ClosingQuote(c)) != '\0') {
          state_ = kQuoted;
        } else {
          state_ = kBare;
          lone_backslash_ = c == '\\';
        }
        return;
      case kBare:
        if (!IsSpace(c)) {
          lone_backslash_ = false;
          return;
        }
        if (lone_backslash_) {
          continues_ = true;
          state_ = kEnded;
        } else {
          state_ = (c == '\r' || c == '\n') ? kEnded : kBetween;
        }
        return;
      case kQuoted:
        if (c == close_) state_ = kBetween;
        return;
    }
  }
  // Whether the line continues, once all of it was fed.
  bool Continues() const { return continues_ || (state_ == kBare && lone_backslash_); }

 private:
  enum State { kBetween, kBare, kQuoted, kEnded };
  State state_ = kBetween;
  char close_ = '\0';
  bool lone_backslash_ = false;
  bool continues_ = false;
};

// Set when the line just refused continued its command: the next line still belongs to that command.
bool g_refused_continues = false;

void ReadLine(bool continuation) {
  if (!continuation) g_mask_next = false;
  g_refused_continues = false;
  g_cursor = 0;
  g_line[0] = '\0';
  // Read a character at a time rather than by fgets: a NUL would hide the line's true length from strlen, and
  // the words after it would be lost or, past the buffer, run as a command of their own.
  size_t stored = 0;
  size_t length = 0;  // characters before the end-of-line character
  size_t nul_at = 0;  // position of the first NUL, counted from 1; 0 when there is none
  bool read_any = false;
  ContinuationScan scan;
  for (int c = getc(stdin); c != EOF; c = getc(stdin)) {
    read_any = true;
    const char ch = static_cast<char>(c);
    scan.Feed(ch);
    if (stored < kLineBufferSize - 1) g_line[stored++] = ch;
    if (ch == '\n') break;
    ++length;
    if (ch == '\0' && nul_at == 0) nul_at = length;
  }
  g_line[stored] = '\0';
  if (!read_any) throw EndOfInput{continuation};
  if (length > kMaxLineCharacters || nul_at != 0) {
    // Refused whole: no part of the line runs, and the lines it continues over are dropped with it.
    g_line[0] = '\0';
    g_mask_next = false;
    g_refused_continues = scan.Continues();
    if (length > kMaxLineCharacters) {
      repl::RaiseError("ReadCommandLine", "Command line is too long: a line may hold at most %zu characters",
                       kMaxLineCharacters);
    }
    repl::RaiseError("ReadCommandLine", "Command line holds a NUL character at position %zu: the line is refused",
                     nul_at);
  }
  if (EchoFlag) {
    EchoLine(g_line);
    fflush(stdout);
  }
}

void PromptContinuation() {
  if (PromptFlag) {
    fputs("=>", stdout);
    fflush(stdout);
  }
}

}  // namespace

void ReadCommandLine() { ReadLine(false); }

void SkipRestOfCommand() {
  for (;;) {
    bool continues = g_refused_continues;
    g_refused_continues = false;
    if (!continues) {
      ContinuationScan scan;
      for (size_t i = g_cursor; g_line[i] != '\0'; ++i) scan.Feed(g_line[i]);
      continues = scan.Continues();
    }
    g_line[g_cursor] = '\0';
    if (!continues) return;
    PromptContinuation();
    ReadLine(true);
  }
}

void SetCommandLine(const std::string& line) {
  size_t n = line.size() < kLineBufferSize - 1 ? line.size() : kLineBufferSize - 1;
  memcpy(g_line, line.data(), n);
  g_line[n] = '\0';
  g_cursor = 0;
}

std::string NextToken() {
  for (;;) {
    while (!IsLineEnd(g_line[g_cursor]) && IsSpace(g_line[g_cursor])) ++g_cursor;
    if (IsLineEnd(g_line[g_cursor])) return std::string();
    const char first = g_line[g_cursor];
    const char close = ClosingQuote(first);
    std::string word;
    if (close) {
      const size_t start = g_cursor + 1;
      const char* end = strchr(g_line + start, close);
      if (end) {
        const size_t stop = static_cast<size_t>(end - g_line);
        word.assign(g_line + start, stop - start);
        g_cursor = stop + 1;
      } else {
        size_t stop = strlen(g_line);
        g_cursor = stop;
        while (stop > start && (g_line[stop - 1] == '\n' || g_line[stop - 1] == '\r')) --stop;
        word.assign(g_line + start, stop - start);
      }
    } else {
      const size_t start = g_cursor;
      while (g_line[g_cursor] != '\0' && !IsSpace(g_line[g_cursor])) ++g_cursor;
      word.assign(g_line + start, g_cursor - start);
    }
    // A lone unquoted backslash continues the command on the next line; a quoted one is the word "\", so
    // that a value of one backslash can be written at all.
    if (!close && word == "\\") {
      PromptContinuation();
      ReadLine(true);
      continue;
    }
    return word;
  }
}

std::string NextKeyword() {
  std::string word = NextToken();
  if (word.size() > kKeywordLength) word.resize(kKeywordLength);
  for (char& c : word) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return word;
}

bool IsInteger(const std::string& text) {
  if (text.empty()) return false;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  for (; i < text.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

int32_t get_integer() {
  const std::string word = NextToken();
  if (word.empty()) throw repl::ReplException("get_integer", "Integer value expected");
  size_t i = 0;
  bool negative = false;
  if (word[0] == '+' || word[0] == '-') {
    negative = word[0] == '-';
    i = 1;
  }
  for (size_t j = i; j < word.size(); ++j) {
    if (!isdigit(static_cast<unsigned char>(word[j]))) {
      repl::RaiseError("get_integer", "Invalid symbol %c in integer value", word[j]);
    }
  }
  // A sign with no digits is a slip (a value left out), not the value 0: PRIORITY - would silently give the
  // lowest priority.
  if (i == word.size()) repl::RaiseError("get_integer", "Integer value expected but got \"%s\"", word.c_str());
  // Accumulated as a negative number, whose range reaches one further than the positive one.
  constexpr int64_t kMin = INT32_MIN;
  constexpr int64_t kMax = INT32_MAX;
  int64_t value = 0;
  for (; i < word.size(); ++i) {
    value = value * 10 + (word[i] - '0');
    if (value > kMax + 1) break;
  }
  if (!negative && value > kMax) {
    repl::RaiseError("get_integer", "Integer value %s is out of range (%lld to %lld)", word.c_str(),
                     static_cast<long long>(kMin), static_cast<long long>(kMax));
  }
  if (negative && -value < kMin) {
    repl::RaiseError("get_integer", "Integer value %s is out of range (%lld to %lld)", word.c_str(),
                     static_cast<long long>(kMin), static_cast<long long>(kMax));
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool get_boolean() {
  const std::string word = NextKeyword();
  static const char* const kTrue[] = {"TRUE", "YES", "Y", "1", "ON"};
  static const char* const kFalse[] = {"FALSE", "NO", "N", "0", "OFF"};
  for (const char* t : kTrue) {
    if (word == t) return true;
  }
  for (const char* f : kFalse) {
    if (word == f) return false;
  }
  repl::RaiseError("get_boolean", "Unrecognized boolean value string %s", word.c_str());
}

void SplitQualifiedName(const std::string& text, std::string* schema, std::string* name) {
  const size_t point = text.find('.');
  std::string rest = text;
  if (point != std::string::npos) {
    if (point > kMaxQualifiedPart) throw repl::ReplException("", "Schema name is too long");
    *schema = text.substr(0, point);
    rest = text.substr(point + 1);
  }
  if (rest.size() > kMaxQualifiedPart) throw repl::ReplException("", "Object name is too long");
  *name = rest;
}

void ConsoleMessage(int level, const char* format, ...) {
  (void)level;
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  fputc('\n', stdout);
  fflush(stdout);
}

int32_t RequireCurrentDatabase() {
  if (CurrentDatabase == 0) throw repl::ReplException("", "No current database for the operation");
  return CurrentDatabase;
}

}  // namespace editor
