#include "drivers/fib/ib_register.h"

#include <mutex>

#include "core/creators.h"
#include "drivers/fib/fib_configuration.h"
#include "drivers/fib/fib_engine.h"
#include "drivers/fib/ib_client.h"
#include "drivers/fib/ib_policy.h"

namespace repl {

bool LoadIBClient() {
  // Registered once, as the binding is bound once: a later call leaves the tables as they are.
  static std::once_flag once;
  std::call_once(once, [] {
    if (BindIBClientLibrary()) RegisterCreators(DB_INTERBASE, &CreateIBDatabase, &CreateIBConfiguration);
  });
  return IBClientLoaded();
}

TDatabase* CreateIBDatabase() {
  auto* db = new TFBDatabase(InterBasePolicy());
  db->Dialect = 0;  // the database's own at the first connection, unless the registration gives one
  return db;
}

TConfiguration* CreateIBConfiguration() { return new TFBConfiguration(InterBasePolicy()); }

}  // namespace repl
