// The line writer of EXTRACT: every word of the script that recreates a configuration goes through ExtractToken or
// ExtractInteger into one line buffer, which ExtractEndLine writes to ExtractOutput. The script is read back by the
// editor's own command reader, so a word is quoted the way that reader takes it apart, and a line is continued
// with " \" (a lone backslash, the reader's continuation mark) before it reaches column 78.
//
// Quoting: a word that is empty or holds white space, an apostrophe, a double quote or '[' is written between
// apostrophes; when it holds an apostrophe, between double quotes; when it holds both, between '[' and ']'. The
// reader ends a bracketed word at the first ']', so a word holding an apostrophe, a double quote and a ']' (or a
// '[') is written bare when the reader takes it whole that way (no white space, no quote character first), and
// refused otherwise. A word that is exactly one backslash is quoted, so that it is not read as a continuation.
//
// State: one line buffer per process (the editor is single-threaded). After a failure the caller empties the
// line with ExtractDiscardLine before it writes again.
//
// Failures: ReplException without a tag: "Too long token, buffer overflow" when a word does not fit in the
// 2,048-byte line, "Unable to choose quote char for token \"%s\"" for a word no form reads back, and "Unable to
// write the extracted script" when the output refuses a line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace editor {

// Size of the line buffer, its terminator included.
inline constexpr size_t kExtractLineSize = 2048;
// A word that would reach this column starts a continuation line.
inline constexpr size_t kExtractWrapColumn = 78;

// Where ExtractEndLine writes the lines: the file EXTRACT opened, or standard output when null.
extern FILE* ExtractOutput;

// Appends one word, with a blank before it unless the line is empty, quoting and wrapping it.
void ExtractToken(const char* word);
inline void ExtractToken(const std::string& word) { ExtractToken(word.c_str()); }
// Appends a blank and the decimal value, without wrapping (an integer always follows a keyword).
void ExtractInteger(int32_t value);
// Appends a line break, writes the line to ExtractOutput and empties it.
void ExtractEndLine();
// ExtractEndLine when the line is not empty, else nothing.
void ExtractFlushLine();
// Empties the line without writing it (after a failure).
void ExtractDiscardLine();
// The line being built.
const std::string& ExtractLine();

}  // namespace editor
