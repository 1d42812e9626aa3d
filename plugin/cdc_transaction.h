// ReplTransaction: one replicated Firebird transaction written as one version-4 change file.
//
// Records are appended to the block writer; the file is created under its ".tmp" name only when the first block
// is full or at commit. Savepoints remember writer positions and a rollback to one moves the position back, so
// the rolled-back records vanish from the file; the savepoint itself stays open, as in SQL. Commit appends the
// commit record, truncates what an earlier, longer state left behind, syncs and closes the file, and takes the
// file's ordering key; release hands a committed file to the folder's PublishOrder, which gives it its ".fbl"
// name in commit order, and deletes the file of any other transaction.
//
// Broken state: a savepoint rollback whose seek failed, or a record left unfinished by a failure and not rolled
// back since, would let a commit replicate rolled-back or half-written rows; such a transaction refuses to commit.
//
// Threads: one thread at a time per object; the objects share only the plug-in's read-only folder and the
// folder's mutex-protected PublishOrder. No C++ exception leaves an interface method. Ownership: created by
// ReplPlugin::startTransaction, deleted by release(); the plug-in must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/block_file.h"
#include "platform/replhost/repl_interfaces.h"

namespace cdc {

class ReplPlugin;

struct SavepointEntry {
  int32_t number;
  int64_t position;  // a Tell() value
};

class ReplTransaction final : public Firebird::IReplTransaction, public repl::TWriteFile {
 public:
  ReplTransaction(ReplPlugin& plugin, int64_t number);
  ~ReplTransaction() override;
  ReplTransaction(const ReplTransaction&) = delete;
  ReplTransaction& operator=(const ReplTransaction&) = delete;

  // Names the file and writes the header into the buffer. Throws repl::ReplException.
  void Start();

  void release() override;
  int insertRecord(Firebird::IStatus* status, Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                   Firebird::ReplicatedRecord* record) override;
  int updateRecord(Firebird::IStatus* status, Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                   Firebird::ReplicatedRecord* old_record, Firebird::ReplicatedRecord* new_record) override;
  int deleteRecord(Firebird::IStatus* status, Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                   Firebird::ReplicatedRecord* record) override;
  int storeSequence(Firebird::IStatus* status, const char* name, int64_t value) override;
  int commit(Firebird::IStatus* status) override;
  void startSavepoint(Firebird::IStatus* status, int number) override;
  void releaseSavepoint(Firebird::IStatus* status, int number) override;
  void rollbackSavepoint(int number) override;

  const std::string& TempPath() const { return temp_path_; }

 private:
  enum class Image { kOld, kNew };
  struct Context {
    Firebird::IStatus* status;
    Firebird::IAttachment* attachment;
    Firebird::ITransaction* transaction;
  };

  // The body of insert, update and delete; throws repl::ReplException from the writer.
  int WriteRowRecord(uint8_t tag, const Context& ctx, Firebird::ReplicatedRecord* old_record,
                     Firebird::ReplicatedRecord* new_record);
  void PutName(Firebird::IStatus* status, const char* name, bool* ok);
  void PutValueItem(const Context& ctx, Firebird::FieldCursor* cursor, Image image);
  void PutBlob(const Context& ctx, const void* blob_id);
  // Runs a record slot: converts every exception into the status and marks a failed record unfinished.
  template <typename Body>
  int Guard(Firebird::IStatus* status, Body body);

  ReplPlugin& plugin_;
  int64_t number_;
  std::string temp_path_;
  bool committed_ = false;
  bool broken_ = false;         // a savepoint rollback could not move the file back
  int64_t unfinished_at_ = -1;  // start of the oldest record a failure left unfinished, or -1
  uint64_t order_key_ = 0;      // the ordering key of the final name, taken at commit
  int64_t header_end_ = 0;
  std::vector<SavepointEntry> savepoints_;    // oldest first; the newest is back()
  std::unique_ptr<unsigned char[]> segment_;  // the blob segment buffer, allocated at the first blob
};

}  // namespace cdc
