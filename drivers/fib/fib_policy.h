// What one client engine of the Firebird family is to the shared engine layer, and the owners of its handles.
//
// The statements, the database driver and the configuration reader are written once over the isc_* API. What
// an engine does differently is a value of its TFIBPolicy, never a test of the engine's kind at the call site:
//   - the client's entry table (bound by the engine's binding) and the binding's status routines,
//   - the prefix that heads the call-site tags and trace lines of the statements and the database ("TFB"),
//     and the engine's names in the texts that a DBA reads ("Firebird", "FB"),
//   - the version of the descriptors the engine describes into (the client's own XSQLDA: version 1),
//   - the boolean type: its SQL type code and width, or none,
//   - the names of the log tables and the statements the source side runs over them.
// FirebirdPolicy() and InterBasePolicy() (ib_policy.h) are the engine policies. A policy is immutable and lives for the process; its client
// table is the binding's own, so a test that replaces an entry of the bound table is seen through the policy.
//
// Tags: every tag that starts with the engine's prefix is written at its call site without it (TEngineTag); the
// whole text is made only when a failure or a log line shows it, and kept for the process (exceptions carry
// static tags).
//
// TStatementHandle owns a statement handle: freed (DSQL_drop, with a status vector of its own so the caller's
// vector keeps its error) when the owner goes, unless released to a longer-lived owner or forgotten because the
// attachment that held it is gone. TBlobHandle owns an open blob: one that is still open when its owner goes is
// cancelled (a blob being written) or closed (a blob being read), again with a status vector of its own.
// Threads: a policy may be read from any thread; handle owners belong to the thread of their attachment.
#pragma once

#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_handles.h"
#include "drivers/fib/sqlda.h"

namespace repl {

// A call-site tag that continues the engine's prefix: TEngineTag{"DB::FLR"} is "TFBDB::FLR" for Firebird.
struct TEngineTag {
  const char* rest;
};
// "DB::FLR"_tag
constexpr TEngineTag operator""_tag(const char* rest, size_t) { return TEngineTag{rest}; }

struct TFIBLogTables {
  const char* log;         // the change log the capture triggers fill
  const char* manual_log;  // where rows that need a person go
  // The source side's statements over them.
  const char* select;        // the pair's rows in sequence order
  const char* delete_range;  // the rows marked since the previous delete
  const char* delete_row;    // one parked row
  const char* move_row;      // a row copied to the manual log
  // Whether a row of the pair after a sequence number names a key of a table (its old or its new key text).
  const char* later_key;
};

// The array calls of the second descriptor version, which only the InterBase client has (ib_client.h binds
// them); a policy without them leaves its pointer null.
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

struct TTagText {
  const char* key;
  const char* text;
};

struct TFIBPolicy {
  int32_t database_kind;   // the creator table's index of the engine's databases (3)
  const char* engine;      // "Firebird": the engine's name in the texts that a DBA reads
  const char* short_name;  // "FB": the engine's name in the transaction trace lines
  const char* prefix;      // "TFB": the head of the statements' and the database's tags and trace lines
  const FBClientEntries* client;
  short sqlda_version;   // the descriptor layout the engine describes into
  int16_t boolean_type;  // SQL type code of the engine's boolean; 0 when it has none
  int boolean_width;     // bytes of a boolean value
  TFIBLogTables log_tables;

  // The binding's status routines for this engine's client.
  void (*show_status)(const ISC_STATUS* status, const char* tag) noexcept;
  void (*throw_status)(const ISC_STATUS* status, const char* tag);  // never returns
  int (*ping)(isc_db_handle& handle);
  int (*database_info)(isc_db_handle handle, int32_t& ods, uint16_t& dialect);
  ISC_STATUS* (*shared_status)();  // the vector database_info writes

  // The log holds the rows of every publishing database: the source's own number (PUBDBNO) is the second
  // parameter of every log statement, and each table's separator is joined in from a table of its own (the
  // select's eighth column), taken when a row's SEP is NULL.
  bool publisher_log = false;
  // The on-disk structure version is the major number alone (its thresholds compare with 10, not 110).
  bool ods_major_only = false;
  // A registered dialect is kept unless the database's own is lower (then a warning and the database's); none
  // registered (0) takes the database's. Without it the database's dialect is always taken.
  bool keeps_registered_dialect = false;
  // The attachment's parameter block always carries the user and password items, also when they are empty.
  bool always_sends_credentials = false;
  // The client has the second descriptor layout (68-byte names): a table whose names do not fit version 1 gets
  // version-2 descriptors for its statements, on an on-disk structure newer than 10 (TFBDatabase::ChooseSQLDA).
  bool long_name_descriptors = false;
  // A changed row is re-read by one singleton execution on an on-disk structure newer than 10 (the cursor's
  // execute, fetch and close on older ones). Without it the cursor serves every version.
  bool singleton_reread = false;
  // The engine's own texts of tags and messages: a tag whose rest (or whole plain text) is a key of this table is
  // shown as its text, and so is a log line or message the Firebird code writes (Text; an empty text leaves a
  // trace line out); ended by a null key. Tags without an entry are the prefix and the rest; texts without one
  // are Firebird's.
  const TTagText* tag_texts = nullptr;
  // The array calls of the second descriptor version (long names), where the client has them.
  const IBArrayEntries* array_client = nullptr;
  // The level-3 line of a new attachment (the connection string follows).
  const char* connected_text = "Connected to DB: ";
  // A statement's plan that the server does not give (a failing information call) is the empty text, as a
  // missing plan item is; without it the failure is thrown.
  bool quiet_plan = false;
  // The execute and fetch calls take the descriptors' version (1 or 2) where Firebird's take the dialect.
  bool descriptor_version_argument = false;
  // The configuration reader's level-7 line at the end of a load that succeeded; none when null.
  const char* config_loaded_text = nullptr;
  // The configuration reader's level-7 line at every call that queues the event wait, before it looks whether a
  // wait is queued already; none when null.
  const char* queue_call_text = nullptr;
  // A table statement's parameters are described by the client's describe call (isc_dsql_describe_bind). Without
  // it, by an information request of the same items into a buffer sized for the statement
  // (DescribeParametersFromInfo), and by the describe call only for an answer that it does not take: Firebird's
  // describe call clears a 32 KB information buffer twice, which makes it cost three times the request, and a run
  // describes two statements for every table it meets.
  bool describe_call = false;

  const FBClientEntries& Client() const { return *client; }
  [[noreturn]] void ThrowStatus(const ISC_STATUS* status, const char* tag) const;
  bool HasBoolean() const { return boolean_type != 0; }
  // The whole tag (prefix and rest), kept for the process.
  const char* Tag(TEngineTag tag) const;
  // A plain tag, or the engine's own text for it.
  const char* Tag(const char* tag) const;
  // A log line or message as the Firebird code writes it, or the engine's own text for it.
  const char* Text(const char* firebird_text) const { return Tag(firebird_text); }
};

// The Firebird engine: the binding of fb_client.h, tags "TFB...", version-1 descriptors, the 1-byte boolean
// (SQL_BOOLEAN), REPL$LOG and REPL$MANUAL_LOG.
const TFIBPolicy& FirebirdPolicy();

// A text kept for the process: the same text gives the same pointer.
const char* KeptText(const std::string& text);

}  // namespace repl
