// The InterBase target: a database reached through the stand-in InterBase client (here a Firebird 3 file), which
// the pair writes as a database of kind 0. What a DBA sees is its tables, and the source's manual log for the
// changes it refused.
#include <cstdlib>
#include <memory>

#include "core/database.h"
#include "drivers/fib/ib_client.h"
#include "drivers/fib/ib_register.h"
#include "tests/support/fb_run.h"
#include "tests/support/support.h"
#include "tests/targets/firebird_target.h"
#include "tests/targets/targets.h"

namespace testsupport {

namespace {

class InterBaseTarget : public FirebirdTarget {
 public:
  InterBaseTarget() {
    // Bound as a server binds it at start-up, before the first registration of kind 0.
    setenv("YORVMIRROR_IBCLIENT", BinaryPath("platform/ibclient/libibclient.so").c_str(), 1);
    repl::LoadIBClient();
  }

  // The target's commits pass the InterBase client's table.
  void BreakCommits() override { RefuseCommits(path_, repl::MutableIBClient()); }

 protected:
  void RegisterTargetDatabase(const SuitePair& pair) override {
    repl::RegisterDatabase({.Kind = repl::DB_INTERBASE,
                            .Number = 2,
                            .ConnectionString = path_,
                            .Name = "TGT",
                            .Priority = pair.target_priority,
                            .CharacterSet = "UTF8",
                            .AdminUser = "SYSDBA"});
  }
};

}  // namespace

std::unique_ptr<ReplicationTarget> MakeInterBaseTarget() { return std::make_unique<InterBaseTarget>(); }

}  // namespace testsupport
