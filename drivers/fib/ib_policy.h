// The InterBase engine of the shared Firebird/InterBase layers: the same statements, database driver and
// configuration reader as Firebird's, made with InterBasePolicy().
//
// What the policy says differs: the client is the InterBase binding's table (ib_client.h) with its status
// routines; tags and trace lines start "TIB"; booleans are SQL type 590 of 2 bytes; the capture objects are
// REPL_LOG (which holds every publisher's rows, PUBDBNO being the source database's own number),
// REPL_SEPARATOR (the separator of each table, taken when a log row's SEP is NULL) and MANUAL_LOG; the on-disk
// structure version is the major number alone; a registered dialect is kept unless the database's is lower, and
// none registered takes the database's; the user and password items are always sent.
//
// The log's SEQNO: in a dialect-3 database it is a BIGINT and read as 64 bits. In a dialect-1 database (the
// InterBase store's own) the column is a 32-bit INTEGER: the capture trigger's generator value no longer fits
// after 2^31 - 1 changes, and the insert into the log then fails in the trigger, so the captured change is
// refused with the application's own statement rather than lost or written with a wrapped number.
// The server itself binds SEQNO as a 64-bit number everywhere, so a BIGINT log works unchanged.
#pragma once

#include "core/configuration.h"
#include "core/database.h"
#include "drivers/fib/fib_policy.h"

namespace repl {

const TFIBPolicy& InterBasePolicy();

// The creators of kind 0, stored by LoadIBClient only when the InterBase client is bound.
TDatabase* CreateIBDatabase();
TConfiguration* CreateIBConfiguration();

}  // namespace repl
