#include "tests/support/ora_server.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/exceptions.h"
#include "tests/support/support.h"

namespace testsupport {

using namespace repl;

bool OraServer::BindClient() {
  static const bool loaded = [] {
    setenv("YORVMIRROR_OCI", BinaryPath("platform/oci/libclntsh.so").c_str(), 1);
    return OciLoaded();
  }();
  return loaded;
}

OraServer::OraServer(const std::string& folder, const std::string& user, const std::string& password)
    : folder_(folder), user_(user), password_(password) {
  for (char& c : user_) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  mkdir(folder_.c_str(), 0770);
  BindClient();
  ScopedEnv first("YORVMIRROR_OCI_FIRST_USER", user_ + "/" + password_);
  Open();
}

OraServer::~OraServer() { Close(); }

void OraServer::Open() {
  const OraEnvironment& e = InitOraEnvironment("");
  const auto& oci = Oci();
  void* h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(e.Env, &h, OCI_HTYPE_SERVER, 0, nullptr), e.Env, "OraServer-AS");
  srv_ = static_cast<OCIServer*>(h);
  CheckOraStatus(oci.OCIServerAttach(srv_, e.Error, reinterpret_cast<const OraText*>(folder_.c_str()),
                                     static_cast<sb4>(folder_.size()), OCI_DEFAULT),
                 e.Error, "OraServer-SA");
  h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(e.Env, &h, OCI_HTYPE_SVCCTX, 0, nullptr), e.Env, "OraServer-AC");
  svc_ = static_cast<OCISvcCtx*>(h);
  oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, e.Error);
  h = nullptr;
  CheckOraEnvStatus(oci.OCIHandleAlloc(e.Env, &h, OCI_HTYPE_SESSION, 0, nullptr), e.Env, "OraServer-AU");
  ses_ = static_cast<OCISession*>(h);
  oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(user_.c_str()), static_cast<ub4>(user_.size()),
                 OCI_ATTR_USERNAME, e.Error);
  oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(password_.c_str()), static_cast<ub4>(password_.size()),
                 OCI_ATTR_PASSWORD, e.Error);
  CheckOraStatus(oci.OCISessionBegin(svc_, e.Error, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), e.Error, "OraServer-SB");
  oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, e.Error);
}

void OraServer::Close() {
  const OraEnvironment& e = InitOraEnvironment("");
  const auto& oci = Oci();
  if (ses_ && svc_) oci.OCISessionEnd(svc_, e.Error, ses_, OCI_DEFAULT);
  if (srv_) oci.OCIServerDetach(srv_, e.Error, OCI_DEFAULT);
  if (ses_) oci.OCIHandleFree(ses_, OCI_HTYPE_SESSION);
  if (svc_) oci.OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
  if (srv_) oci.OCIHandleFree(srv_, OCI_HTYPE_SERVER);
  ses_ = nullptr, svc_ = nullptr, srv_ = nullptr;
}

void OraServer::Execute(const std::string& sql) {
  const OraEnvironment& e = InitOraEnvironment("");
  if (!OraPing(e.Error, svc_)) {
    Close();
    Open();
  }
  ExecuteSQL(e.Env, e.Error, svc_, sql, true);
}

std::vector<OraServer::Row> OraServer::Query(const std::string& sql, const std::string& schema) {
  const std::string path = folder_ + "/" + (schema.empty() ? user_ : schema) + ".sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error(path + ": " + error);
  }
  sqlite3_busy_timeout(db, 30000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(sql + ": " + error);
  }
  std::vector<Row> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (sqlite3_column_type(st, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else if (sqlite3_column_type(st, i) == SQLITE_BLOB) {
        const void* b = sqlite3_column_blob(st, i);
        row.emplace_back(std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(st, i))));
      } else {
        const unsigned char* t = sqlite3_column_text(st, i);
        row.emplace_back(std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i))));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::string OraServer::QueryText(const std::string& sql, const std::string& schema) {
  auto rows = Query(sql, schema);
  return rows.empty() || rows[0].empty() || !rows[0][0] ? "" : *rows[0][0];
}

void OraServer::SwitchOff() {
  FILE* f = fopen((folder_ + "/server.down").c_str(), "w");
  if (f) fclose(f);
}

void OraServer::SwitchOn() { remove((folder_ + "/server.down").c_str()); }

}  // namespace testsupport
