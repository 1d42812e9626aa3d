// Inside the stand-in Oracle client: the objects behind the opaque OCI handles and descriptors, and the error
// records every entry point fills. Shared by the areas of the library (environment and handles, numbers,
// date-times, intervals, and the session/SQL tier), never seen by callers, who get only opaque pointers.
//
// Every handle and descriptor starts with the same header (a magic word and its OCI type), so that each entry can
// tell a handle of the wrong type and answer OCI_INVALID_HANDLE instead of touching it. A handle is owned by the
// caller that allocated it; handles allocated under an environment are also remembered by it, so freeing the
// environment frees whatever the caller forgot. An environment made without OCI_THREADED is used by one thread at
// a time, as with a real client; the bookkeeping of children is locked anyway because freeing is cheap to guard.
// No C++ exception ever leaves an entry point: each catches everything and answers OCI_ERROR with a record.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/oci/oci_abi.h"

namespace platform::oci {

constexpr uint32_t kHandleMagic = 0x4f434948;  // "OCIH"

struct Env;

// The common header of every handle and descriptor.
struct Object {
  explicit Object(ub4 t, Env* e) : type(t), env(e) {}
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint32_t magic = kHandleMagic;
  ub4 type;
  bool descriptor = false;
  Env* env;                                // the environment it was allocated under (itself for an environment)
  std::vector<unsigned char> user_memory;  // the xtramem_sz area handed out through usrmempp
};

struct ErrorRecord {
  sb4 code = 0;
  std::string text;  // "ORA-nnnnn: message"
};

// What both error handles and environments carry: the records of the last failed call.
struct ErrorSink : Object {
  using Object::Object;
  std::vector<ErrorRecord> records;
};

struct Env : ErrorSink {
  Env(ub4 mode, ub2 charset, ub2 ncharset);
  ~Env() override;
  ub4 mode;
  ub2 charset;
  ub2 ncharset;
  std::mutex children_lock;
  std::unordered_set<Object*> children;
};

struct ErrorHandle : ErrorSink {
  using ErrorSink::ErrorSink;
};

// Returns the object when `p` is a live handle (descriptor when `descriptor`) of type `type`, else nullptr.
Object* CheckObject(const void* p, ub4 type);
template <class T>
T* As(const void* p, ub4 type) {
  return static_cast<T*>(CheckObject(p, type));
}
Env* AsEnv(const void* p);
ErrorHandle* AsError(const void* p);
// The environment behind a handle argument that may be an environment or a session (the date-time and interval
// calls accept both); nullptr when it is neither.
Env* EnvOf(const void* hndl);

// Records one error on an error handle or environment, replacing what the previous call left there, and returns
// OCI_ERROR. `err` may be null (the caller then sees only the code). Texts are "ORA-%05d: text".
sword Fail(ErrorSink* err, sb4 code, const std::string& text);
// Adds one more record after Fail(), for calls that report several errors at once.
void AddRecord(ErrorSink* err, sb4 code, const std::string& text);
void ClearErrors(ErrorSink* err);

// The error handle argument of an entry: the handle when valid, else nullptr (its records are then lost).
ErrorSink* Sink(OCIError* errhp);

// Second-tier entry points that are not there yet answer this.
sword Unimplemented(OCIError* errhp);

// Registers and unregisters children of an environment (used by handle and descriptor allocation).
void Adopt(Env* env, Object* child);
void Release(Object* child);

// Factories for handle and descriptor types owned by other areas. The session/SQL tier supplies its own objects
// for the types it knows; each returns nullptr for a type it does not handle.
Object* NewTierTwoHandle(Env* env, ub4 type);
Object* NewDateTimeDescriptor(Env* env, ub4 type);
Object* NewIntervalDescriptor(Env* env, ub4 type);
Object* NewTierTwoDescriptor(Env* env, ub4 type);

// Character sets: Oracle name and id, the iconv name, the maximum bytes per character.
struct CharSet {
  const char* name;
  ub2 id;
  const char* iconv_name;
  int max_bytes;
};
const CharSet* FindCharSet(ub2 id);
const CharSet* FindCharSet(const std::string& name);  // case-insensitive

// Runs an entry body, turning any escaping exception into an OCI_ERROR record on `err`.
template <class F>
sword Guard(ErrorSink* err, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(err, 4030, "out of process memory");
  } catch (...) {
    return Fail(err, 600, "internal error code, arguments: [oci stand-in]");
  }
}

}  // namespace platform::oci
