// The server's configuration reader for a configuration database kept in Oracle (configuration kind 1), the
// tables of sql/OraConfig.sql, over the shared Oracle client binding (core/oci_binding.h).
//
// Init connects (server attach, session with database credentials, then SET ROLE with the quoted role when one
// is given), reads REPL$CONFIG (version, then the global settings), REPL$DATABASES (MOREPARAMS from its CLOB
// through GetSomeMoreParams, the administrator password as the RAW bytes the editor stored), the schemata joined
// with their targets, REPL$RELATIONS, the key rows of REPL$FIELDS, REPL$SEQUENCES and the enabled rows of
// REPL$SCHEDULE in that order into the registration functions (core/model.h, core/database.h). It then prepares
// the statistics update and subscribes to the notifications REPL$RELOAD, REPL$REPLICATE and REPL$EXIT, which
// the editor's SIGNAL posts. Data fields (IS_DATA <> 0) are read on first use of a table (ReadFields), the
// reserved words and the extra database parameters on request.
//
// Results of Init: 0 loaded; 1 failed before the logon (attach, handles, credentials); 2 failed at the logon or
// later (the OCI error with its "TOC::Init-..." step tag, a wrong version, a registration error), logged at
// level 1, mailed; 3 out of memory. Subscriptions that cannot be set up are logged ("work in stand-alone mode")
// and the load still answers 0. The core calls Final after every Init, also a failed one, so whatever Init made
// (session, statements, locator, subscriptions) is released there and no session is left behind.
//
// Statistics: UpdateRelationStats adds the counters of every relation of the pair that keeps statistics and has
// a non-zero total to REPL$RELATIONS and commits at once: an open transaction would hold the configuration
// user's tables for as long as the server runs and make every change of the editor wait and fail (ORA-00054).
// It then posts REPL$STAT. It does not reset the counters: the caller does, after a write that committed; a
// failed write is rolled back, logged, sets RunErrorFlag and throws, so nothing is counted twice or lost.
// ErrorNotify posts REPL$ERROR. Posting needs no subscription, so both work in stand-alone mode too.
//
// Notifications: ast_routine runs on a thread of the client and touches only process-wide state: the callback
// context is the control event's number itself (0 reload, 1 replicate, 2 shut down), and it sets that event
// (core/control.h). Final unregisters the subscriptions first; unregistering waits for a callback in progress,
// so none runs once Final goes on to free the handles and end the session.
//
// Threads: everything but ast_routine runs on the control loop's (or service's) thread. Passwords never reach
// the log. Names that reach SQL text are quoted (QuoteOraName); values are bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/config_reading.h"
#include "core/configuration.h"
#include "core/oci_binding.h"

namespace repl {

// The notification callback of the three subscriptions: the context is the control event to set. Answers 1.
ub4 ast_routine(void* context, OCISubscription* subscription, void* payload, ub4 payload_length, void* descriptor,
                ub4 mode);

class TOraConfiguration : public TConfiguration, private ConfigRowSource {
 public:
  // The notification names, in the order of their contexts (the control events they set).
  static constexpr const char* kNotifications[3] = {"REPL$RELOAD", "REPL$REPLICATE", "REPL$EXIT"};

  TOraConfiguration();
  ~TOraConfiguration() override;

  int Init(const std::string& user, const std::string& role, const std::string& password,
           const std::string& name) override;
  void Final() override;
  void QueueEvents() override {}
  void UpdateRelationStats(REPLINFO& pair) override;
  void ErrorNotify() override;
  void ReadFields(REPLINFO& pair, TRelation& relation) override;
  bool IsAlive() override;
  int GetKeywords(int32_t kind, char* buffer, size_t size, int32_t* count) override;
  size_t GetSomeMoreParams(char* buffer, size_t size) override;

  // Posts one notification in the anonymous namespace; failures are logged, never thrown.
  void SendNotification(const char* name);

  // For tests: whether a session is open and whether the three subscriptions are registered.
  bool Connected() const { return session_begun_; }
  bool Subscribed() const { return subscribed_; }

 private:
  void Connect(const std::string& user, const std::string& password, const std::string& name, int& result);
  void SetRole(const std::string& role);
  void ReadConfiguration();
  // The row source of the load (core/config_reading.h): every query a statement of its own in the session's
  // transaction, a database's extra parameters read through the CLOB locator its query defined.
  config::Store StoreKind() const override { return config::Store::Oracle; }
  void Run(const ConfigQuery& query, const std::function<void(const ConfigSourceRow&)>& each) override;
  void WithMoreParams(const ConfigSourceRow& row, int column, const std::function<void()>& registration) override;
  void PrepareStatistics();
  void Subscribe();
  void Unsubscribe();
  // Ends the session, its statements and subscriptions (the body of Final).
  void EndSession();
  // The session a reload kept with its subscriptions: taken over when it was made for the same connection and
  // still answers (true); otherwise ended.
  bool TakeHeldSession(const std::string& key);
  void ReleaseHeldSession();
  OCIStmt* Allocate(const char* tag);
  void FreeWork();

  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISession* ses_ = nullptr;
  bool attached_ = false;
  bool session_begun_ = false;

  // The statement of the current step of Init or GetKeywords (freed at its end, or by Final after a failure).
  OCIStmt* work_ = nullptr;

  // MOREPARAMS of the database row being registered.
  OCILobLocator* more_params_ = nullptr;
  sb2 more_params_ind_ = -1;
  uint32_t more_params_pos_ = 1;
  bool more_params_done_ = true;

  // The statistics update: inserts, updates, deletes, errors, conflicts, schema, target database, relation.
  OCIStmt* stats_ = nullptr;
  int32_t stats_values_[8] = {};

  OCISubscription* subscriptions_[3] = {};
  bool subscribed_ = false;
  std::string key_;  // the connection the session was made with (user, role, password, name)

  // The data-field read of ReadFields: schema, target database, relation; field and target name.
  OCIStmt* fields_ = nullptr;
  int32_t field_keys_[3] = {};
  char field_name_[404] = {};
  char target_name_[404] = {};
  sb2 field_name_ind_ = 0;
  sb2 target_name_ind_ = 0;
};

// The creator of ConfigurationCreators[1]: throws the integer 1 when the Oracle client is not loaded; otherwise a
// new reader owned by the caller.
TConfiguration* CreateOraConfiguration();

}  // namespace repl
