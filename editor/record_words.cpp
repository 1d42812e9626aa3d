/*
 * Checks and converts single command words, raising an error for a wrong one; Store gives access
 * to the configuration once RequireConfiguration has run.
 */
#include "editor/record_words.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "core/exceptions.h"
#include "editor/configuration.h"
#include "editor/reader.h"
#include "editor/state.h"

namespace editor {

void Fail(const char* message) { throw repl::ReplException(kNoTag, message); }

bool IsIntegerWord(const char* word) { return IsInteger(word); }

// The word must have passed IsIntegerWord before, since strtoll stops at the first non-digit and
// would take "12x" as 12.
int32_t IntegerWord(const char* word) {
  // A sign with no digits is a value left out, not 0 (HOURLY AT - would run at minute 0).
  if ((word[0] == '+' || word[0] == '-') && word[1] == '\0') {
    repl::RaiseError(kNoTag, "Integer value expected but got \"%s\"", word);
  }
  // strtoll does not clear errno, so an old ERANGE would refuse a good number.
  errno = 0;
  long long value = std::strtoll(word, nullptr, 10);
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    repl::RaiseError(kNoTag, "Integer value %s is out of range", word);
  }
  return static_cast<int32_t>(value);
}

bool EqualsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = std::toupper(static_cast<unsigned char>(*a));
    int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb) return false;
    // Equal and zero means both words ended together; "YES" and "YESNO" already differ at the
    // fourth character.
    if (ca == 0) return true;
  }
}

void CheckLength(const std::string& value, size_t limit, const char* message) {
  if (value.size() > limit) Fail(message);
}

std::string NextValue(size_t limit, const char* message) {
  std::string value = NextToken();
  CheckLength(value, limit, message);
  return value;
}

TConfiguration& Store() {
  RequireConfiguration();
  return *CurrentConfiguration;
}

}  // namespace editor
