// Small helpers that the records and the database registrations share on top of the command reader: the number
// of an integer word, case-blind comparison, length limits and the open store.
//
// Failures: ReplException without a call-site tag, as every editor command failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace editor {

class TConfiguration;

// The call-site tag of the editor's own command failures: none.
inline constexpr const char* kNoTag = "";

// Throws ReplException(kNoTag, message); the message must be a static text.
[[noreturn]] void Fail(const char* message);

// Whether the word is an optional sign followed only by digits (a lone sign counts, as the value 0).
bool IsIntegerWord(const char* word);
// The value of a word IsIntegerWord accepts; a lone sign and a value outside the 32-bit range are refused.
int32_t IntegerWord(const char* word);

// Comparison without regard to case (ASCII letters).
bool EqualsNoCase(const char* a, const char* b);
inline bool EqualsNoCase(const std::string& a, const char* b) { return EqualsNoCase(a.c_str(), b); }

// Refuses a value longer than its limit with the message, never cuts it.
void CheckLength(const std::string& value, size_t limit, const char* message);
// Reads the next word of the command, refusing it when it is longer than the limit.
std::string NextValue(size_t limit, const char* message);

// The open configuration store; "No configuration is opened" without one.
TConfiguration& Store();

}  // namespace editor
