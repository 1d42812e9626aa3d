// The InterBase engine of the shared Firebird/InterBase layers: the same statements, database driver and
// configuration reader as Firebird's, made with InterBasePolicy().
//
// What the policy says differs: the client is the InterBase binding's table (ib_client.h) with its status
// routines; tags and trace lines start "TIB"; booleans are SQL type 590 of 2 bytes; the capture objects are
// REPL_LOG (which holds every publisher's rows, PUBDBNO being the source database's own number),
// REPL_SEPARATOR (the separator of each table, taken when a log row's SEP is NULL) and MANUAL_LOG; the on-disk
// structure version is the major number alone; a registered dialect is kept unless the database's is lower, and
// none registered takes the database's; the user and password items are always sent. A table whose source or
// target names (table or fields) exceed 31 characters gets version-2 descriptors (68-byte names) for its
// statements, unless the on-disk structure is 10 or older; its long-named array columns are written through the
// version-2 array calls, and a client without them refuses such a column ("Long object names are not supported
// by used Interbase client"). A changed source row is re-read by one singleton execution, on a structure of 10 or
// older through the cursor. A plan the server cannot give is left out. The tags a DBA reads are the engine's own
// ("7" a failed attach, "15" a failed detach, "72" the configuration database's attach, "99" a statistics write
// ...): kIBTags in ib_policy.cpp, the rest "TIB" and the shared rest. So are the texts of its messages and log
// lines where they are not Firebird's ("Error getting number of affected rows.", "work in off-line mode"), in
// the same table.
//
// The log's SEQNO: in a dialect-3 database it is a BIGINT and read as 64 bits; the server binds SEQNO as a 64-bit
// number in every log statement, so such a log never runs out. In a dialect-1 database (the InterBase store's
// own) the column is a 32-bit INTEGER and the generator that numbers it is 32 bits wide too: the number after
// 2^31 - 1 changes wraps to -2^31. The log select orders by SEQNO, so from then on the newer changes sort before
// the older ones still in the log (a pair that is behind at that moment applies them out of order), and after
// 2^32 changes a number could meet one still in the log (its primary key refuses that change). A DBA should
// drain the log and reset the generator before it reaches 2^31, or keep the log in dialect 3.
#pragma once

#include "drivers/fib/fib_policy.h"

namespace repl {

// The engine's policy; its creators are registered by ib_register.h.
const TFIBPolicy& InterBasePolicy();

}  // namespace repl
