// The session, SQL, LOB and notification tier of the stand-in: not there yet. Its handles can already be
// allocated and freed (so a caller's set-up and clean-up run), and every entry of the tier answers
// "ORA-03001: unimplemented feature". The tier replaces this file: its objects come from NewTierTwoHandle and
// NewTierTwoDescriptor, its entries from here.
#include "platform/oci/oci_internal.h"

namespace platform::oci {

namespace {
// Carries only what Object holds, the type and the environment. One struct serves each handle and
// descriptor type made below, so code that must tell them apart has to go by the type passed to
// the constructor and not by the C++ class.
struct PlainHandle : Object {
  using Object::Object;
};
}  // namespace

// Returns a new object for the listed types and nullptr for the rest, so the caller must test the
// result before using it. A new handle type of this tier has to be added to the switch, or its
// allocation yields nothing.
Object* NewTierTwoHandle(Env* env, ub4 type) {
  switch (type) {
    case OCI_HTYPE_SVCCTX:
    case OCI_HTYPE_STMT:
    case OCI_HTYPE_DESCRIBE:
    case OCI_HTYPE_SERVER:
    case OCI_HTYPE_SESSION:
    case OCI_HTYPE_TRANS:
    case OCI_HTYPE_SUBSCRIPTION:
      return new PlainHandle(type, env);
    default:
      return nullptr;  // binds and defines come from their calls, never from OCIHandleAlloc
  }
}

// Descriptor types are handled apart from handle types, with the same contract: nullptr means that
// this tier does not make the type.
Object* NewTierTwoDescriptor(Env* env, ub4 type) {
  if (type == OCI_DTYPE_LOB || type == OCI_DTYPE_PARAM) return new PlainHandle(type, env);
  return nullptr;
}

}  // namespace platform::oci

using platform::oci::Unimplemented;

extern "C" {

// These entries sit outside the namespace with C linkage, so callers link to them by their plain
// OCI names. Only the error handle is named, because it is the only argument used.
sword OCIServerAttach(OCIServer*, OCIError* errhp, const OraText*, sb4, ub4) { return Unimplemented(errhp); }
sword OCIServerDetach(OCIServer*, OCIError* errhp, ub4) { return Unimplemented(errhp); }
sword OCISessionBegin(OCISvcCtx*, OCIError* errhp, OCISession*, ub4, ub4) { return Unimplemented(errhp); }
sword OCISessionEnd(OCISvcCtx*, OCIError* errhp, OCISession*, ub4) { return Unimplemented(errhp); }
// The service context pointer is not written, so after this call the caller must go by the return
// code and not by the pointer.
sword OCILogon2(OCIEnv*, OCIError* errhp, OCISvcCtx**, const OraText*, ub4, const OraText*, ub4, const OraText*, ub4,
                ub4) {
  return Unimplemented(errhp);
}
// Ending calls answer with the error as well, so clean-up code must not stop at a failed logoff,
// session end or detach before it frees its handles.
sword OCILogoff(OCISvcCtx*, OCIError* errhp) { return Unimplemented(errhp); }
// The attribute buffer and its size stay as the caller left them; a value read from them after
// this call is the caller's own.
sword OCIAttrGet(const void*, ub4, void*, ub4*, ub4, OCIError* errhp) { return Unimplemented(errhp); }
sword OCIAttrSet(void*, ub4, void*, ub4, ub4, OCIError* errhp) { return Unimplemented(errhp); }
sword OCIPing(OCISvcCtx*, OCIError* errhp, ub4) { return Unimplemented(errhp); }
sword OCIServerVersion(void*, OCIError* errhp, OraText*, ub4, ub1) { return Unimplemented(errhp); }
sword OCITransStart(OCISvcCtx*, OCIError* errhp, uword, ub4) { return Unimplemented(errhp); }
sword OCITransCommit(OCISvcCtx*, OCIError* errhp, ub4) { return Unimplemented(errhp); }
sword OCITransRollback(void*, OCIError* errhp, ub4) { return Unimplemented(errhp); }
sword OCIStmtPrepare(OCIStmt*, OCIError* errhp, const OraText*, ub4, ub4, ub4) { return Unimplemented(errhp); }
sword OCIStmtExecute(OCISvcCtx*, OCIStmt*, OCIError* errhp, ub4, ub4, const OCISnapshot*, OCISnapshot*, ub4) {
  return Unimplemented(errhp);
}
// Returns the error and not OCI_NO_DATA, so a fetch loop that waits only for the end of data would
// not stop here.
sword OCIStmtFetch2(OCIStmt*, OCIError* errhp, ub4, ub2, sb4, ub4) { return Unimplemented(errhp); }
// No bind handle is created and the caller's buffers are neither read nor kept.
sword OCIBindByPos(OCIStmt*, OCIBind**, OCIError* errhp, ub4, void*, sb4, ub2, void*, ub2*, ub2*, ub4, ub4*, ub4) {
  return Unimplemented(errhp);
}
sword OCIDefineByPos(OCIStmt*, OCIDefine**, OCIError* errhp, ub4, void*, sb4, ub2, void*, ub2*, ub2*, ub4) {
  return Unimplemented(errhp);
}
sword OCIDescribeAny(OCISvcCtx*, OCIError* errhp, void*, ub4, ub1, ub1, ub1, OCIDescribe*) {
  return Unimplemented(errhp);
}
sword OCIParamGet(const void*, ub4, OCIError* errhp, void**, ub4) { return Unimplemented(errhp); }
sword OCILobOpen(OCISvcCtx*, OCIError* errhp, OCILobLocator*, ub1) { return Unimplemented(errhp); }
sword OCILobClose(OCISvcCtx*, OCIError* errhp, OCILobLocator*) { return Unimplemented(errhp); }
// The callback is not called and the amount is not changed, so a piecewise read has to end on the
// return code.
sword OCILobRead(OCISvcCtx*, OCIError* errhp, OCILobLocator*, ub4*, ub4, void*, ub4, void*, OCICallbackLobRead, ub2,
                 ub1) {
  return Unimplemented(errhp);
}
sword OCILobWrite(OCISvcCtx*, OCIError* errhp, OCILobLocator*, ub4*, ub4, void*, ub4, ub1, void*, OCICallbackLobWrite,
                  ub2, ub1) {
  return Unimplemented(errhp);
}
sword OCILobCreateTemporary(OCISvcCtx*, OCIError* errhp, OCILobLocator*, ub2, ub1, ub1, boolean, OCIDuration) {
  return Unimplemented(errhp);
}
sword OCILobFreeTemporary(OCISvcCtx*, OCIError* errhp, OCILobLocator*) { return Unimplemented(errhp); }
sword OCILobIsTemporary(OCIEnv*, OCIError* errhp, OCILobLocator*, boolean*) { return Unimplemented(errhp); }
// In the subscription calls that take an array, the error handle comes after the count and not
// second as in most entries; keep the position when editing a signature.
sword OCISubscriptionRegister(OCISvcCtx*, OCISubscription**, ub2, OCIError* errhp, ub4) { return Unimplemented(errhp); }
sword OCISubscriptionUnRegister(OCISvcCtx*, OCISubscription*, OCIError* errhp, ub4) { return Unimplemented(errhp); }
sword OCISubscriptionPost(OCISvcCtx*, OCISubscription**, ub2, OCIError* errhp, ub4) { return Unimplemented(errhp); }

}  // extern "C"
