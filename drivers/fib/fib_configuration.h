// The server's configuration reader for a configuration database on Firebird (configuration kind 3) or on
// InterBase (kind 0), as its policy says.
//
// Init attaches, reads REPL$CONFIG, REPL$DATABASES, the schemata joined with their targets, REPL$RELATIONS,
// REPL$KEYFIELDS, REPL$SEQUENCES and REPL$SCHEDULE (after the version) in one read-committed transaction through
// the load every reader shares (core/config_reading.h), which hands every row to the registration functions
// (core/model.h, core/database.h); the global settings go straight into
// the log, mail, scheduler and conflict defaults. It then prepares the statistics update, commits, and listens to
// the database events "RELOAD", "REPLNOW" and "EXITNOW" posted by REPL$NOTIFY. Data fields are read later, when
// a table is first used (ReadFields): those of every table of its pair at once, kept for the load; keywords and
// the extra database parameters on request.
//
// Results of Init: 0 loaded; 1 no connection (attach, database information or transaction start failed: logged
// under "FBC-Attach", "FBC-GDI", "FBC-ST"); 2 an error while reading (a client failure with its step tag such as
// "FBC-DB F", a wrong version "CheckVersion", a registration error), logged, mailed, the transaction rolled back;
// 3 out of memory. Events that cannot be set up are logged and the load still succeeds.
//
// Events: the first answer of the engine after a wait is queued on a new attachment reports every event once.
// Init therefore takes that answer as the baseline (waiting for it a few seconds) before it queues the wait the
// control loop relies on; only counts that change after the baseline wake the server. The event buffers, the
// counts and the pending-wait flag are process-wide and outlive every reader, because the client may call the
// callback on its own thread after a reader is gone. The callback sets ExitFlag and a control event
// (core/control.h) and takes no lock; EXITNOW outranks REPLNOW, which outranks RELOAD. Codes other than 1, 2
// and 4 of REPL$NOTIFY post nothing (sql/Config.sql), so the server's own notifications 7 and 8 wake nobody.
//
// Statistics: UpdateRelationStats writes the counters of every relation of the pair with KeepStats set and a
// non-zero total in one transaction, notifies with code 7 and commits. It runs many times a run (at commit points,
// at most about once a second: core/replicate.h), so both of its statements are prepared once per load, by Init,
// and kept until Final. It does not reset the counters: the
// caller resets them only after this returned, so a failed write (thrown as ReplAutoException with its tag,
// RunErrorFlag set, the transaction rolled back) keeps them for the next write and nothing is counted twice
// or lost.
//
// Engine: the reader reaches its client only through its policy (fib_policy.h); the default is Firebird's.
//
// Threads: everything but the event callback runs on the control loop's thread. Ownership: the reader owns its
// attachment, statements and descriptors (released with it); ConfigFinal calls Final and deletes it. Passwords never
// reach the log.
#pragma once

#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/config_reading.h"
#include "core/configuration.h"
#include "drivers/fib/fib_handles.h"
#include "drivers/fib/fib_policy.h"
#include "drivers/fib/sqlda.h"

namespace repl {

class TFBConfiguration : public TConfiguration, private ConfigRowSource {
 public:
  TFBConfiguration() : TFBConfiguration(FirebirdPolicy()) {}
  // A reader over another engine of the family: its client table, status routines and descriptor version.
  explicit TFBConfiguration(const TFIBPolicy& policy);
  ~TFBConfiguration() override;

  int Init(const std::string& user, const std::string& role, const std::string& password,
           const std::string& name) override;
  void Final() override;
  void QueueEvents() override;
  void UpdateRelationStats(REPLINFO& pair) override;
  void ErrorNotify() override;
  void ReadFields(REPLINFO& pair, TRelation& relation) override;
  bool IsAlive() override;
  int GetKeywords(int32_t kind, char* buffer, size_t size, int32_t* count) override;
  size_t GetSomeMoreParams(char* buffer, size_t size) override;

  // 0 when an event wait is queued (now or already), 1 when queueing failed.
  int QueueEventWait();
  // 0 and 100 pass and are returned; anything else sets RunErrorFlag and throws through ThrowFBStatus with the
  // object's status vector and the tag.
  ISC_STATUS CheckStatus(ISC_STATUS status, const char* tag);

  // The attachment (0 when none), for tests that break the connection.
  isc_db_handle Attachment() const { return attachment_.value(); }

  const TFIBPolicy& Policy() const { return *policy_; }
  // The descriptor-version argument of the execute and fetch calls: the dialect for Firebird, which does not read
  // it; the descriptor's layout (1 or 2) for InterBase, which does.
  uint16_t DescriptorArgument(const XSQLDA* descriptor) const {
    if (!policy_->descriptor_version_argument) return dialect_;
    return descriptor ? static_cast<uint16_t>(descriptor->version) : uint16_t{SQLDA_VERSION1};
  }
  const FBClientEntries& Client() const { return policy_->Client(); }

 private:
  // A level-7 line as the Firebird reader writes it, or the engine's own text for it; an empty own text writes
  // nothing.
  void Trace(const char* firebird_text) const;
  void ReadConfiguration();
  // The row source of the load (core/config_reading.h): the queries run in the reading transaction, a
  // database's extra parameters are read from their blob while it is registered.
  config::Store StoreKind() const override { return config::Store::Firebird; }
  void Run(const ConfigQuery& query, const std::function<void(const ConfigSourceRow&)>& each) override;
  void WithMoreParams(const ConfigSourceRow& row, int column, const std::function<void()>& registration) override;
  void PrepareStatistics();
  void SetUpEvents();
  // The attachment a reload kept: taken over when it was made for this reader's connection and still answers
  // (true), otherwise ended.
  bool TakeHeldAttachment();
  void ReleaseHeldAttachment();
  void RollbackInit();

  const TFIBPolicy* policy_;
  ISC_STATUS status_[ISC_STATUS_LENGTH] = {};
  // The handles are owned, and declared so that they go in the order the client needs (statements and the
  // transaction before the attachment) when a reader goes without Final.
  TAttachmentHandle attachment_{Client()};
  std::string key_;             // the connection: database name and parameter block
  bool adopted_ = false;        // attachment_ was kept over a reload
  bool events_ready_ = false;   // the event baseline was taken on attachment_
  TStatementHandle stats_statement_{Client()};
  TStatementHandle notify_statement_{Client()};  // EXECUTE PROCEDURE REPL$NOTIFY 7, the statistics notification
  TTransactionHandle transaction_{Client()};     // the reading transaction of Init
  TStatementHandle work_statement_{Client()};    // the query of Init being run
  TBlobHandle blob_{Client(), TBlobHandle::kClose};  // the extra parameters of the database being registered
  // The columns of the widest query of Init (a schema joined with its targets) with room to spare.
  static constexpr int kRowColumns = 32;
  TSQLDAPtr row_;  // kRowColumns entries: every query of Init
  uint16_t dialect_ = 3;
  TSQLDAPtr field_params_;  // 3 entries, 2 used
  TSQLDAPtr field_row_;     // 3 entries
  TStatementHandle field_statement_{Client()};  // prepared on first use, kept until Final
  // The data fields (FIELDNAME, TARGETNAME) of a pair's tables by RELATIONNO, in field order.
  using TPairFields = std::map<int32_t, std::vector<std::pair<std::string, std::string>>>;
  TPairFields ReadPairFields(const REPLINFO& pair);
  // Those read in this load, by REPLNO and TGTDBNO: each pair's are read once, at the first use of one of its
  // tables, and a reload reads them anew.
  std::map<std::pair<int32_t, int32_t>, TPairFields> data_fields_;
  TSQLDAPtr stats_params_;  // 9 entries, 8 used
};

// The creator of ConfigurationCreators[3]: binds the Firebird client (the integer 3 is thrown when it is missing)
// and returns a new reader owned by the caller.
TConfiguration* CreateFBConfiguration();

}  // namespace repl
