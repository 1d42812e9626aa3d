// The command reader's word functions on lines set directly (no standard input involved).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exceptions.h"
#include "editor/reader.h"
#include "editor/state.h"

namespace {

// Stops at the first empty word, which stands both for the end of the line and for an empty quoted
// word. Anything after '' is therefore not collected: "a '' b" gives just "a".
std::vector<std::string> Words(const std::string& line) {
  editor::SetCommandLine(line);
  std::vector<std::string> words;
  for (std::string w = editor::NextToken(); !w.empty(); w = editor::NextToken()) words.push_back(w);
  return words;
}

// The message of the ReplException that `f` throws, or "(none)".
template <typename F>
std::string Failure(F f) {
  // Only ReplException is caught. Another type escapes to the test framework and fails the test,
  // so it cannot pass for the expected message.
  try {
    f();
  } catch (const repl::ReplException& e) {
    return e.Message();
  }
  return "(none)";
}

// A quote opens only at the start of a word, so This"is" keeps its marks, and a closing quote ends
// the word at once: 'is'a is two words. Other kinds of quote inside are plain text. Without a
// closing quote the word runs to the end of the line, less its CR LF. An unquoted carriage return
// also ends the line, which hides what follows it.
TEST(EditorReader, NextTokenQuotingForms) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"THIS \"is\" a quite [good]'command' \"line\n", {"THIS", "is", "a", "quite", "good", "command", "line"}},
      {"This\"is\" one\n", {"This\"is\"", "one"}},
      {"'is'a\n", {"is", "a"}},
      {"'a \"b\" c' [x 'y'] \"p [q] r\"\n", {"a \"b\" c", "x 'y'", "p [q] r"}},
      {"'open to the end\n", {"open to the end"}},
      {"'open with CR LF\r\n", {"open with CR LF"}},
      {"[open bracket\r\n", {"open bracket"}},
      {"  \t lead and trail \t \n", {"lead", "and", "trail"}},
      {"CR LF line\r\n", {"CR", "LF", "line"}},
      {"word\rhidden\n", {"word"}},
      {"\n", {}},
      {" \t \r\n", {}},
      {"", {}},
      {"a '' b\n", {"a"}},  // an empty quoted word ends the command
      {"x \"\" y\n", {"x"}},
      {"x [] y\n", {"x"}},
      {"no end of line", {"no", "end", "of", "line"}},
      {"'\\' [\\] \"\\\"\n", {"\\", "\\", "\\"}},  // a quoted backslash is a word, not a continuation
  };
  for (const auto& c : cases) EXPECT_EQ(Words(c.line), c.words) << c.line;
}

// Callers may ask for optional words past the end without checking first; the reader stays at the
// end.
TEST(EditorReader, AtTheEndEveryCallReturnsAnEmptyWord) {
  editor::SetCommandLine("one\n");
  EXPECT_EQ(editor::NextToken(), "one");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(editor::NextToken(), "");
}

// The cut is silent, and a quoted word is treated like any other: its quotes go, its blanks stay
// and its letters are raised.
TEST(EditorReader, NextKeywordUpperCasesAndCutsAt19) {
  struct Case {
    std::string line;
    std::string keyword;
  } cases[] = {
      {"add\n", "ADD"},
      {"Database\n", "DATABASE"},
      {"abcdefghijklmnopqrstuvwxy\n", "ABCDEFGHIJKLMNOPQRS"},  // 25 letters, 19 kept
      {"ABCDEFGHIJKLMNOPQRS\n", "ABCDEFGHIJKLMNOPQRS"},
      {"'quoted words'\n", "QUOTED WORDS"},
      {"\n", ""},
  };
  for (const auto& c : cases) {
    editor::SetCommandLine(c.line);
    EXPECT_EQ(editor::NextKeyword(), c.keyword) << c.line;
  }
}

// Checks form only: at most one sign, then digits. A lone sign passes and so does a number too
// large for any integer type, so a true result does not mean that get_integer will accept the
// word.
TEST(EditorReader, IsInteger) {
  struct Case {
    const char* text;
    bool integer;
  } cases[] = {
      {"0", true},   {"12", true},  {"-7", true},   {"+7", true},  {"+", true},
      {"-", true},   {"", false},   {"1x", false},  {"x1", false}, {"--1", false},
      {"1-", false}, {" 1", false}, {"1.5", false}, {"+-", false}, {"99999999999999999999", true},
  };
  for (const auto& c : cases) EXPECT_EQ(editor::IsInteger(c.text), c.integer) << c.text;
}

// A lone sign is refused here although IsInteger accepts it. Range is judged by value, not by
// length, so leading zeros do no harm. 4294967296 is 2 to the power 32, which would become 0 if it
// were cut to 32 bits, and the 23-digit number would overflow 64 bits as well.
TEST(EditorReader, GetIntegerValuesAndLimits) {
  struct Case {
    std::string line;
    int32_t value;
    std::string failure;  // empty when the value is read
  } cases[] = {
      {"12", 12, ""},
      {"-7", -7, ""},
      {"+", 0, "Integer value expected but got \"+\""},  // a value left out, not 0
      {"-", 0, "Integer value expected but got \"-\""},
      {"'42'", 42, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", INT32_MIN, ""},
      {"+0002147483647", 2147483647, ""},
      {"1x", 0, "Invalid symbol x in integer value"},
      {"x1", 0, "Invalid symbol x in integer value"},
      {"+x", 0, "Invalid symbol x in integer value"},
      {"", 0, "Integer value expected"},
      {"2147483648", 0, "Integer value 2147483648 is out of range (-2147483648 to 2147483647)"},
      {"-2147483649", 0, "Integer value -2147483649 is out of range (-2147483648 to 2147483647)"},
      {"4294967296", 0, "Integer value 4294967296 is out of range (-2147483648 to 2147483647)"},
      {"99999999999999999999999", 0,
       "Integer value 99999999999999999999999 is out of range (-2147483648 to 2147483647)"},
  };
  for (const auto& c : cases) {
    // Each case sets a fresh line, so nothing left unread by a refused value reaches the next one.
    editor::SetCommandLine(c.line + "\n");
    if (c.failure.empty()) {
      EXPECT_EQ(editor::get_integer(), c.value) << c.line;
    } else {
      EXPECT_EQ(Failure([] { editor::get_integer(); }), c.failure) << c.line;
    }
  }
}

// Whole words in any case are accepted, but no longer forms such as "yess". A missing value is
// refused too, with nothing after the final blank of the message.
TEST(EditorReader, GetBoolean) {
  struct Case {
    const char* line;
    int value;  // 1 true, 0 false, -1 refused
  } cases[] = {
      {"yes", 1}, {"Off", 0}, {"y", 1}, {"1", 1},  {"TRUE", 1}, {"on", 1},    {"false", 0},
      {"No", 0},  {"n", 0},   {"0", 0}, {"2", -1}, {"", -1},    {"yess", -1},
  };
  for (const auto& c : cases) {
    editor::SetCommandLine(std::string(c.line) + "\n");
    if (c.value < 0) {
      std::string upper = c.line;
      // The message quotes the word in upper case, so "yess" is expected as YESS. The cast is
      // needed because toupper is undefined for negative char values.
      for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(Failure([] { editor::get_boolean(); }), "Unrecognized boolean value string " + upper) << c.line;
    } else {
      EXPECT_EQ(editor::get_boolean(), c.value == 1) << c.line;
    }
  }
}

// The split is at the first dot, so A.B.C gives schema A and name B.C. Without a dot the caller's
// schema is left alone, while a leading dot sets it to empty. Each part may hold 100 characters.
TEST(EditorReader, SplitQualifiedName) {
  const std::string s100(100, 's');
  const std::string s101(101, 's');
  struct Case {
    std::string text;
    std::string schema;  // the schema output, which starts as "KEEP"
    std::string name;
    std::string failure;
  } cases[] = {
      {"S.T", "S", "T", ""},
      {"A.B.C", "A", "B.C", ""},
      {"T", "KEEP", "T", ""},
      {".T", "", "T", ""},
      {s100 + "." + s100, s100, s100, ""},
      {s101 + ".T", "KEEP", "", "Schema name is too long"},
      {s101, "KEEP", "", "Object name is too long"},
      {"S." + s101, "S", "", "Object name is too long"},
  };
  for (const auto& c : cases) {
    std::string schema = "KEEP";
    std::string name;
    std::string failure = Failure([&] { editor::SplitQualifiedName(c.text, &schema, &name); });
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "(none)") << c.text;
      EXPECT_EQ(name, c.name) << c.text;
    } else {
      EXPECT_EQ(failure, c.failure) << c.text;
    }
    // Checked after failures too: an over-long schema leaves KEEP in place, but an over-long name
    // is found only after the schema has been stored, so S remains.
    EXPECT_EQ(schema, c.schema) << c.text;
  }
}

// Zero stands for no current database, and any other value is returned as it is.
TEST(EditorReader, RequireCurrentDatabase) {
  editor::CurrentDatabase = 0;
  EXPECT_EQ(Failure([] { editor::RequireCurrentDatabase(); }), "No current database for the operation");
  editor::CurrentDatabase = 5;
  EXPECT_EQ(editor::RequireCurrentDatabase(), 5);
  // The variable is global, so it is put back to none for tests that run later in the same
  // process.
  editor::CurrentDatabase = 0;
}

}  // namespace
