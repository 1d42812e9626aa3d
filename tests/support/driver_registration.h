// The driver families of a test program, registered as a program's main registers them (core/creators.h). The
// test programs' main is GoogleTest's, so the registration runs as a global test environment: once, before the
// first test, and before any fixture installs a stand-in of its own. Including this header puts the Firebird
// family into the creator tables for the whole program, as the server has it; a test that needs a stand-in for
// kind 3 installs it with ScopedCreator, which puts the registered entry back afterwards.
#pragma once

#include <gtest/gtest.h>

#include "drivers/fib/fb_register.h"

namespace testsupport {

class FirebirdDriversEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { repl::RegisterFirebirdDrivers(); }
};

// Added once per program, whatever the number of files that include this header.
inline ::testing::Environment* const kFirebirdDriversEnvironment =
    ::testing::AddGlobalTestEnvironment(new FirebirdDriversEnvironment);

}  // namespace testsupport
