// Environments, NLS look-ups, handle and descriptor allocation, and error records.
#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/oci/oci_internal.h"
#include "platform/oci/tier2.h"

namespace platform::oci {

namespace {

// Oracle's ids for the character sets a configuration may name; iconv does the conversions.
const CharSet kCharSets[] = {
    {"US7ASCII", YORV_OCI_CSID_US7ASCII, "ASCII", 1},
    {"WE8ISO8859P1", YORV_OCI_CSID_WE8ISO8859P1, "ISO-8859-1", 1},
    {"WE8ISO8859P15", 46, "ISO-8859-15", 1},
    {"EE8MSWIN1250", 170, "CP1250", 1},
    {"CL8MSWIN1251", 171, "CP1251", 1},
    {"WE8MSWIN1252", YORV_OCI_CSID_WE8MSWIN1252, "CP1252", 1},
    {"UTF8", YORV_OCI_CSID_UTF8, "UTF-8", 3},
    {"AL32UTF8", YORV_OCI_CSID_AL32UTF8, "UTF-8", 4},
    {"UTF16", YORV_OCI_CSID_UTF16, "UTF-16BE", 2},
    {"AL16UTF16", 2000, "UTF-16BE", 2},
};

// The character set NLS_LANG names ("LANGUAGE_TERRITORY.CHARSET"); US7ASCII without one, as real clients do.
ub2 NlsLangCharSet(bool* known) {
  *known = true;
  // Three outcomes leave here. No variable, no dot or nothing after the dot means the default; a
  // listed name gives its id; an unlisted name gives 0 with *known false, which callers treat as
  // failure rather than as a default.
  const char* lang = getenv("NLS_LANG");
  if (lang == nullptr || *lang == '\0') return YORV_OCI_CSID_US7ASCII;
  // The last dot counts: "AMERICAN_AMERICA.AL32UTF8" looks up "AL32UTF8", while "AMERICAN_AMERICA"
  // on its own falls back to US7ASCII.
  const char* dot = strrchr(lang, '.');
  if (dot == nullptr || dot[1] == '\0') return YORV_OCI_CSID_US7ASCII;
  const CharSet* cs = FindCharSet(std::string(dot + 1));
  if (cs == nullptr) {
    *known = false;
    return 0;
  }
  return cs->id;
}

// Every live object, so that a freed or foreign pointer is never taken for a handle: the magic word alone
// would read freed memory.
std::mutex g_live_lock;
// Call this only with g_live_lock held; the set has no locking of its own. In this file that lock
// and an environment's children_lock are taken one after the other, never nested, so no lock order
// has to be kept.
std::unordered_set<const void*>& Live() {
  static auto* live = new std::unordered_set<const void*>();  // never destroyed: handles may outlive exit order
  return *live;
}

void MarkLive(Object* o) {
  std::lock_guard<std::mutex> lock(g_live_lock);
  Live().insert(o);
}
void MarkDead(Object* o) {
  std::lock_guard<std::mutex> lock(g_live_lock);
  Live().erase(o);
}

// The extra memory belongs to the object and goes away with it, so the caller must not free it. It
// is zero-filled. Without usrmempp nothing is allocated, whatever size was asked for.
void HandOutUserMemory(Object* o, size_t xtramem_sz, void** usrmempp) {
  if (usrmempp == nullptr) return;
  if (xtramem_sz == 0) {
    *usrmempp = nullptr;
    return;
  }
  o->user_memory.assign(xtramem_sz, 0);
  *usrmempp = o->user_memory.data();
}

// NLS_LANG is read and checked even when the caller passes explicit ids. A charset of 0 takes the
// NLS_LANG set, and an ncharset of 0 then takes the settled charset, so the two defaults must be
// filled in this order.
sword CreateEnv(OCIEnv** envhpp, ub4 mode, size_t xtramem_sz, void** usrmempp, ub2 charset, ub2 ncharset) {
  if (envhpp == nullptr) return OCI_INVALID_HANDLE;
  *envhpp = nullptr;
  bool known = true;
  ub2 def = NlsLangCharSet(&known);
  if (!known) return OCI_ERROR;  // an NLS_LANG naming an unknown set: a real client refuses to start too
  if (charset == 0) charset = def;
  if (ncharset == 0) ncharset = charset;
  if (FindCharSet(charset) == nullptr || FindCharSet(ncharset) == nullptr) return OCI_ERROR;
  Env* env = new (std::nothrow) Env(mode, charset, ncharset);
  if (env == nullptr) return OCI_ERROR;
  // The user memory is handed out before the environment is marked live, so a failed allocation
  // can simply delete it: no look-up can have seen the pointer yet.
  try {
    HandOutUserMemory(env, xtramem_sz, usrmempp);
  } catch (...) {
    delete env;
    return OCI_ERROR;
  }
  MarkLive(env);
  *envhpp = reinterpret_cast<OCIEnv*>(env);
  return OCI_SUCCESS;
}

// This relies on the handle type numbers from ENV to TRANS forming one run; the subscription type
// lies outside it and is tested separately.
bool IsHandleType(ub4 t) { return (t >= OCI_HTYPE_ENV && t <= OCI_HTYPE_TRANS) || t == OCI_HTYPE_SUBSCRIPTION; }

// Marking dead comes first, so that CheckObject refuses the pointer before its memory goes.
// Release must precede the delete as well, or the environment would keep the pointer among its
// children and delete it a second time.
void FreeObject(Object* o) {
  MarkDead(o);
  Release(o);
  delete o;
}

}  // namespace

// Clearing the magic word backs up the live set: CheckObject and EnvOf want both a live pointer
// and an intact word.
Object::~Object() { magic = 0; }

void Enroll(Object* o) { MarkLive(o); }
void Unenroll(Object* o) { MarkDead(o); }

// An environment is its own env. Adopt, Release and EnvOf count on that: the first two skip it, so
// it never becomes its own child, and EnvOf returns it like the env of a session.
Env::Env(ub4 m, ub2 cs, ub2 ncs) : ErrorSink(OCI_HTYPE_ENV, this), mode(m), charset(cs), ncharset(ncs) {}

Env::~Env() {
  // Children freed with their environment, as a real client does; their own destructors must not call back.
  std::unordered_set<Object*> kids;
  {
    // The set is swapped out so that the lock is free again before any child is deleted. With its
    // env nulled, a child that reaches Release returns at once instead of touching the environment
    // being torn down.
    std::lock_guard<std::mutex> lock(children_lock);
    kids.swap(children);
  }
  for (Object* o : kids) {
    MarkDead(o);
    o->env = nullptr;
    delete o;
  }
}

// The order of the tests matters. The live set is searched by pointer value alone, without reading
// through it, and only a pointer found there is dereferenced for its magic word and type. Null,
// unknown and wrongly typed pointers all give null.
Object* CheckObject(const void* p, ub4 type) {
  if (p == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_live_lock);
    if (Live().count(p) == 0) return nullptr;
  }
  auto* o = static_cast<Object*>(const_cast<void*>(p));
  if (o->magic != kHandleMagic || o->type != type) return nullptr;
  return o;
}

Env* AsEnv(const void* p) { return As<Env>(p, OCI_HTYPE_ENV); }
ErrorHandle* AsError(const void* p) { return As<ErrorHandle>(p, OCI_HTYPE_ERROR); }

// Only environment and session handles qualify here. Other live handles give null, even though
// they have an env too, and the entry points turn that null into OCI_INVALID_HANDLE or, for a name
// look-up, into 0.
Env* EnvOf(const void* hndl) {
  if (hndl == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_live_lock);
    if (Live().count(hndl) == 0) return nullptr;
  }
  auto* o = static_cast<const Object*>(hndl);
  if (o->magic != kHandleMagic) return nullptr;
  if (o->type == OCI_HTYPE_ENV || o->type == OCI_HTYPE_SESSION) return o->env;
  return nullptr;
}

ErrorSink* Sink(OCIError* errhp) { return AsError(errhp); }

void ClearErrors(ErrorSink* err) {
  if (err != nullptr) err->records.clear();
}

// Appends without clearing, so several records can pile up on one handle; Fail is the variant that
// starts afresh. The code is padded to five digits: 1867 becomes "ORA-01867: ".
void AddRecord(ErrorSink* err, sb4 code, const std::string& text) {
  if (err == nullptr) return;
  char head[32];
  snprintf(head, sizeof head, "ORA-%05d: ", static_cast<int>(code));
  err->records.push_back(ErrorRecord{code, head + text});
}

// Replaces whatever the handle held with one record and returns OCI_ERROR, so callers can write
// "return Fail(...)". A null sink is accepted. Running out of memory while recording is swallowed,
// which leaves no record but keeps the exception from reaching C callers.
sword Fail(ErrorSink* err, sb4 code, const std::string& text) {
  if (err != nullptr) {
    err->records.clear();
    try {
      AddRecord(err, code, text);
    } catch (...) {
      err->records.clear();
    }
  }
  return OCI_ERROR;
}

sword Unimplemented(OCIError* errhp) { return Fail(Sink(errhp), 3001, "unimplemented feature"); }

void Adopt(Env* env, Object* child) {
  if (env == nullptr || child == env) return;
  std::lock_guard<std::mutex> lock(env->children_lock);
  env->children.insert(child);
}

// The parent is taken from child->env, whereas Adopt is given it as an argument; both must name
// the same environment or the child stays in the wrong set. Erasing a child that was never adopted
// does nothing.
void Release(Object* child) {
  Env* env = child->env;
  if (env == nullptr || env == child) return;
  std::lock_guard<std::mutex> lock(env->children_lock);
  env->children.erase(child);
}

const CharSet* FindCharSet(ub2 id) {
  for (const CharSet& cs : kCharSets)
    if (cs.id == id) return &cs;
  return nullptr;
}

// Case is ignored, so "al32utf8" finds AL32UTF8. The names are Oracle's, not those iconv uses:
// "UTF-8" is not found.
const CharSet* FindCharSet(const std::string& name) {
  for (const CharSet& cs : kCharSets)
    if (strcasecmp(cs.name, name.c_str()) == 0) return &cs;
  return nullptr;
}

// Register a freshly made handle or descriptor as live and as a child of its environment.
static void Enlist(Env* env, Object* o) {
  MarkLive(o);
  // If adopting throws, the live mark is taken back before the exception goes on. The caller's
  // unique_ptr then deletes the object, and a leftover entry would make its old address pass as a
  // handle.
  try {
    Adopt(env, o);
  } catch (...) {
    MarkDead(o);
    throw;
  }
}

}  // namespace platform::oci

using namespace platform::oci;

extern "C" {

sword OCIEnvCreate(OCIEnv** envhpp, ub4 mode, void* ctxp, MallocFn malocfp, ReallocFn ralocfp, FreeFn mfreefp,
                   size_t xtramem_sz, void** usrmempp) {
  return CreateEnv(envhpp, mode, xtramem_sz, usrmempp, 0, 0);
}

sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 mode, void* ctxp, MallocFn malocfp, ReallocFn ralocfp, FreeFn mfreefp,
                      size_t xtramem_sz, void** usrmempp, ub2 charset, ub2 ncharset) {
  return CreateEnv(envhpp, mode, xtramem_sz, usrmempp, charset, ncharset);
}

ub2 OCINlsCharSetNameToId(void* hndl, const OraText* name) {
  if (EnvOf(hndl) == nullptr || name == nullptr) return 0;
  const CharSet* cs = FindCharSet(std::string(reinterpret_cast<const char*>(name)));
  return cs == nullptr ? 0 : cs->id;
}

sword OCINlsNumericInfoGet(void* hndl, OCIError* errhp, sb4* val, ub2 item) {
  Env* env = EnvOf(hndl);
  if (env == nullptr || AsError(errhp) == nullptr) return OCI_INVALID_HANDLE;
  if (val == nullptr) return Fail(Sink(errhp), 12705, "Cannot access NLS data files or invalid environment specified");
  // The maximum character width is the one item answered. It comes from the environment's charset,
  // not its ncharset: 4 for AL32UTF8, 3 for UTF8.
  if (item != OCI_NLS_CHARSET_MAXBYTESZ)
    return Fail(Sink(errhp), 12705, "Cannot access NLS data files or invalid environment specified");
  const CharSet* cs = FindCharSet(env->charset);
  *val = cs == nullptr ? 1 : cs->max_bytes;
  return OCI_SUCCESS;
}

sword OCINlsEnvironmentVariableGet(void* val, size_t size, ub2 item, ub2 charset, size_t* rsize) {
  if (val == nullptr) return OCI_ERROR;
  if (item != OCI_NLS_CHARSET_ID && item != OCI_NLS_NCHARSET_ID) return OCI_ERROR;
  // A size of 0 is taken as "not stated" and passes; any other size must have room for a ub2. Both
  // accepted items get the id named by NLS_LANG.
  if (size != 0 && size < sizeof(ub2)) return OCI_ERROR;
  bool known = true;
  ub2 id = NlsLangCharSet(&known);
  if (!known) return OCI_ERROR;
  memcpy(val, &id, sizeof id);
  if (rsize != nullptr) *rsize = sizeof id;
  return OCI_SUCCESS;
}

sword OCINlsCharSetConvert(void* hndl, OCIError* errhp, ub2 dstid, void* dstp, size_t dstlen, ub2 srcid,
                           const void* srcp, size_t srclen, size_t* rsize) {
  if (EnvOf(hndl) == nullptr || AsError(errhp) == nullptr) return OCI_INVALID_HANDLE;
  ErrorSink* err = Sink(errhp);
  const CharSet* to = FindCharSet(dstid);
  const CharSet* from = FindCharSet(srcid);
  if (to == nullptr || from == nullptr) return Fail(err, 12703, "this character set conversion is not supported");
  if ((srcp == nullptr && srclen != 0) || (dstp == nullptr && dstlen != 0))
    return Fail(err, 24316, "illegal handle type");
  // iconv_open takes the target first and the source second, the reverse of how people usually say
  // it.
  iconv_t cd = iconv_open(to->iconv_name, from->iconv_name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Fail(err, 12703, "this character set conversion is not supported");
  char* in = const_cast<char*>(static_cast<const char*>(srcp));
  size_t in_left = srclen;
  char* out = static_cast<char*>(dstp);
  size_t out_left = dstlen;
  size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
  // errno is saved at once because iconv_close may overwrite it, and the choice of error below
  // depends on it.
  int saved = errno;
  iconv_close(cd);
  // Set on failure too, so the caller learns how much was converted before the stop: with dstlen
  // 10 and 4 bytes left over, it reads 6.
  if (rsize != nullptr) *rsize = dstlen - out_left;
  if (rc == static_cast<size_t>(-1)) {
    if (saved == E2BIG) return Fail(err, 12741, "buffer too small for the converted text");
    return Fail(err, 29275, "partial multibyte character");
  }
  return OCI_SUCCESS;
}

sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz, void** usrmempp) {
  Env* env = AsEnv(parenth);
  if (env == nullptr || hndlpp == nullptr) return OCI_INVALID_HANDLE;
  *hndlpp = nullptr;
  // IsHandleType admits the environment type, so it is refused separately; environments come from
  // CreateEnv and have no parent.
  if (!IsHandleType(type) || type == OCI_HTYPE_ENV) return OCI_INVALID_HANDLE;
  return Guard(env, [&]() -> sword {
    std::unique_ptr<Object> o;
    if (type == OCI_HTYPE_ERROR)
      o = std::make_unique<ErrorHandle>(OCI_HTYPE_ERROR, env);
    else
      o.reset(NewTierTwoHandle(env, type));
    if (!o) return OCI_INVALID_HANDLE;
    // The unique_ptr owns the object until the last step, so a throw from here or from Enlist
    // deletes it, and *hndlpp keeps the null set earlier.
    HandOutUserMemory(o.get(), xtramem_sz, usrmempp);
    Enlist(env, o.get());
    *hndlpp = o.release();
    return OCI_SUCCESS;
  });
}

sword OCIHandleFree(void* hndlp, ub4 type) {
  Object* o = CheckObject(hndlp, type);
  // Handles and descriptors share one live set, and the descriptor flag keeps the two free calls
  // apart: each refuses the other's objects. Freeing an environment here also deletes its
  // remaining children.
  if (o == nullptr || o->descriptor) return OCI_INVALID_HANDLE;
  FreeObject(o);
  return OCI_SUCCESS;
}

sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, size_t xtramem_sz, void** usrmempp) {
  Env* env = AsEnv(parenth);
  if (env == nullptr || descpp == nullptr) return OCI_INVALID_HANDLE;
  *descpp = nullptr;
  return Guard(env, [&]() -> sword {
    // Each maker returns null for a type it does not know, so they are tried in turn; when all
    // decline, the type is invalid.
    std::unique_ptr<Object> o(NewDateTimeDescriptor(env, type));
    if (!o) o.reset(NewIntervalDescriptor(env, type));
    if (!o) o.reset(NewTierTwoDescriptor(env, type));
    if (!o) return OCI_INVALID_HANDLE;
    o->descriptor = true;
    HandOutUserMemory(o.get(), xtramem_sz, usrmempp);
    Enlist(env, o.get());
    *descpp = o.release();
    return OCI_SUCCESS;
  });
}

sword OCIDescriptorFree(void* descp, ub4 type) {
  Object* o = CheckObject(descp, type);
  if (o == nullptr || !o->descriptor) return OCI_INVALID_HANDLE;
  FreeObject(o);
  return OCI_SUCCESS;
}

sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep, OraText* bufp, ub4 bufsiz, ub4 type) {
  if (type != OCI_HTYPE_ERROR && type != OCI_HTYPE_ENV) return OCI_INVALID_HANDLE;
  auto* sink = static_cast<ErrorSink*>(CheckObject(hndlp, type));
  if (sink == nullptr) return OCI_INVALID_HANDLE;
  // Records count from 1, and asking past the last gives OCI_NO_DATA, which ends a caller's loop.
  // Reading does not remove a record.
  if (recordno == 0 || recordno > sink->records.size()) return OCI_NO_DATA;
  const ErrorRecord& r = sink->records[recordno - 1];
  if (errcodep != nullptr) *errcodep = r.code;
  if (sqlstate != nullptr) memcpy(sqlstate, "HY000", 6);
  if (bufp == nullptr || bufsiz == 0) return OCI_SUCCESS;
  // Real clients end each record with a line feed; callers strip trailing white space.
  std::string text = r.text + "\n";
  // The terminating zero needs room too. "ORA-03001: unimplemented feature" with its line feed is
  // 33 characters, so 34 bytes hold it whole; with 33 the line feed is cut, and an error handle
  // reports OCI_ERROR while an environment reports OCI_SUCCESS.
  if (text.size() + 1 > bufsiz) {
    memcpy(bufp, text.data(), bufsiz - 1);
    bufp[bufsiz - 1] = '\0';
    return type == OCI_HTYPE_ERROR ? OCI_ERROR : OCI_SUCCESS;
  }
  memcpy(bufp, text.c_str(), text.size() + 1);
  return OCI_SUCCESS;
}

}  // extern "C"
