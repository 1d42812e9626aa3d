// The command reader: every command takes its words from the current line through these functions.
//
// A command is one line of standard input; a line whose word is a lone unquoted backslash continues on the next
// line, and all the lines a command continues over are that command's, whether it reads them or not. Words are separated by white space; a word may be quoted with apostrophes, double quotes or brackets
// [ ], and a missing closing quote takes the rest of the line. The words are returned as copies, so they stay
// valid when a continuation line replaces the line buffer.
//
// Failures are thrown: ReplException for a wrong word or an over-long line (the read-eval loop reports it), and
// EndOfInput when standard input ends, which only the program's main loop catches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace editor {

// The line buffer holds a line of at most 4,096 characters with its end-of-line character and a terminator.
constexpr size_t kLineBufferSize = 4098;
constexpr size_t kMaxLineCharacters = 4096;
// NextKeyword keeps at most this many characters.
constexpr size_t kKeywordLength = 19;
// Longest schema and object parts of a qualified name.
constexpr size_t kMaxQualifiedPart = 100;

// Standard input ended (also in the middle of a continued command). Not a ReplException: no command handler
// catches it; main rolls back, closes the store and ends with the status EXIT would give (0 at a terminal).
// in_continuation is set when the end came where a continued command's next line was due: that command was cut.
struct EndOfInput {
  bool in_continuation = false;
};

// Reads the next line into the line buffer and puts the cursor at its start; echoes it when EchoFlag is set. A
// line longer than the buffer, or one holding a NUL character, is read to its end and refused (ReplException):
// no part of it is run. Throws EndOfInput at the end of input.
void ReadCommandLine();
// Drops what the command left unread: the rest of the line and every line the command continues over, read and
// echoed as the command would have read them (also after a refused line that continues). So no line of a
// failed or early-ending command runs as a command of its own. A refused line among them is reported as
// ReadCommandLine reports it; calling again goes on with the lines after it.
void SkipRestOfCommand();

// The next word of the command, quotes removed; empty at the end of the command (also for "" '' []). A lone
// unquoted backslash reads the next line (writing "=>" first when PromptFlag is set) and goes on there.
std::string NextToken();
// The next word upper-cased and cut to 19 characters; empty at the end of the command.
std::string NextKeyword();
// True when the text is an optional sign followed only by decimal digits (a lone sign counts).
bool IsInteger(const std::string& text);
// Reads the next word as a signed 32-bit integer; refuses other symbols, a sign without digits and values outside
// the 32-bit range.
int32_t get_integer();
// Reads the next word as a boolean: TRUE YES Y 1 ON, FALSE NO N 0 OFF, in any case.
bool get_boolean();
// Splits schema.name at the first point. Without a point the schema is left as it is and the whole text is the
// name. Each part is at most 100 characters ("Schema name is too long", "Object name is too long").
void SplitQualifiedName(const std::string& text, std::string* schema, std::string* name);
// Writes one formatted line (a newline added) to standard output; the level is not looked at.
void ConsoleMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// CurrentDatabase, or ReplException "No current database for the operation" when it is 0.
int32_t RequireCurrentDatabase();

// The current line as read, for the command loop's own use (tests of the reader set it directly).
void SetCommandLine(const std::string& line);

}  // namespace editor
