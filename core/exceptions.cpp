/*
 * Copies message and constraint texts into shared strings, null becoming empty, so a thrown error
 * outlives the buffer it was formatted in.
 */
#include "core/exceptions.h"

#include <cstdarg>
#include <cstdio>

namespace repl {

ReplAutoException::ReplAutoException(const char* kind, const char* message)
    : ReplException(kind, ""), owned_(std::make_shared<const std::string>(message ? message : "")) {
  // The base is built before owned_, so its message pointer can only be set here.
  message_ = owned_->c_str();
}

FKViolation::FKViolation(const char* message, const char* constraint, bool unique)
    : ReplConflict(CONFLICT_FK_VIOLATION, message),
      constraint_(std::make_shared<const std::string>(constraint ? constraint : "")),
      unique_(unique) {}

void RaiseError(const char* kind, const char* format, ...) {
  char text[kMaxErrorMessage + 1];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // After a formatting error the kind is still thrown, with an empty message.
  if (n < 0) text[0] = '\0';
  throw ReplAutoException(kind, text);
}

}  // namespace repl
