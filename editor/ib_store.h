// The configuration store for a configuration database kept in InterBase (configuration type 0): the store of the
// Firebird family (fib_store.h) with InterBase's policy. What that policy says differs from Firebird's:
//   - every client call goes through the InterBase binding (drivers/fib/ib_client.h) and its status routines,
//     with the tags "IBC", "IBC-GDI" (database information after an attach), "IBC:CGDI" (after a create),
//     "TIBC::Finalize", "IBC::Rollback", "IBC::ES" and "IBC::GV";
//   - statements run in dialect 1 until the database has said its own; a new database is created without naming
//     a dialect or character set, which makes it a dialect-1 database, and is then asked for both;
//   - the connection block holds at most 112 bytes (version, user name, password, role with their items);
//   - a singleton select on a database of on-disk structure 10 or older fetches its row and one more, newer ones
//     use the client's singleton execution;
//   - the InterBase client has no immediate select, so generator values, the next numbers and the version read
//     prepare a statement of their own for each call.
// Entity operations, scripts, blobs and the signal are the shared store's.
#pragma once

#include "editor/fib_store.h"

namespace editor {

const TFIBStorePolicy& InterBaseStorePolicy();

class TIBConfiguration : public TFIBConfiguration {
 public:
  TIBConfiguration() : TFIBConfiguration(InterBaseStorePolicy()) {}
};

// The creator of ConfigurationCreators[0]: a new store owned by the caller. Only entered once the InterBase client
// is bound.
TConfiguration* CreateIBConfiguration();

}  // namespace editor
