// Owned client handles of the Firebird family: an attachment, a transaction, a statement and a blob, each over the
// client table it was made with (the Firebird binding's or the InterBase binding's, fb_client.h / ib_client.h).
//
// Ownership: the attachment, transaction and statement owners are moved, never copied; a blob owner stays where
// it was made. When an owner goes it releases what it still holds, whatever the path:
// an attachment is detached, a transaction rolled back, a statement dropped, a blob cancelled or closed. Those
// releases ignore the client's answer (the attachment may be dying, and a destructor has nobody to tell); a
// caller that must report a failure calls the named operation (Detach, Commit, Rollback) first, with its own
// status vector, and the owner is empty afterwards. A handle that died with its attachment is forgotten
// (Forget), never released twice.
//
// Threads: an owner is used by one thread at a time, as its client handle is.
#pragma once

#include <ibase.h>

#include <utility>

#include "drivers/fib/fb_client.h"

namespace repl {

struct TFIBPolicy;

// How each owner releases what it still holds, the client's answer ignored.
void DetachQuietly(const FBClientEntries& client, isc_db_handle& handle) noexcept;
void RollBackQuietly(const FBClientEntries& client, isc_tr_handle& handle) noexcept;
void DropQuietly(const FBClientEntries& client, isc_stmt_handle& handle) noexcept;

// The ownership every owner has: one client handle and the client table it belongs to, moved, never copied, and
// released by `release` when the owner goes or takes over another's handle.
template <class Handle, void (*release)(const FBClientEntries&, Handle&) noexcept>
class TOwnedHandle {
 public:
  explicit TOwnedHandle(const FBClientEntries& client) : client_(&client) {}
  ~TOwnedHandle() { Abandon(); }
  TOwnedHandle(TOwnedHandle&& other) noexcept : client_(other.client_), handle_(std::exchange(other.handle_, 0)) {}
  TOwnedHandle& operator=(TOwnedHandle&& other) noexcept {
    if (this != &other) {
      Abandon();
      client_ = other.client_;
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }
  TOwnedHandle(const TOwnedHandle&) = delete;
  TOwnedHandle& operator=(const TOwnedHandle&) = delete;

  // The handle's place for the client call that fills it, and for the calls that take it.
  Handle* get() { return &handle_; }
  Handle value() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }
  const FBClientEntries& Client() const { return *client_; }
  // Releases what it holds, the answer ignored.
  void Abandon() noexcept {
    if (!handle_) return;
    release(*client_, handle_);
    handle_ = 0;
  }
  // Forgets a handle that is no longer the client's (a failed call, a handle that died with its attachment).
  void Forget() { handle_ = 0; }
  // Hands the handle to another owner.
  Handle Release() { return std::exchange(handle_, 0); }
  // Takes over a handle that another place held (releasing what this owner held first).
  void Adopt(Handle handle) noexcept {
    Abandon();
    handle_ = handle;
  }

 protected:
  const FBClientEntries* client_;
  Handle handle_ = 0;
};

class TAttachmentHandle : public TOwnedHandle<isc_db_handle, &DetachQuietly> {
 public:
  using TOwnedHandle::TOwnedHandle;
  // Attaches to the database `path` with the parameter block, or creates it; the client's answer in `status`. A
  // failure leaves the owner as it was (empty, or holding the attachment the client refused to overwrite).
  ISC_STATUS Attach(ISC_STATUS* status, const char* path, short block_length, const char* block);
  ISC_STATUS Create(ISC_STATUS* status, const char* path, short block_length, const char* block);
  // Detaches; the client's answer, written into `status`. The owner is empty afterwards whatever the answer.
  ISC_STATUS Detach(ISC_STATUS* status);
  // Drops the database, which ends the attachment: the owner is empty after a drop that worked and still holds
  // the attachment after one that failed, for the caller to go on with or detach. An empty owner's drop is the
  // client's to refuse.
  ISC_STATUS Drop(ISC_STATUS* status);
};

class TTransactionHandle : public TOwnedHandle<isc_tr_handle, &RollBackQuietly> {
 public:
  using TOwnedHandle::TOwnedHandle;
  // Starts a transaction on one attachment with the parameter block; the client's answer in `status`. A failure
  // leaves the owner as it was.
  ISC_STATUS Start(ISC_STATUS* status, TAttachmentHandle& attachment, unsigned short block_length, const char* block);
  // Commits; a failed commit leaves the transaction open and owned, for the caller to roll back.
  ISC_STATUS Commit(ISC_STATUS* status);
  // Rolls back; the owner is empty afterwards whatever the answer.
  ISC_STATUS Rollback(ISC_STATUS* status);
};

class TStatementHandle : public TOwnedHandle<isc_stmt_handle, &DropQuietly> {
 public:
  using TOwnedHandle::TOwnedHandle;
  // The statement of an engine: over its policy's client table.
  explicit TStatementHandle(const TFIBPolicy& policy);
  // Allocates a statement on the attachment (dropping what this one held first); the client's answer in
  // `status`.
  ISC_STATUS Allocate(ISC_STATUS* status, TAttachmentHandle& attachment);
  // Closes the statement's cursor; the statement stays allocated and prepared. The client's answer in `status`.
  ISC_STATUS CloseCursor(ISC_STATUS* status);
  // Drops the handle in the client (errors ignored: the attachment may be dying).
  void Free() noexcept { Abandon(); }
  // Takes over the handle of another owner (freeing what this one held).
  void Take(TStatementHandle& other) {
    Free();
    handle_ = other.Release();
  }
};

class TBlobHandle {
 public:
  enum Ending { kCancel, kClose };
  TBlobHandle(const FBClientEntries& client, Ending ending) : client_(&client), ending_(ending) {}
  ~TBlobHandle() { Abandon(); }
  TBlobHandle(const TBlobHandle&) = delete;
  TBlobHandle& operator=(const TBlobHandle&) = delete;

  isc_blob_handle* get() { return &handle_; }
  explicit operator bool() const { return handle_ != 0; }
  // The blob was closed by its owner (or is to be forgotten).
  void Closed() { handle_ = 0; }
  // Cancels or closes a blob that is still open, errors ignored.
  void Abandon() noexcept;

 private:
  const FBClientEntries* client_;
  Ending ending_;
  isc_blob_handle handle_ = 0;
};

}  // namespace repl
