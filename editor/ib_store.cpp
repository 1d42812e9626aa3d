/*
 * Sets up the InterBase configuration store: one shared policy object that steers the
 * Firebird-family store code, and a creator that hands out new stores built on it. Registration
 * binds the client library first and enters the store and database creators only when that
 * succeeds.
 */
#include "editor/ib_store.h"

#include "drivers/fib/ib_policy.h"
#include "drivers/fib/ib_register.h"
#include "editor/creators.h"
#include "editor/databases.h"

namespace editor {

// The static is built on the first call and lasts until the program ends, so the reference stays
// valid for as long as a store uses it.
const TFIBStorePolicy& InterBaseStorePolicy() {
  static const TFIBStorePolicy policy{&repl::InterBasePolicy(),
                                      "IBC",
                                      "IBC-GDI",
                                      "IBC:CGDI",
                                      "TIBC::Finalize",
                                      "IBC::Rollback",
                                      "IBC::ES",
                                      "IBC::GV",
                                      1,
                                      false,
                                      10,
                                      true,
                                      112};
  return policy;
}

TConfiguration* CreateIBConfiguration() { return new TIBConfiguration(); }

bool RegisterInterBaseCreators() {
  if (!repl::LoadIBClient()) return false;
  ConfigurationCreators[DBMS_INTERBASE] = CreateIBConfiguration;
  DatabaseCreators[DBMS_INTERBASE] = CreateIBDatabase;
  return true;
}

}  // namespace editor
