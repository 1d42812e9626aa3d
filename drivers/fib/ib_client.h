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
// Loading: LoadIBClient() runs once from the program's main before start-up reads anything. When the library
// loads it resolves the 44 names in their order (a name the library lacks leaves its entry null) and stores
// CreateIBDatabase and CreateIBConfiguration at kind 0 of the creator tables. When it does not load nothing is
// written and the kind stays unregistered: a configuration of kind 0 is refused as unsupported. There is no
// retry; the library is never unloaded.
//
// Status vectors: as the Firebird binding's (fb_client.h), every message interpreted with isc_interprete into
// bounded buffers (1,024 bytes a logged line, 512 the SQL message, 4,096 a thrown text). The shared status vector
// is written by IB_GetDatabaseInfo on the database thread.
#pragma once

#include <ibase.h>

#include <cstdint>

#include "drivers/fib/fb_client.h"

namespace repl {

// The InterBase array descriptor of the second version (68-byte names; bounds at byte 148).
struct ISC_ARRAY_DESC_V2 {
  short array_desc_version;
  unsigned char array_desc_dtype;
  char array_desc_subtype;
  char array_desc_scale;
  unsigned short array_desc_length;
  char array_desc_field_name[68];
  char array_desc_relation_name[68];
  short array_desc_dimensions;
  short array_desc_flags;
  ISC_ARRAY_BOUND array_desc_bounds[16];
};
static_assert(offsetof(ISC_ARRAY_DESC_V2, array_desc_bounds) == 148, "version-2 array descriptor");
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_bounds) == 72, "classic array descriptor");

struct IBArrayEntries {
  ISC_STATUS (*isc_array_get_slice2)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, ISC_QUAD*,
                                     const ISC_ARRAY_DESC_V2*, void*, ISC_LONG*) = nullptr;
  ISC_STATUS (*isc_array_lookup_bounds2)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, const ISC_SCHAR*,
                                         const ISC_SCHAR*, ISC_ARRAY_DESC_V2*) = nullptr;
  ISC_STATUS (*isc_array_lookup_desc2)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, const ISC_SCHAR*,
                                       const ISC_SCHAR*, ISC_ARRAY_DESC_V2*) = nullptr;
  ISC_STATUS (*isc_array_put_slice2)(ISC_STATUS*, isc_db_handle*, isc_tr_handle*, ISC_QUAD*,
                                     const ISC_ARRAY_DESC_V2*, void*, ISC_LONG*) = nullptr;
};

constexpr int kIBClientEntryCount = 44;
extern const char* const kIBClientEntryNames[kIBClientEntryCount];

// Binds the library and registers the InterBase creators (see the contract above). True when it is bound.
// Calling it again changes nothing.
bool LoadIBClient();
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
