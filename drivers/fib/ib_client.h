// The InterBase client library, bound once at program start-up.
//
// The InterBase client offers the isc_* API of the Firebird client, so the engine layer reaches it through the
// same kind of table: IBClient() holds the 40 entry points both clients share (its isc_portable_integer entry is
// the InterBase client's isc_vax_integer, which reads the same little-endian numbers), and IBArrayClient() the
// four array calls of the second descriptor version that only InterBase has. isc_dsql_exec_immed2, fb_interpret,
// the service calls, fb_shutdown_callback and fb_cancel_operation stay null: the InterBase client has none.
// Here the library is `libibclient.so` (YORVMIRROR_IBCLIENT names another file); platform/ibclient builds our
// stand-in under that name.
//
// Loading: BindIBClientLibrary() binds the library once (LoadIBClient in ib_register.h calls it and registers
// the kind). When the library loads it resolves the 44 names in their order (a name the library lacks leaves its
// entry null). When it does not load nothing is bound. There is no retry; the library is never unloaded.
//
// Status vectors: as the Firebird binding's (fb_client.h), every message interpreted with isc_interprete into
// bounded buffers (1,024 bytes a logged line, 512 the SQL message, 4,096 a thrown text). The shared status vector
// is written by IB_GetDatabaseInfo on the database thread.
#pragma once

#include <ibase.h>

#include <cstdint>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_policy.h"

namespace repl {

constexpr int kIBClientEntryCount = 44;
extern const char* const kIBClientEntryNames[kIBClientEntryCount];

// Binds the library (see the contract above). True when it is bound. Calling it again changes nothing.
bool BindIBClientLibrary();
bool IBClientLoaded();
const FBClientEntries& IBClient();
// A test may replace single entries over a real database, and must restore them.
FBClientEntries& MutableIBClient();
const IBArrayEntries& IBArrayClient();
IBArrayEntries& MutableIBArrayClient();
ISC_STATUS* SharedIBStatus();

// The exception of CheckIBStatus: only the call-site tag (static text, not owned).
class IBException {
 public:
  explicit IBException(const char* tag) : tag_(tag ? tag : "") {}
  const char* Tag() const { return tag_; }

 private:
  const char* tag_;
};

// status when it is 0 or 100; any other value throws IBException(tag).
ISC_STATUS CheckIBStatus(ISC_STATUS status, const char* tag);
// As ShowFBStatus, over the InterBase client; trace line "ShowIBStatus". Never throws.
void ShowIBStatus(const ISC_STATUS* status, const char* tag) noexcept;
// As ThrowFBStatus, over the InterBase client; trace line "ThrowIBStatus".
[[noreturn]] void ThrowIBStatus(const ISC_STATUS* status, const char* tag);
// As FB_GetDatabaseInfo with isc_vax_integer and the InterBase shared status vector; no trace line.
int IB_GetDatabaseInfo(isc_db_handle handle, int32_t& ods, uint16_t& dialect);
// As FB_Ping.
int IB_Ping(isc_db_handle& handle);

}  // namespace repl
