// A session of its own on a stand-in Oracle server folder, through the same client binding the store uses: the
// view another editor or the server has of what a store wrote. Execute commits each statement; Value reads the
// first column of the first row as text ("<null>" for NULL, "<no row>" when there is none; RAW columns come as
// hexadecimal, as Oracle converts them). Failures throw the binding's exceptions.
//
// UseOracleStandIn points the binding at the built stand-in client and names the first user of new folders; it
// must run before anything binds the client.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/oci_binding.h"
#include "tests/support/support.h"

namespace oratest {

inline constexpr const char* kUser = "REPL";
inline constexpr const char* kPassword = "secret";

inline void UseOracleStandIn() {
  setenv("YORVMIRROR_OCI", testsupport::BinaryPath("platform/oci/libclntsh.so").c_str(), 1);
  setenv("YORVMIRROR_OCI_FIRST_USER", "REPL/secret", 1);
}

class OraSession {
 public:
  explicit OraSession(const std::string& folder, const std::string& user = kUser,
                      const std::string& password = kPassword) {
    const repl::OraEnvironment& environment = repl::InitOraEnvironment("");
    env_ = environment.Env;
    err_ = environment.Error;
    const repl::OciEntries& oci = repl::Oci();
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, reinterpret_cast<void**>(&srv_), OCI_HTYPE_SERVER, 0, nullptr),
                            env_, "test-srv");
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, reinterpret_cast<void**>(&svc_), OCI_HTYPE_SVCCTX, 0, nullptr),
                            env_, "test-svc");
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, reinterpret_cast<void**>(&ses_), OCI_HTYPE_SESSION, 0, nullptr),
                            env_, "test-ses");
    repl::CheckOraStatus(oci.OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(folder.c_str()),
                                             static_cast<sb4>(folder.size()), OCI_DEFAULT),
                         err_, "test-attach");
    attached_ = true;
    oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_);
    oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(user.c_str()), static_cast<ub4>(user.size()),
                   OCI_ATTR_USERNAME, err_);
    oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(password.c_str()), static_cast<ub4>(password.size()),
                   OCI_ATTR_PASSWORD, err_);
    repl::CheckOraStatus(oci.OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), err_, "test-logon");
    begun_ = true;
    oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_);
  }
  ~OraSession() {
    const repl::OciEntries& oci = repl::Oci();
    if (begun_) oci.OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT);
    if (attached_) oci.OCIServerDetach(srv_, err_, OCI_DEFAULT);
    if (ses_) oci.OCIHandleFree(ses_, OCI_HTYPE_SESSION);
    if (svc_) oci.OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
    if (srv_) oci.OCIHandleFree(srv_, OCI_HTYPE_SERVER);
  }
  OraSession(const OraSession&) = delete;
  OraSession& operator=(const OraSession&) = delete;

  void Execute(const std::string& sql) { repl::ExecuteSQL(env_, err_, svc_, sql, true); }

  std::string Value(const std::string& sql) {
    const repl::OciEntries& oci = repl::Oci();
    OCIStmt* stmt = nullptr;
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 0, nullptr),
                            env_, "test-stmt");
    std::string value = "<no row>";
    try {
      repl::CheckOraStatus(oci.OCIStmtPrepare(stmt, err_, reinterpret_cast<const OraText*>(sql.c_str()),
                                              static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT),
                           err_, "test-prepare");
      static char buffer[200000];
      sb2 indicator = 0;
      OCIDefine* define = nullptr;
      repl::CheckOraStatus(oci.OCIDefineByPos(stmt, &define, err_, 1, buffer, sizeof buffer, SQLT_STR, &indicator,
                                              nullptr, nullptr, OCI_DEFAULT),
                           err_, "test-define");
      const sword result = repl::CheckOraStatus(
          oci.OCIStmtExecute(svc_, stmt, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT), err_, "test-execute");
      if (result != OCI_NO_DATA) value = indicator < 0 ? "<null>" : std::string(buffer);
    } catch (...) {
      oci.OCIHandleFree(stmt, OCI_HTYPE_STMT);
      throw;
    }
    oci.OCIHandleFree(stmt, OCI_HTYPE_STMT);
    return value;
  }

  OCISvcCtx* Service() const { return svc_; }

 private:
  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCISession* ses_ = nullptr;
  bool attached_ = false;
  bool begun_ = false;
};

// Bytes as Oracle shows a RAW value: two upper-case hexadecimal digits each.
inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

}  // namespace oratest
