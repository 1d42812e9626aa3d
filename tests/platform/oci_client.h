// Test access to the stand-in Oracle client: loads the built libclntsh.so by path with dlopen, as the binding
// does at run time, and resolves every entry through the shared ABI header's function-pointer types. One
// environment and error handle per fixture; freed at the end of each test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// A stand-in server folder with a first user SCOTT/tiger, and the connection steps the Oracle driver takes:
// attach the server, a service context, a session with user name and password, begin the session.
class OciServerTest : public OciTest {
 protected:
  struct Connection {
    OCISvcCtx* svc = nullptr;
    OCIServer* srv = nullptr;
    OCISession* ses = nullptr;
  };
  void SetUp() override {
    OciTest::SetUp();
    first_user_ = std::make_unique<testsupport::ScopedEnv>("YORVMIRROR_OCI_FIRST_USER", "SCOTT/tiger");
  }
  void TearDown() override {
    for (Connection& c : open_) Disconnect(c);
    open_.clear();
    OciTest::TearDown();
  }
  std::string Folder() const { return dir_.Path(); }

  sword Connect(Connection* c, const std::string& user, const std::string& password, std::string folder = "") {
    if (folder.empty()) folder = Folder();
    EXPECT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&c->srv), OCI_HTYPE_SERVER, 0, nullptr), OCI_SUCCESS);
    sword rc = L().OCIServerAttach(c->srv, err_, reinterpret_cast<const OraText*>(folder.c_str()),
                                   static_cast<sb4>(folder.size()), OCI_DEFAULT);
    if (rc == OCI_SUCCESS) {
      EXPECT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&c->svc), OCI_HTYPE_SVCCTX, 0, nullptr), OCI_SUCCESS);
      EXPECT_EQ(L().OCIAttrSet(c->svc, OCI_HTYPE_SVCCTX, c->srv, 0, OCI_ATTR_SERVER, err_), OCI_SUCCESS);
      EXPECT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&c->ses), OCI_HTYPE_SESSION, 0, nullptr),
                OCI_SUCCESS);
      L().OCIAttrSet(c->ses, OCI_HTYPE_SESSION, const_cast<char*>(user.c_str()), static_cast<ub4>(user.size()),
                     OCI_ATTR_USERNAME, err_);
      L().OCIAttrSet(c->ses, OCI_HTYPE_SESSION, const_cast<char*>(password.c_str()), static_cast<ub4>(password.size()),
                     OCI_ATTR_PASSWORD, err_);
      rc = L().OCISessionBegin(c->svc, err_, c->ses, OCI_CRED_RDBMS, OCI_DEFAULT);
      if (rc == OCI_SUCCESS) {
        EXPECT_EQ(L().OCIAttrSet(c->svc, OCI_HTYPE_SVCCTX, c->ses, 0, OCI_ATTR_SESSION, err_), OCI_SUCCESS);
      }
    }
    if (rc != OCI_SUCCESS) {
      std::string e = LastError();
      Disconnect(*c);
      Fail(e);
    } else {
      open_.push_back(*c);
    }
    return rc;
  }
  // The connection as the fixture's first user; fails the test when it cannot connect.
  Connection Scott() {
    Connection c;
    EXPECT_EQ(Connect(&c, "SCOTT", "tiger"), OCI_SUCCESS) << LastError();
    return c;
  }
  void Disconnect(Connection& c) {
    if (c.ses != nullptr) {
      L().OCISessionEnd(c.svc, err_, c.ses, OCI_DEFAULT);
      L().OCIHandleFree(c.ses, OCI_HTYPE_SESSION);
    }
    if (c.srv != nullptr) {
      L().OCIServerDetach(c.srv, err_, OCI_DEFAULT);
      L().OCIHandleFree(c.srv, OCI_HTYPE_SERVER);
    }
    if (c.svc != nullptr) L().OCIHandleFree(c.svc, OCI_HTYPE_SVCCTX);
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (it->svc == c.svc && it->ses == c.ses) {
        open_.erase(it);
        break;
      }
    c = Connection();
  }
  // Keeps the error text of a failed connect for LastError(), which Disconnect's calls would overwrite.
  void Fail(const std::string& e) { failed_connect_ = e; }
  std::string ConnectError() const { return failed_connect_; }

  OCIStmt* Prepare(const std::string& sql) {
    OCIStmt* st = nullptr;
    EXPECT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&st), OCI_HTYPE_STMT, 0, nullptr), OCI_SUCCESS);
    EXPECT_EQ(L().OCIStmtPrepare(st, err_, reinterpret_cast<const OraText*>(sql.c_str()), static_cast<ub4>(sql.size()),
                                 OCI_NTV_SYNTAX, OCI_DEFAULT),
              OCI_SUCCESS);
    return st;
  }
  void Free(OCIStmt* st) { L().OCIHandleFree(st, OCI_HTYPE_STMT); }

  // Runs one statement without binds; the OCI code.
  sword Exec(const Connection& c, const std::string& sql, ub4 mode = OCI_DEFAULT) {
    OCIStmt* st = Prepare(sql);
    sword rc = L().OCIStmtExecute(c.svc, st, err_, 1, 0, nullptr, nullptr, mode);
    if (rc != OCI_SUCCESS) error_ = LastError();
    Free(st);
    return rc;
  }
  // Runs it and expects success.
  void Run(const Connection& c, const std::string& sql) {
    ASSERT_EQ(Exec(c, sql), OCI_SUCCESS) << sql << ": " << error_;
  }
  std::string Error() const { return error_; }

  // Every row of a query, each column as text through a NUL-terminated define ("<NULL>" for NULL).
  std::vector<std::vector<std::string>> Rows(const Connection& c, const std::string& sql, int columns) {
    std::vector<std::vector<std::string>> rows;
    OCIStmt* st = Prepare(sql);
    std::vector<std::vector<char>> bufs(columns, std::vector<char>(4001));
    std::vector<sb2> ind(columns);
    for (int i = 0; i < columns; ++i) {
      OCIDefine* d = nullptr;
      EXPECT_EQ(L().OCIDefineByPos(st, &d, err_, i + 1, bufs[i].data(), 4001, SQLT_STR, &ind[i], nullptr, nullptr,
                                   OCI_DEFAULT),
                OCI_SUCCESS);
    }
    sword rc = L().OCIStmtExecute(c.svc, st, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    EXPECT_EQ(rc, OCI_SUCCESS) << sql << ": " << LastError();
    while (rc == OCI_SUCCESS && (rc = L().OCIStmtFetch2(st, err_, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT)) == OCI_SUCCESS) {
      std::vector<std::string> row;
      for (int i = 0; i < columns; ++i) row.push_back(ind[i] == -1 ? "<NULL>" : std::string(bufs[i].data()));
      rows.push_back(row);
    }
    EXPECT_EQ(rc, OCI_NO_DATA) << sql << ": " << LastError();
    Free(st);
    return rows;
  }
  std::string Value(const Connection& c, const std::string& sql) {
    auto rows = Rows(c, sql, 1);
    return rows.empty() ? "<no row>" : rows[0][0];
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ScopedEnv> first_user_;
  std::vector<Connection> open_;
  std::string failed_connect_;
  std::string error_;
};

}  // namespace ocitest
