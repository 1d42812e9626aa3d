// The replication interfaces between a Firebird server (the host) and a capture plug-in, interface version 30.
//
// Firebird 3 ships no replication plug-in interfaces, so they are declared here as plain abstract C++ classes,
// shared by the plug-in (libyorv_cdc.so) and by our stand-in host (platform/replhost). The order of the virtual
// functions is the vtable slot order the two sides agree on: do not reorder, insert or remove any, and keep the
// destructors last (GCC gives a virtual destructor two slots, the complete and the deleting one).
//
// The objects the host hands over (IStatus, IAttachment, ITransaction, IBlob) are the public Firebird object
// interfaces of firebird/Interface.h; a plug-in calls them through Firebird::CheckStatusWrapper, so no C++
// exception is thrown by those calls. No exception may leave any method below either: the caller is a database
// server in C-style code.
//
// Ownership: the host owns records and field cursors (a cursor lives as long as its record and is reset by each
// getFields call); the plug-in owns the IReplPlugin and IReplTransaction objects it returns, which end with their
// own release(). The plug-in object must outlive every transaction it started.
// Threads: a transaction is used by one thread at a time; several transactions of one plug-in may run at once.
#pragma once

#include <cstdint>

#include <firebird/Interface.h>

namespace Firebird {

// The version a host speaks when it calls getReplPlugin.
constexpr int kReplInterfaceVersion = 30;

// One field of a row image, walked with next() until hasField() answers false.
class FieldCursor {
 public:
  virtual bool hasField() = 0;        // 0
  virtual const char* getName() = 0;  // 1: the field name, zero-terminated
  virtual int getType() = 0;          // 2: the Firebird descriptor type; 0: nothing to write
  virtual int16_t getScale() = 0;     // 3
  virtual int getLength() = 0;        // 4: bytes of the value as getData holds it
  virtual int getCharset() = 0;       // 5: character set number of text fields
  virtual bool isNull() = 0;          // 6
  virtual const void* getData() = 0;  // 7: the value's bytes; for blobs and arrays the 8-byte blob id
  virtual void next() = 0;            // 8

 protected:
  ~FieldCursor() = default;
};

// A row image (old or new) of one relation.
class ReplicatedRecord {
 public:
  virtual unsigned getFieldCount() = 0;       // 0
  virtual const char* getRelationName() = 0;  // 1: zero-terminated, or null
  virtual unsigned getRecordLength() = 0;     // 2: bytes of the row image
  virtual FieldCursor* getFields() = 0;       // 3: the cursor, standing on the first field

 protected:
  ~ReplicatedRecord() = default;
};

// The changes of one transaction. The record and sequence calls return 0 on success, else a Firebird status
// code that is also set in the status object.
class IReplTransaction {
 public:
  virtual void release() = 0;  // 0: completes (when committed) or discards the file, and deletes the object
  virtual int insertRecord(IStatus* status, IAttachment* attachment, ITransaction* transaction,
                           ReplicatedRecord* record) = 0;  // 1
  virtual int updateRecord(IStatus* status, IAttachment* attachment, ITransaction* transaction,
                           ReplicatedRecord* old_record, ReplicatedRecord* new_record) = 0;  // 2
  virtual int deleteRecord(IStatus* status, IAttachment* attachment, ITransaction* transaction,
                           ReplicatedRecord* record) = 0;                           // 3
  virtual int storeSequence(IStatus* status, const char* name, int64_t value) = 0;  // 4
  virtual int commit(IStatus* status) = 0;                                          // 5
  virtual void startSavepoint(IStatus* status, int number) = 0;                     // 6
  virtual void releaseSavepoint(IStatus* status, int number) = 0;                   // 7
  virtual void rollbackSavepoint(int number) = 0;                                   // 8
  virtual ~IReplTransaction() = default;                                            // 9, 10
};

// The plug-in object returned by getReplPlugin.
class IReplPlugin {
 public:
  virtual void release() = 0;                                                       // 0
  virtual IReplTransaction* startTransaction(IStatus* status, int64_t number) = 0;  // 1
  virtual ~IReplPlugin() = default;                                                 // 2, 3
};

}  // namespace Firebird

// The plug-in's only export. Returns null with the reason in *status when the version is not 30 or the
// configuration is unusable.
extern "C" {
typedef Firebird::IReplPlugin* (*GetReplPluginFunction)(Firebird::IStatus* status, int version,
                                                        Firebird::IConfig* config);
}
