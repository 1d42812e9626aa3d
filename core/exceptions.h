// Exceptions of the whole system, thrown by value and caught by const reference, most derived first:
// FKViolation, then ReplConflict, then ReplException.
//
// A ReplException carries a short static tag naming the failing call site (its "kind") and a message.
// ReplAutoException owns its message, so it may be formatted into a temporary buffer that is gone by the
// time the exception is caught. Copies share the owned text, which lives as long as the last copy.
// Thread-safety: an exception object belongs to the thread that throws and catches it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace repl {

class ReplException {
 public:
  ReplException() : kind_("Unknown"), message_("") {}
  // Neither text is owned: both must outlive the exception (static tags and messages).
  ReplException(const char* kind, const char* message)
      : kind_(kind ? kind : "Unknown"), message_(message ? message : "") {}

  const char* Kind() const { return kind_; }
  const char* Message() const { return message_; }

 protected:
  const char* kind_;
  const char* message_;
};

class ReplAutoException : public ReplException {
 public:
  // The message is copied; the kind must be a static tag.
  ReplAutoException(const char* kind, const char* message);
  ReplAutoException(const char* kind, const std::string& message) : ReplAutoException(kind, message.c_str()) {}

 private:
  std::shared_ptr<const std::string> owned_;
};

// Conflict codes carried by ReplConflict.
enum ConflictCode : int32_t {
  CONFLICT_UPDATE_NEWER = 1,     // update found no row; the insert retry met a newer row
  CONFLICT_TARGET_PRIORITY = 2,  // target priority wins
  CONFLICT_PROCEDURE = 3,        // a custom replication procedure reported a conflict
  CONFLICT_INSERT_NEWER = 4,     // insert found the row; the guarded update found it newer
  CONFLICT_FK_VIOLATION = 7,     // foreign-key violation (FKViolation)
  CONFLICT_FK_AS_CONFLICT = 8,   // foreign-key violation turned into a conflict by the table's behaviour
  // A key value the target cannot hold as the source's key: an empty text where the target holds it as NULL, or
  // a text the target's comparison cannot tell from another key's (trailing blanks under PAD SPACE).
  CONFLICT_KEY_NOT_HELD = 11,
};

// The row is well-formed but the target's data stops it: the row is parked, the pair goes on.
class ReplConflict : public ReplAutoException {
 public:
  ReplConflict(int32_t code, const char* message) : ReplAutoException("conflict", message), code_(code) {}
  ReplConflict(int32_t code, const std::string& message) : ReplConflict(code, message.c_str()) {}
  int32_t Code() const { return code_; }

 private:
  int32_t code_;
};

// A row the target's constraints refuse for now: a foreign key, or (`unique`) a unique constraint besides the row's
// key, whose value another row holds. Either waits as refused and then gets the table's foreign-key behaviour;
// the messages say which kind of constraint it was.
class FKViolation : public ReplConflict {
 public:
  FKViolation(const char* message, const char* constraint, bool unique = false);
  FKViolation(const std::string& message, const std::string& constraint, bool unique = false)
      : FKViolation(message.c_str(), constraint.c_str(), unique) {}
  const char* Constraint() const { return constraint_->c_str(); }
  bool Unique() const { return unique_; }
  // "Foreign key" or "Unique constraint", as a message starts the constraint's name.
  const char* KindText() const { return unique_ ? "Unique constraint" : "Foreign key"; }

 private:
  std::shared_ptr<const std::string> constraint_;
  bool unique_ = false;
};

// Longest message RaiseError keeps; a longer one is cut.
constexpr size_t kMaxErrorMessage = 2047;

// Formats with printf rules (cut to 2,047 characters) and throws ReplAutoException(kind, text).
[[noreturn]] void RaiseError(const char* kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace repl
