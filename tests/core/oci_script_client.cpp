// A scripted Oracle client for the binding's tests: just the environment, handle, character-set, error-record,
// version and temporary-LOB calls, driven by environment variables read at each call, so that one test process
// can change the script between cases. Everything else is deliberately missing, as in a client that lacks
// entries (OCIPing among them).
//
//   YORV_TEST_OCI_ERRORS   records "code:text" separated by '|'; each text is delivered with a line feed at
//                          its end, as real clients do
//   YORV_TEST_OCI_CSID     the client's default character-set id (default 1, ASCII, as without NLS_LANG);
//                          "fail" makes the lookup fail
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define YORV_OCI_BUILDING_CLIENT
#include "platform/oci/oci_abi.h"

namespace {

struct Handle {
  ub4 type;
};

int g_live_envs = 0;
int g_created_envs = 0;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

extern "C" {

OCI_API int yorv_test_oci_live_envs() { return g_live_envs; }
OCI_API int yorv_test_oci_created_envs() { return g_created_envs; }

OCI_API sword OCINlsEnvironmentVariableGet(void* val, size_t size, ub2 item, ub2 charset, size_t* rsize) {
  const char* script = getenv("YORV_TEST_OCI_CSID");
  if (script && strcmp(script, "fail") == 0) return OCI_ERROR;
  if (item != OCI_NLS_CHARSET_ID || size < sizeof(ub2)) return OCI_ERROR;
  const ub2 id = static_cast<ub2>(script ? atoi(script) : 1);
  memcpy(val, &id, sizeof(id));
  if (rsize) *rsize = sizeof(id);
  return OCI_SUCCESS;
}

OCI_API sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 mode, void* ctxp, MallocFn malocfp, ReallocFn ralocfp,
                              FreeFn mfreefp, size_t xtramem_sz, void** usrmempp, ub2 charset, ub2 ncharset) {
  if (!envhpp || charset == 0) return OCI_ERROR;
  *envhpp = reinterpret_cast<OCIEnv*>(new Handle{OCI_HTYPE_ENV});
  ++g_live_envs;
  ++g_created_envs;
  return OCI_SUCCESS;
}

OCI_API ub2 OCINlsCharSetNameToId(void* hndl, const OraText* name) {
  if (!hndl || !name) return 0;
  const char* text = reinterpret_cast<const char*>(name);
  if (strcmp(text, "US7ASCII") == 0) return 1;
  if (strcmp(text, "WE8MSWIN1252") == 0) return 178;
  if (strcmp(text, "AL32UTF8") == 0) return 873;
  return 0;
}

OCI_API sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp) {
  if (!parenth || !hndlpp) return OCI_INVALID_HANDLE;
  *hndlpp = new Handle{type};
  return OCI_SUCCESS;
}

OCI_API sword OCIHandleFree(void* hndlp, ub4 type) {
  if (!hndlp) return OCI_INVALID_HANDLE;
  Handle* handle = static_cast<Handle*>(hndlp);
  if (handle->type != type) return OCI_INVALID_HANDLE;
  if (type == OCI_HTYPE_ENV) --g_live_envs;
  delete handle;
  return OCI_SUCCESS;
}

OCI_API sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                          ub4 type) {
  if (!hndlp || !bufp || bufsiz == 0) return OCI_INVALID_HANDLE;
  const char* script = getenv("YORV_TEST_OCI_ERRORS");
  if (!script || !*script) return OCI_NO_DATA;
  const std::vector<std::string> records = Split(script, '|');
  if (recordno < 1 || recordno > records.size()) return OCI_NO_DATA;
  const std::string& record = records[recordno - 1];
  const size_t colon = record.find(':');
  if (errcodep) *errcodep = atoi(record.substr(0, colon).c_str());
  const std::string text = (colon == std::string::npos ? record : record.substr(colon + 1)) + "\n";
  const size_t n = text.size() < bufsiz ? text.size() : bufsiz - 1;
  memcpy(bufp, text.data(), n);
  bufp[n] = '\0';
  return n < text.size() ? OCI_ERROR : OCI_SUCCESS;
}

OCI_API sword OCIServerVersion(void* hndlp, OCIError* errhp, OraText* bufp, ub4 bufsz, ub1 hndltype) {
  if (!hndlp || hndltype != OCI_HTYPE_SVCCTX || !bufp || bufsz < 16) return OCI_ERROR;
  strcpy(reinterpret_cast<char*>(bufp), "Scripted 1.0");
  return OCI_SUCCESS;
}

OCI_API sword OCILobIsTemporary(OCIEnv* envhp, OCIError* errhp, OCILobLocator* locp, boolean* is_temporary) {
  if (!envhp || !locp || !is_temporary) return OCI_INVALID_HANDLE;
  *is_temporary = TRUE;
  return OCI_SUCCESS;
}

}  // extern "C"
