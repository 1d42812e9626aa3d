// The EXTRACT line writer: how words are quoted and lines continued, and that the command reader reads every
// written word back as it was.
#include <gtest/gtest.h>

#include <string>

#include "tests/editor/record_commands.h"

namespace editor::test {
namespace {

struct QuoteCase {
  std::string word;
  std::string written;  // the line ExtractToken makes of the word alone; empty: refused
};

class ExtractQuoteTest : public RecordTest, public testing::WithParamInterface<QuoteCase> {};

TEST_P(ExtractQuoteTest, WritesAWordTheReaderReadsBack) {
  const QuoteCase& c = GetParam();
  if (c.written.empty()) {
    EXPECT_EQ(Failure([&] { Extracted([&] { ExtractToken(c.word); }); }),
              "Unable to choose quote char for token \"" + c.word + "\"");
    return;
  }
  std::string line = Extracted([&] { ExtractToken(c.word); });
  EXPECT_EQ(line, c.written + "\n");

  // Read back as a value in the middle of a command, between two other words.
  std::string command = Extracted([&] {
    ExtractToken("ADD");
    ExtractToken("SCHEMA");
    ExtractToken("S1");
    ExtractToken("COMMENT");
    ExtractToken(c.word);
    ExtractToken("ORDER");
    ExtractInteger(4);
  });
  SchemaInfo schema = AddSchema(command);
  EXPECT_EQ(schema.Comment, c.word) << command;
  EXPECT_EQ(schema.Order, 4) << command;
}

INSTANTIATE_TEST_SUITE_P(
    Words, ExtractQuoteTest,
    testing::Values(QuoteCase{"plain", "plain"}, QuoteCase{"", "''"}, QuoteCase{"two words", "'two words'"},
                    QuoteCase{"it's here", "\"it's here\""}, QuoteCase{"it's \"so\"", "[it's \"so\"]"},
                    QuoteCase{"[x]", "'[x]'"}, QuoteCase{"a]b", "a]b"}, QuoteCase{"]", "]"},
                    QuoteCase{"tab\there", "'tab\there'"}, QuoteCase{"C:\\in", "C:\\in"},
                    // A lone backslash would be read as a continuation: quoted, it is a word.
                    QuoteCase{"\\", "'\\'"},
                    // An apostrophe, a double quote and a ']': brackets would end at the ']', so the word is
                    // written bare, as the reader takes a word that does not begin with a quote.
                    QuoteCase{"a'b\"c]d", "a'b\"c]d"}, QuoteCase{"x'y\"[z", "x'y\"[z"},
                    // ... which it cannot be when it holds a blank or begins with a quote character.
                    QuoteCase{"a'b \"c]d", ""}, QuoteCase{"'a\"b]", ""}, QuoteCase{"'a\"b[ c", ""}));

TEST_F(RecordTest, LinesWrapBeforeColumn78) {
  // 70 characters on the line; a word of 7 reaches column 77: no wrap. One of 8 reaches 78: the line goes on.
  std::string start(70, 'a');
  EXPECT_EQ(Extracted([&] {
              ExtractToken(start);
              ExtractToken("bbbbbbb");
            }),
            start + " bbbbbbb\n");
  EXPECT_EQ(Extracted([&] {
              ExtractToken(start);
              ExtractToken("bbbbbbbb");
            }),
            start + " \\\n  bbbbbbbb\n");
  // A word of 78 or 79 characters on an empty line: a line of the continuation mark alone, then the word.
  EXPECT_EQ(Extracted([] { ExtractToken(std::string(78, 'w')); }), " \\\n  " + std::string(78, 'w') + "\n");
  EXPECT_EQ(Extracted([] { ExtractToken(std::string(79, 'w')); }), " \\\n  " + std::string(79, 'w') + "\n");
  // A word of 80 characters or more is never wrapped.
  EXPECT_EQ(Extracted([&] {
              ExtractToken("X");
              ExtractToken(std::string(80, 'w'));
            }),
            "X " + std::string(80, 'w') + "\n");
  // An integer never wraps.
  EXPECT_EQ(Extracted([&] {
              ExtractToken(start);
              ExtractInteger(123456789);
            }),
            start + " 123456789\n");
  // A line that is empty is not written by the flush; EndLine writes it.
  EXPECT_EQ(Extracted([] { ExtractFlushLine(); }), "");
  EXPECT_EQ(Extracted([] { ExtractEndLine(); }), "\n");
}

TEST_F(RecordTest, AWordThatDoesNotFitTheLineIsRefused) {
  // The 2,048-byte line holds a word with two quote characters, the continuation mark, the line break and the
  // terminator.
  std::string word(2043, 'w');
  EXPECT_EQ(Failure([&] { Extracted([&] { ExtractToken(word); }); }), "Too long token, buffer overflow");
  EXPECT_EQ(ExtractLine(), "");
  std::string fits(2042, 'w');
  EXPECT_EQ(Extracted([&] { ExtractToken(fits); }), fits + "\n");
}

// A command continued over many lines reads back whole, its quoted words included.
TEST_F(RecordTest, ContinuedCommandsReadBack) {
  TargetInfo target;
  target.Schema = 1;
  target.Database = 2;
  target.UserName = "replicator";
  target.Password = "it's \"secret\"";
  target.UserRole = "a]b'c\"d";
  target.Condition = "NAME = 'x y' AND " + std::string(200, 'c');
  target.CommitCount = 1000;
  target.UseDefaultLogging = false;
  target.WindowLogLevel = 5;
  target.FileLogLevel = 6;
  target.LogFileName = "/var/log/with blank/" + std::string(100, 'l') + ".log";
  target.Order = 12;
  std::string text = Extracted([&] { target.Extract(); });
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 2) << text;
  CurrentSchema = 1;
  CurrentDatabase = 9;
  EXPECT_EQ(AddTarget(text), target) << text;
}

}  // namespace
}  // namespace editor::test
