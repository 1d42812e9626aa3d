// Test access to the stand-in Oracle client: loads the built libclntsh.so by path with dlopen, as the binding
// does at run time, and resolves every entry through the shared ABI header's function-pointer types. One
// environment and error handle per fixture; freed at the end of each test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/oci/oci_abi.h"
#include "tests/support/support.h"

namespace ocitest {

struct Client {
#define YORV_OCI_FIELD(name) name##Fn name = nullptr;
  YORV_OCI_ENTRIES(YORV_OCI_FIELD)
#undef YORV_OCI_FIELD
  void* lib = nullptr;
  int resolved = 0;
};

// Loaded once per test program; never unloaded (handles of one test must not outlive the code).
inline Client& Lib() {
  static Client* c = [] {
    auto* cl = new Client();
    std::string path = testsupport::BinaryPath("platform/oci/libclntsh.so");
    cl->lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (cl->lib == nullptr) return cl;
#define YORV_OCI_RESOLVE(name)                                  \
  cl->name = reinterpret_cast<name##Fn>(dlsym(cl->lib, #name)); \
  if (cl->name != nullptr) ++cl->resolved;
    YORV_OCI_ENTRIES(YORV_OCI_RESOLVE)
#undef YORV_OCI_RESOLVE
    return cl;
  }();
  return *c;
}

class OciTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Lib().lib, nullptr) << dlerror();
    ASSERT_EQ(Lib().resolved, YORV_OCI_ENTRY_COUNT);
    ASSERT_EQ(L().OCIEnvNlsCreate(&env_, OCI_OBJECT | OCI_EVENTS, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                  YORV_OCI_CSID_AL32UTF8, YORV_OCI_CSID_AL32UTF8),
              OCI_SUCCESS);
    ASSERT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&err_), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  }
  void TearDown() override {
    if (err_ != nullptr) L().OCIHandleFree(err_, OCI_HTYPE_ERROR);
    if (env_ != nullptr) L().OCIHandleFree(env_, OCI_HTYPE_ENV);
  }
  static Client& L() { return Lib(); }

  // The first error record of the error handle, trailing white space stripped.
  std::string LastError(sb4* code = nullptr) {
    OraText buf[512];
    sb4 c = 0;
    if (L().OCIErrorGet(err_, 1, nullptr, &c, buf, sizeof buf, OCI_HTYPE_ERROR) != OCI_SUCCESS) return "";
    if (code != nullptr) *code = c;
    std::string s(reinterpret_cast<char*>(buf));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }

  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
};

}  // namespace ocitest
