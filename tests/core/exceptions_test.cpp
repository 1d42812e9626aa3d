/*
 * Checks how errors carry their kind and text from the throw to the handler. RaiseError formats a
 * message, cuts it and throws a ReplException, while conflicts and foreign-key violations derive
 * from that type, so a general handler catches them as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/exceptions.h"

using namespace repl;

namespace {

[[noreturn]] void ThrowFromTemporaryBuffer() {
  // The string is destroyed while the exception leaves this function, so the handler sees the text
  // intact only if the exception holds its own copy.
  std::string text(100, 'x');
  RaiseError("Temp", "%s", text.c_str());
}

}  // namespace

TEST(Exceptions, RaiseErrorCutsAt2047Characters) {
  std::string long_text(3000, 'a');
  try {
    RaiseError("Tag", "%s", long_text.c_str());
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "Tag");
    EXPECT_EQ(std::string(e.Message()), long_text.substr(0, 2047));
  }
}

TEST(Exceptions, MessageOutlivesItsBuffer) {
  try {
    ThrowFromTemporaryBuffer();
    FAIL();
  } catch (const ReplException& e) {
    EXPECT_EQ(std::string(e.Message()), std::string(100, 'x'));
  }
}

TEST(Exceptions, FKViolationIsCaughtAsReplException) {
  try {
    throw FKViolation("ORA-02291: integrity constraint (A.FK_X) violated", "A.FK_X");
  } catch (const ReplException& e) {
    EXPECT_STREQ(e.Kind(), "conflict");
    EXPECT_STREQ(e.Message(), "ORA-02291: integrity constraint (A.FK_X) violated");
  }
  try {
    throw FKViolation("msg", "FK_ORDERS");
  } catch (const FKViolation& e) {
    EXPECT_EQ(e.Code(), 7);
    EXPECT_STREQ(e.Constraint(), "FK_ORDERS");
  } catch (const ReplConflict&) {
    // Handlers are tried in order, so FKViolation must stand before its base ReplConflict;
    // reaching this one means the derived type was lost.
    FAIL() << "most derived first";
  }
}

TEST(Exceptions, DefaultAndConflictForms) {
  ReplException e;
  EXPECT_STREQ(e.Kind(), "Unknown");
  EXPECT_STREQ(e.Message(), "");
  ReplConflict c(CONFLICT_TARGET_PRIORITY, "Failed: Target database priority is too low");
  // The copy must keep code, kind and text, as exceptions may be copied when thrown.
  ReplConflict copy = c;
  EXPECT_EQ(copy.Code(), 2);
  EXPECT_STREQ(copy.Kind(), "conflict");
  EXPECT_STREQ(copy.Message(), "Failed: Target database priority is too low");
}
