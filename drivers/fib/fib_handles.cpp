/*
 * Wraps the client's attach, transaction, statement and blob calls so that a handle variable is
 * nonzero only while its owner still has something to end. The operations return the client's
 * status unchanged and leave judging it to the caller. The quiet functions and the blob's
 * abandoning use a status vector of their own, so an error the caller is still holding is not
 * overwritten during cleanup.
 */
#include "drivers/fib/fib_handles.h"

namespace repl {

void DetachQuietly(const FBClientEntries& client, isc_db_handle& handle) noexcept {
  ISC_STATUS_ARRAY own = {};
  client.isc_detach_database(own, &handle);
}

void RollBackQuietly(const FBClientEntries& client, isc_tr_handle& handle) noexcept {
  ISC_STATUS_ARRAY own = {};
  client.isc_rollback_transaction(own, &handle);
}

void DropQuietly(const FBClientEntries& client, isc_stmt_handle& handle) noexcept {
  ISC_STATUS_ARRAY own = {};
  client.isc_dsql_free_statement(own, &handle, DSQL_drop);
}

ISC_STATUS TAttachmentHandle::Attach(ISC_STATUS* status, const char* path, short block_length, const char* block) {
  // An attachment held before the call must survive a failed attach; only a handle that was empty
  // beforehand is reset to zero.
  const bool held = handle_ != 0;
  const ISC_STATUS result = client_->isc_attach_database(status, 0, path, &handle_, block_length, block);
  if (result != 0 && !held) handle_ = 0;
  return result;
}

ISC_STATUS TAttachmentHandle::Create(ISC_STATUS* status, const char* path, short block_length, const char* block) {
  const bool held = handle_ != 0;
  const ISC_STATUS result = client_->isc_create_database(status, 0, path, &handle_, block_length, block, 0);
  if (result != 0 && !held) handle_ = 0;
  return result;
}

ISC_STATUS TAttachmentHandle::Drop(ISC_STATUS* status) {
  const ISC_STATUS result = client_->isc_drop_database(status, &handle_);
  // After a failed drop the attachment stays owned, so it can still be detached.
  if (result == 0) handle_ = 0;
  return result;
}

ISC_STATUS TAttachmentHandle::Detach(ISC_STATUS* status) {
  if (!handle_) return 0;
  const ISC_STATUS result = client_->isc_detach_database(status, &handle_);
  // Forgotten even on failure, so a second Detach returns 0 without calling the client.
  handle_ = 0;
  return result;
}

ISC_STATUS TTransactionHandle::Start(ISC_STATUS* status, TAttachmentHandle& attachment, unsigned short block_length,
                                     const char* block) {
  // An owner that still holds a transaction hands it to the client as it is, which refuses it; it stays owned.
  const bool held = handle_ != 0;
  const ISC_STATUS result = client_->isc_start_transaction(status, &handle_, 1, attachment.get(), block_length, block);
  if (result != 0 && !held) handle_ = 0;
  return result;
}

ISC_STATUS TTransactionHandle::Commit(ISC_STATUS* status) {
  if (!handle_) return 0;
  const ISC_STATUS result = client_->isc_commit_transaction(status, &handle_);
  // A failed commit leaves the transaction open and owned, so that Rollback can still end it;
  // Rollback itself forgets the handle whatever the status.
  if (result == 0) handle_ = 0;
  return result;
}

ISC_STATUS TTransactionHandle::Rollback(ISC_STATUS* status) {
  if (!handle_) return 0;
  const ISC_STATUS result = client_->isc_rollback_transaction(status, &handle_);
  handle_ = 0;
  return result;
}

ISC_STATUS TStatementHandle::Allocate(ISC_STATUS* status, TAttachmentHandle& attachment) {
  // The client allocates only into a zero handle, so a statement held from earlier goes first.
  Free();
  const ISC_STATUS result = client_->isc_dsql_allocate_statement(status, attachment.get(), &handle_);
  if (result != 0) handle_ = 0;
  return result;
}

ISC_STATUS TStatementHandle::CloseCursor(ISC_STATUS* status) {
  // DSQL_close ends just the cursor: the statement stays prepared and can be executed again.
  return client_->isc_dsql_free_statement(status, &handle_, DSQL_close);
}

void TBlobHandle::Abandon() noexcept {
  if (!handle_) return;
  ISC_STATUS_ARRAY own = {};
  // Cancelling discards a blob being written, while closing keeps it.
  if (ending_ == kCancel)
    client_->isc_cancel_blob(own, &handle_);
  else
    client_->isc_close_blob(own, &handle_);
  handle_ = 0;
}

}  // namespace repl
