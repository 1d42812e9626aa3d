/*
 * Runs DynLib against real system libraries, covering a failed load, symbol lookups that succeed
 * or fail, a move and a close. The DynLib tests reuse one error string for successive calls, so a
 * text check belongs right after the call that failed. The last test checks which name LibraryName
 * picks when an environment variable is unset, empty or set.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/support.h"

namespace {

using platform::DynLib;

TEST(DynLib, MissingLibraryFailsWithTheLoadersText) {
  DynLib lib;
  std::string error;
  EXPECT_FALSE(lib.Load("libyorv_no_such_library.so.9", &error));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_NE(error.find("libyorv_no_such_library.so.9"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_EQ(lib.Symbol("anything", &error), nullptr);
  EXPECT_NE(error.find("no library loaded"), std::string::npos) << error;
}

TEST(DynLib, LoadsSystemLibrariesAndResolvesSymbols) {
  DynLib m;
  std::string error;
  ASSERT_TRUE(m.Load("libm.so.6", &error)) << error;
  // The pointer type is the caller's promise: a dynamic symbol carries no signature, so a wrong
  // type here would compile and misbehave at the call.
  auto cosine = m.Function<double (*)(double)>("cos", &error);
  ASSERT_NE(cosine, nullptr) << error;
  EXPECT_EQ(cosine(0.0), 1.0);

  DynLib c;
  ASSERT_TRUE(c.Load("libc.so.6", &error)) << error;
  auto length = c.Function<size_t (*)(const char*)>("strlen", &error);
  ASSERT_NE(length, nullptr) << error;
  EXPECT_EQ(length("kandrel"), 7u);

  EXPECT_EQ(c.Symbol("yorv_no_such_symbol", &error), nullptr);
  EXPECT_NE(error.find("yorv_no_such_symbol"), std::string::npos) << error;

  DynLib moved = std::move(c);  // ownership moves; the old owner holds nothing
  EXPECT_FALSE(c.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
  EXPECT_EQ(moved.Name(), "libc.so.6");
  moved.Close();
  EXPECT_FALSE(moved.IsLoaded());
}

TEST(LibraryName, VariableOverridesTheDefault) {
  struct Case {
    platform::LibrarySpec spec;
    const char* name;
  };
  for (const Case& c :
       {Case{platform::kOciLibrary, "libclntsh.so"}, Case{platform::kFbClientLibrary, "libfbclient.so.2"},
        Case{platform::kOdbcLibrary, "libodbc.so.2"}, Case{platform::kIbClientLibrary, "libibclient.so"},
        Case{platform::kRasApiLibrary, "librasapi32.so"}}) {
    {
      // The inner blocks end one override before the next touches the same variable.
      testsupport::ScopedEnv unset(c.spec.env_var, std::nullopt);
      EXPECT_EQ(platform::LibraryName(c.spec), c.name);
    }
    {
      // An empty variable counts as unset. This call also covers the form that takes the two names
      // separately.
      testsupport::ScopedEnv empty(c.spec.env_var, std::string(""));
      EXPECT_EQ(platform::LibraryName(c.spec.env_var, c.spec.default_name), c.name);
    }
    testsupport::ScopedEnv set(c.spec.env_var, std::string("/opt/stand-in/lib.so"));
    EXPECT_EQ(platform::LibraryName(c.spec), "/opt/stand-in/lib.so");
  }
}

}  // namespace
