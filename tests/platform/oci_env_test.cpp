// The stand-in client's environments, NLS look-ups, handle checks and error records.
#include <dlfcn.h>

#include <cstring>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciTest;

// Calls the client's entry points through L() and compares statuses, outputs and error texts,
// starting from the fixture's environment env_ and error handle err_. The tests allocate other
// handles and descriptors themselves and free them with the matching type. A null handle or a type
// that does not fit is answered with OCI_INVALID_HANDLE, while a request with good handles that
// cannot be met gives OCI_ERROR. The details of such a failure sit in err_, where OCIErrorGet or
// LastError reads them, so the order of failing calls within a test matters.
class OciEnv : public OciTest {};

TEST_F(OciEnv, ExportsExactlyTheEntriesTheBindingResolves) {
  const char* names[] = {
#define YORV_OCI_NAME(name) #name,
      YORV_OCI_ENTRIES(YORV_OCI_NAME)
#undef YORV_OCI_NAME
  };
  // The array has one string per item of YORV_OCI_ENTRIES, so adding or dropping an entry there
  // means changing this number too.
  EXPECT_EQ(sizeof names / sizeof names[0], 78u);
  // Internals stay hidden.
  EXPECT_EQ(
      dlsym(L().lib, "_ZN8platform3oci4FailEPNS0_9ErrorSinkEiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
      nullptr);
}

TEST_F(OciEnv, DefaultCharacterSetComesFromNlsLang) {
  // The last case has neither language nor territory: the part after the dot alone decides the
  // character set.
  struct Case {
    const char* nls_lang;  // nullptr: unset
    ub2 id;
  } cases[] = {{nullptr, 1}, {"AMERICAN_AMERICA.AL32UTF8", 873}, {"GERMAN_GERMANY.WE8MSWIN1252", 178}, {".UTF8", 871}};
  for (const Case& c : cases) {
    // A null pointer must become nullopt here, because building a std::string from it is undefined
    // behaviour.
    testsupport::ScopedEnv lang("NLS_LANG", c.nls_lang ? std::optional<std::string>(c.nls_lang) : std::nullopt);
    // Zero is no case's expected id, so a call that reports success without setting the output
    // still fails the comparison.
    ub2 id = 0;
    size_t rsize = 0;
    ASSERT_EQ(L().OCINlsEnvironmentVariableGet(&id, 0, OCI_NLS_CHARSET_ID, 0, &rsize), OCI_SUCCESS);
    EXPECT_EQ(id, c.id) << (c.nls_lang ? c.nls_lang : "(unset)");
  }
  testsupport::ScopedEnv lang("NLS_LANG", "AMERICAN_AMERICA.NOSUCHSET");
  ub2 id = 0;
  EXPECT_EQ(L().OCINlsEnvironmentVariableGet(&id, 0, OCI_NLS_CHARSET_ID, 0, nullptr), OCI_ERROR);
}

TEST_F(OciEnv, CharacterSets) {
  struct Case {
    const char* name;
    ub2 id;
    sb4 max_bytes;
  } cases[] = {
      {"AL32UTF8", 873, 4}, {"UTF8", 871, 3}, {"WE8MSWIN1252", 178, 1}, {"we8iso8859p1", 31, 1}, {"US7ASCII", 1, 1}};
  for (const Case& c : cases) {
    // The lower-case we8iso8859p1 among the cases shows that the look-up ignores case.
    EXPECT_EQ(L().OCINlsCharSetNameToId(env_, reinterpret_cast<const OraText*>(c.name)), c.id) << c.name;
    OCIEnv* env = nullptr;
    // The maximum width is a property of the environment's own character set, so each case needs
    // an environment created with its id instead of the shared env_.
    ASSERT_EQ(
        L().OCIEnvNlsCreate(&env, OCI_OBJECT | OCI_EVENTS, nullptr, nullptr, nullptr, nullptr, 0, nullptr, c.id, c.id),
        OCI_SUCCESS);
    sb4 max = 0;
    ASSERT_EQ(L().OCINlsNumericInfoGet(env, err_, &max, OCI_NLS_CHARSET_MAXBYTESZ), OCI_SUCCESS);
    EXPECT_EQ(max, c.max_bytes) << c.name;
    EXPECT_EQ(L().OCIHandleFree(env, OCI_HTYPE_ENV), OCI_SUCCESS);
  }
  // The look-up returns an id and no status, so 0 is its only sign of failure.
  EXPECT_EQ(L().OCINlsCharSetNameToId(env_, reinterpret_cast<const OraText*>("KLINGON")), 0);
  EXPECT_EQ(L().OCINlsCharSetNameToId(err_, reinterpret_cast<const OraText*>("AL32UTF8")), 0) << "not an environment";

  const char euro[] = "\xE2\x82\xAC 5";
  unsigned char out[8] = {};
  size_t written = 0;
  // Five bytes go in (E2 82 AC, space, 5) and three come out (80, space, 5), since the euro sign
  // is the single byte 0x80 in WE8MSWIN1252. The length 5 leaves out the terminator.
  ASSERT_EQ(L().OCINlsCharSetConvert(env_, err_, 178, out, sizeof out, 873, euro, 5, &written), OCI_SUCCESS);
  ASSERT_EQ(written, 3u);
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(L().OCINlsCharSetConvert(env_, err_, 1, out, sizeof out, 873, euro, 5, &written), OCI_ERROR)
      << "no euro sign in ASCII";
  // Each 0x80 grows to three bytes in AL32UTF8, so two of them need six and not even the first
  // fits into two.
  EXPECT_EQ(L().OCINlsCharSetConvert(env_, err_, 873, out, 2, 178, "\x80\x80", 2, &written), OCI_ERROR)
      << "buffer too small";
}

TEST_F(OciEnv, HandlesOfTheWrongTypeAreRefused) {
  OCIError* second = nullptr;
  ASSERT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&second), OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  // A refused free must leave the handle alive: second is freed under its real type at the end of
  // the test.
  EXPECT_EQ(L().OCIHandleFree(second, OCI_HTYPE_ENV), OCI_INVALID_HANDLE);
  void* other = nullptr;
  EXPECT_EQ(L().OCIHandleAlloc(err_, &other, OCI_HTYPE_ERROR, 0, nullptr), OCI_INVALID_HANDLE)
      << "an error handle is no parent";
  EXPECT_EQ(L().OCIHandleAlloc(env_, &other, 99, 0, nullptr), OCI_INVALID_HANDLE);
  EXPECT_EQ(other, nullptr);
  OCIInterval* iv = nullptr;
  ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&iv), OCI_DTYPE_INTERVAL_DS, 0, nullptr),
            OCI_SUCCESS);
  EXPECT_EQ(L().OCIDescriptorFree(iv, OCI_DTYPE_INTERVAL_YM), OCI_INVALID_HANDLE);
  EXPECT_EQ(L().OCIHandleFree(iv, OCI_DTYPE_INTERVAL_DS), OCI_INVALID_HANDLE) << "a descriptor is no handle";
  EXPECT_EQ(L().OCIDescriptorFree(iv, OCI_DTYPE_INTERVAL_DS), OCI_SUCCESS);
  // The first free got the pointer by value, so iv still holds the old address and the client has
  // to recognise it as no longer valid.
  EXPECT_EQ(L().OCIDescriptorFree(iv, OCI_DTYPE_INTERVAL_DS), OCI_INVALID_HANDLE) << "freed twice";
  EXPECT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&iv), 61, 0, nullptr), OCI_INVALID_HANDLE);
  void* user = nullptr;
  OCIStmt* stmt = nullptr;
  ASSERT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&stmt), OCI_HTYPE_STMT, 64, &user), OCI_SUCCESS);
  ASSERT_NE(user, nullptr);
  // Writing all 64 bytes shows that the whole extra block is usable. It belongs to the statement
  // handle and goes with it, so user must not be touched after the free below.
  memset(user, 0xAB, 64);
  EXPECT_EQ(L().OCIHandleFree(stmt, OCI_HTYPE_STMT), OCI_SUCCESS);
  EXPECT_EQ(L().OCIHandleFree(second, OCI_HTYPE_ERROR), OCI_SUCCESS);
}

TEST_F(OciEnv, ErrorRecords) {
  OraText buf[128];
  sb4 code = 0;
  // Nothing has failed on err_ yet, so even the first record is absent.
  EXPECT_EQ(L().OCIErrorGet(err_, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR), OCI_NO_DATA);
  // A failing call answers with a record.
  OCIServer* srv = nullptr;
  ASSERT_EQ(L().OCIHandleAlloc(env_, reinterpret_cast<void**>(&srv), OCI_HTYPE_SERVER, 0, nullptr), OCI_SUCCESS);
  EXPECT_EQ(L().OCIServerAttach(srv, err_, reinterpret_cast<const OraText*>("/nonexistent/server"), -1, OCI_DEFAULT),
            OCI_ERROR);
  // The record is kept in err_, not in the server handle, so freeing srv first does not lose it.
  L().OCIHandleFree(srv, OCI_HTYPE_SERVER);
  ASSERT_EQ(L().OCIErrorGet(err_, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR), OCI_SUCCESS);
  EXPECT_EQ(code, 12154);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "ORA-12154: TNS:could not resolve the connect identifier specified\n");
  // Records are numbered from 1 and this failure left just one, so both 2 and 0 find nothing.
  EXPECT_EQ(L().OCIErrorGet(err_, 2, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR), OCI_NO_DATA);
  EXPECT_EQ(L().OCIErrorGet(err_, 0, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ERROR), OCI_NO_DATA);
  // Cut to the buffer, still terminated.
  EXPECT_EQ(L().OCIErrorGet(err_, 1, nullptr, &code, buf, 10, OCI_HTYPE_ERROR), OCI_ERROR);
  // Ten bytes hold the nine characters of ORA-12154 and the terminator.
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "ORA-12154");
  EXPECT_EQ(L().OCIErrorGet(err_, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ENV), OCI_INVALID_HANDLE);
  // An environment can be asked for records as well, but the failure above was reported to err_
  // and does not show up here.
  EXPECT_EQ(L().OCIErrorGet(env_, 1, nullptr, &code, buf, sizeof buf, OCI_HTYPE_ENV), OCI_NO_DATA);
  // The next failure replaces the records of the previous one.
  OCINumber one, zero, r;
  int v1 = 1, v0 = 0;
  ASSERT_EQ(L().OCINumberFromInt(err_, &v1, 4, OCI_NUMBER_SIGNED, &one), OCI_SUCCESS);
  ASSERT_EQ(L().OCINumberFromInt(err_, &v0, 4, OCI_NUMBER_SIGNED, &zero), OCI_SUCCESS);
  EXPECT_EQ(L().OCINumberDiv(err_, &one, &zero, &r), OCI_ERROR);
  EXPECT_EQ(LastError(&code), "ORA-01476: divisor is equal to zero");
}

TEST_F(OciEnv, SessionEntriesRefuseMissingHandles) {
  OCISvcCtx* svc = nullptr;
  EXPECT_EQ(L().OCIPing(nullptr, err_, OCI_DEFAULT), OCI_INVALID_HANDLE);
  EXPECT_EQ(L().OCIStmtPrepare(nullptr, err_, nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT), OCI_INVALID_HANDLE);
  EXPECT_EQ(L().OCISubscriptionPost(nullptr, nullptr, 0, err_, OCI_DEFAULT), OCI_INVALID_HANDLE);
  // Unlike the calls above, this one has valid handles. It fails on the absent database name, so
  // it returns OCI_ERROR with a record and leaves svc null.
  EXPECT_EQ(L().OCILogon2(env_, err_, &svc, nullptr, 0, nullptr, 0, nullptr, 0, OCI_DEFAULT), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-12154: TNS:could not resolve the connect identifier specified");
  EXPECT_EQ(svc, nullptr);
}

}  // namespace
