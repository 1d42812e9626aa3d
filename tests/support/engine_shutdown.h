// The embedded engine keeps its worker threads until it is shut down. Programs that drive it through both of the
// client's interfaces include this header: stopping the engine before the process exits leaves the leak checker a
// quiet process to examine instead of threads that are still tearing themselves down.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/dynlib.h"

namespace testsupport {

class EngineShutdown : public ::testing::Environment {
 public:
  void TearDown() override {
    void* lib = dlopen(platform::LibraryName(platform::kFbClientLibrary).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return;
    using ShutdownFn = int (*)(unsigned int timeout, int reason);
    if (auto shutdown = reinterpret_cast<ShutdownFn>(dlsym(lib, "fb_shutdown")))
      shutdown(0, -3);  // fb_shutrsn_app_stopped
    dlclose(lib);
  }
};
inline ::testing::Environment* const kEngineShutdown = ::testing::AddGlobalTestEnvironment(new EngineShutdown);

}  // namespace testsupport
