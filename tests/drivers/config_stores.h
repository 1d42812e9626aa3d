// The configuration stores the server's readers are tested over, for the suites of tests/drivers: a Firebird
// configuration made by sql/Config.sql and a stand-in Oracle one made by the editor (ostrel as a child process),
// each written by SQL as the configuration's owner, and what differs between them (how a connection is lost, how
// another process signals the server, the texts each reader logs). ConfigReaderBase is the fixture both suites
// share: the store in a temporary folder, the log read from the window's list, everything undone at the end.
//
// Included by the test files of one program; the environment that loads the clients is config_readers_test.cpp's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/configuration.h"
#include "core/control.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/log_list.h"
#include "core/mail.h"
#include "core/model.h"
#include "core/oci_binding.h"
#include "core/scheduler.h"
#include "tests/support/driver_registration.h"
#include "tests/support/fb_session.h"
#include "tests/support/firebird_root.h"
#include "tests/support/ora_server.h"
#include "tests/support/recording_database.h"
#include "tests/support/sql_script.h"
#include "tests/support/support.h"

namespace config_stores {

using namespace testsupport;

// The configuration's user of the Oracle folder has its own schema, apart from the replicated tables' user.
inline constexpr const char* kConfigUser = "REPL";
inline constexpr const char* kConfigPassword = "secret";

// A session on the stand-in Oracle folder that subscribes to names in the anonymous namespace, as a monitor of
// the server would, and collects what arrives; it also posts names, as the editor's SIGNAL does.
class Listener {
 public:
  Listener(const std::string& folder, const std::vector<std::string>& names) : names_(names) {
    const repl::OraEnvironment& e = repl::InitOraEnvironment("");
    env_ = e.Env;
    err_ = e.Error;
    const auto& oci = repl::Oci();
    void* h = nullptr;
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SERVER, 0, nullptr), env_, "L-srv");
    srv_ = static_cast<OCIServer*>(h);
    h = nullptr;
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SVCCTX, 0, nullptr), env_, "L-svc");
    svc_ = static_cast<OCISvcCtx*>(h);
    h = nullptr;
    repl::CheckOraEnvStatus(oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SESSION, 0, nullptr), env_, "L-ses");
    ses_ = static_cast<OCISession*>(h);
    repl::CheckOraStatus(oci.OCIServerAttach(srv_, err_, reinterpret_cast<const OraText*>(folder.c_str()),
                                             static_cast<sb4>(folder.size()), OCI_DEFAULT),
                         err_, "L-attach");
    oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, srv_, 0, OCI_ATTR_SERVER, err_);
    oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(kConfigUser), strlen(kConfigUser), OCI_ATTR_USERNAME,
                   err_);
    oci.OCIAttrSet(ses_, OCI_HTYPE_SESSION, const_cast<char*>(kConfigPassword), strlen(kConfigPassword),
                   OCI_ATTR_PASSWORD, err_);
    repl::CheckOraStatus(oci.OCISessionBegin(svc_, err_, ses_, OCI_CRED_RDBMS, OCI_DEFAULT), err_, "L-logon");
    oci.OCIAttrSet(svc_, OCI_HTYPE_SVCCTX, ses_, 0, OCI_ATTR_SESSION, err_);
    for (size_t i = 0; i < names_.size(); ++i) {
      h = nullptr;
      oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SUBSCRIPTION, 0, nullptr);
      OCISubscription* s = static_cast<OCISubscription*>(h);
      oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, const_cast<char*>(names_[i].c_str()),
                     static_cast<ub4>(names_[i].size()), OCI_ATTR_SUBSCR_NAME, err_);
      ub4 space = OCI_SUBSCR_NAMESPACE_ANONYMOUS;
      oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &space, 0, OCI_ATTR_SUBSCR_NAMESPACE, err_);
      oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, reinterpret_cast<void*>(&Notified), 0, OCI_ATTR_SUBSCR_CALLBACK, err_);
      contexts_.push_back(std::make_unique<Context>(Context{this, names_[i]}));
      oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, contexts_.back().get(), 0, OCI_ATTR_SUBSCR_CTX, err_);
      repl::CheckOraStatus(oci.OCISubscriptionRegister(svc_, &s, 1, err_, OCI_DEFAULT), err_, "L-register");
      subscriptions_.push_back(s);
    }
  }
  ~Listener() {
    const auto& oci = repl::Oci();
    for (OCISubscription* s : subscriptions_) {
      oci.OCISubscriptionUnRegister(svc_, s, err_, OCI_DEFAULT);
      oci.OCIHandleFree(s, OCI_HTYPE_SUBSCRIPTION);
    }
    oci.OCISessionEnd(svc_, err_, ses_, OCI_DEFAULT);
    oci.OCIServerDetach(srv_, err_, OCI_DEFAULT);
    oci.OCIHandleFree(ses_, OCI_HTYPE_SESSION);
    oci.OCIHandleFree(svc_, OCI_HTYPE_SVCCTX);
    oci.OCIHandleFree(srv_, OCI_HTYPE_SERVER);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void Post(const char* name) {
    const auto& oci = repl::Oci();
    void* h = nullptr;
    oci.OCIHandleAlloc(env_, &h, OCI_HTYPE_SUBSCRIPTION, 0, nullptr);
    OCISubscription* s = static_cast<OCISubscription*>(h);
    oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, const_cast<char*>(name), static_cast<ub4>(strlen(name)),
                   OCI_ATTR_SUBSCR_NAME, err_);
    ub4 space = OCI_SUBSCR_NAMESPACE_ANONYMOUS;
    oci.OCIAttrSet(s, OCI_HTYPE_SUBSCRIPTION, &space, 0, OCI_ATTR_SUBSCR_NAMESPACE, err_);
    repl::CheckOraStatus(oci.OCISubscriptionPost(svc_, &s, 1, err_, OCI_DEFAULT), err_, "L-post");
    oci.OCIHandleFree(s, OCI_HTYPE_SUBSCRIPTION);
  }
  // Waits until `count` notices arrived; the names in arrival order.
  std::vector<std::string> Wait(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  struct Context {
    Listener* self;
    std::string name;
  };
  static ub4 Notified(void* context, OCISubscription*, void*, ub4, void*, ub4) {
    auto* c = static_cast<Context*>(context);
    std::lock_guard<std::mutex> lock(c->self->mutex_);
    c->self->received_.push_back(c->name);
    c->self->arrived_.notify_all();
    return 0;
  }

  std::vector<std::string> names_;
  std::vector<std::unique_ptr<Context>> contexts_;
  OCIEnv* env_ = nullptr;
  OCIError* err_ = nullptr;
  OCIServer* srv_ = nullptr;
  OCISvcCtx* svc_ = nullptr;
  OCISession* ses_ = nullptr;
  std::vector<OCISubscription*> subscriptions_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> received_;
};

// A configuration database with its tables made and its settings row written, and what differs between stores.
class Store {
 public:
  virtual ~Store() = default;
  // Runs one statement as the configuration's owner and commits it.
  virtual void Exec(const std::string& sql) = 0;
  // The text a query answers in another session: what was committed.
  virtual std::string Query(const std::string& sql) = 0;
  virtual int Load() = 0;
  // Loads a configuration whose database is not there.
  virtual int LoadMissing() = 0;
  // One row of the key or data fields of table `relation` of schema `schema` and its target `target`.
  struct Field {
    int schema = 1, target = 2, relation = 10, number = 0;
    bool data = false;
    std::string name, target_name;
  };
  virtual void AddField(const Field& field) = 0;
  // Takes away what ties the field rows to their table, as a damaged or old configuration has it.
  virtual void LooseFields() = 0;
  // The reader's connection is lost.
  virtual void Break() = 0;
  virtual void Mend() {}
  // Another process sends the server the editor's signals (1 reload, 2 replicate, 4 exit), all at once when
  // `together` (where the store can post them in one transaction).
  virtual void Signal(const std::vector<int>& codes, bool together = false) = 0;
  // Why this machine cannot send them; empty when it can.
  virtual std::string CannotSignal() const = 0;

  struct Facts {
    const char* init_name;     // in "... happen during %s configuration initialization"
    const char* missing_tag;   // what a configuration that is not there logs
    int32_t keyword_kind;      // the reader's own kind of keywords
    const char* own_word;      // one of them
    const char* foreign_word;  // a word of another kind only
    const char* keyword_warning;
    bool exit_raises_flag;  // the exit signal raises the exit flag itself, besides its control event
  };
  virtual Facts Says() const = 0;

 protected:
  static std::string Numbers(const Field& f) {
    return std::to_string(f.schema) + ", " + std::to_string(f.target) + ", " + std::to_string(f.relation) + ", " +
           std::to_string(f.number);
  }
};

class FirebirdStore : public Store {
 public:
  explicit FirebirdStore(TempDir& dir) : dir_(dir), path_(dir.File("config.fdb")) {
    db_ = CreateConfigurationFile(path_, 3);
    RunSqlScript(*db_, ConfigScriptPath("Config.sql"));
  }
  void Exec(const std::string& sql) override { ExecuteSql(*db_, sql); }
  std::string Query(const std::string& sql) override { return FbSession(path_, 3, false).QueryText(sql); }
  int Load() override { return repl::ConfigInit(repl::DB_FIREBIRD, "SYSDBA", "", "", path_); }
  int LoadMissing() override { return repl::ConfigInit(repl::DB_FIREBIRD, "SYSDBA", "", "", dir_.File("none.fdb")); }
  void AddField(const Field& f) override {
    Exec(std::string("INSERT INTO ") + (f.data ? "REPL$DATAFIELDS" : "REPL$KEYFIELDS") + " VALUES (" + Numbers(f) +
         ", '" + f.name + "', '" + f.target_name + "')");
  }
  void LooseFields() override { Exec("ALTER TABLE REPL$KEYFIELDS DROP CONSTRAINT FK_REPL$KEYFIELDS"); }
  void Break() override {
    FbSession other(path_, 3, false);
    ExecuteSql(other, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  }
  // isql calls REPL$NOTIFY with each code, each call committed on its own unless `together`.
  void Signal(const std::vector<int>& codes, bool together) override {
    std::string input;
    for (int code : codes) {
      input += "EXECUTE PROCEDURE REPL$NOTIFY " + std::to_string(code) + ";\n";
      if (!together) input += "COMMIT;\n";
    }
    input += "COMMIT;\n";
    ProcessOptions options;
    if (const FirebirdRoot* root = UseFirebirdRootInProcess()) options.env = root->Environment();
    options.input = input;
    ProcessResult r = RunProcess({Isql(), "-q", "-user", "SYSDBA", path_}, options);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    ASSERT_EQ(r.err, "") << r.out;
  }
  std::string CannotSignal() const override {
    // The events cross to this process only through the private SuperClassic root.
    if (!ProcessUsesFirebirdRoot()) return "the Firebird client was bound before the private root was set";
    if (Isql().empty()) return "isql-fb is not installed";
    return "";
  }
  Facts Says() const override {
    return {"FB", "FBC-Attach", repl::DB_FIREBIRD, "SELECT", "VARCHAR2",
            "Warning: Too many keywords for DB type 3.", true};
  }
  const std::string& Path() const { return path_; }

 private:
  static std::string Isql() {
    for (const char* p : {"/usr/bin/isql-fb", "/usr/bin/isql"})
      if (access(p, X_OK) == 0) return p;
    return "";
  }

  TempDir& dir_;
  std::string path_;
  std::unique_ptr<FbSession> db_;
};

class OracleStore : public Store {
 public:
  explicit OracleStore(TempDir& dir) : dir_(dir), folder_(dir.File("ora")) {
    server_ = std::make_unique<OraServer>(folder_);
    server_->Execute(std::string("CREATE USER ") + kConfigUser + " IDENTIFIED BY " + kConfigPassword);
    // The editor makes the tables, as a DBA does.
    ProcessResult made = Ostrel("CREATE CONFIGURATION @/ora TYPE Oracle USER " + std::string(kConfigUser) +
                                " PASSWORD " + kConfigPassword + "\nEXIT\n");
    EXPECT_EQ(made.exit_status, 0) << made.out << made.err;
  }
  void Exec(const std::string& sql) override { OraServer(folder_, kConfigUser, kConfigPassword).Execute(sql); }
  std::string Query(const std::string& sql) override { return server_->QueryText(sql, kConfigUser); }
  int Load() override { return repl::ConfigInit(repl::DB_ORACLE, kConfigUser, "", kConfigPassword, folder_); }
  int LoadMissing() override {
    return repl::ConfigInit(repl::DB_ORACLE, kConfigUser, "", kConfigPassword, dir_.File("nowhere"));
  }
  // Both kinds share one numbering here, one row per number: data fields go above the keys, in their order.
  void AddField(const Field& f) override {
    Field numbered = f;
    if (f.data) numbered.number += 100;
    Exec("INSERT INTO REPL$FIELDS (REPLNO, TGTDBNO, RELATIONNO, FIELDNO, IS_DATA, FIELDNAME, TARGETNAME) VALUES (" +
         Numbers(numbered) + ", " + (f.data ? "1" : "0") + ", '" + f.name + "', '" + f.target_name + "')");
  }
  // An upgrade adds no constraint on Oracle: the fields table of an older configuration is made as it was then.
  void LooseFields() override {
    const std::string rows =
        "SELECT REPLNO, TGTDBNO, RELATIONNO, FIELDNO, IS_DATA, FIELDNAME, TARGETNAME FROM REPL$FIELDS";
    std::vector<OraServer::Row> kept = server_->Query(rows, kConfigUser);
    Exec("DROP TABLE REPL$FIELDS");
    Exec(
        "CREATE TABLE REPL$FIELDS (REPLNO NUMBER(10) NOT NULL, TGTDBNO NUMBER(10) NOT NULL, "
        "RELATIONNO NUMBER(10) NOT NULL, FIELDNO NUMBER(10) NOT NULL, IS_DATA NUMBER(10) DEFAULT 0 NOT NULL, "
        "FIELDNAME VARCHAR2(100 BYTE), TARGETNAME VARCHAR2(100 BYTE))");
    for (const OraServer::Row& row : kept) {
      ASSERT_EQ(row.size(), 7u);
      Exec("INSERT INTO REPL$FIELDS VALUES (" + row[0].value_or("") + ", " + row[1].value_or("") + ", " +
           row[2].value_or("") + ", " + row[3].value_or("") + ", " + row[4].value_or("") + ", '" + row[5].value_or("") +
           "', '" + row[6].value_or("") + "')");
    }
  }
  void Break() override { server_->SwitchOff(); }
  void Mend() override { server_->SwitchOn(); }
  // The names the editor's SIGNAL posts, one after the other: a notification has no transaction.
  void Signal(const std::vector<int>& codes, bool) override {
    Listener poster(folder_, {});
    for (int code : codes) poster.Post(code == 1 ? "REPL$RELOAD" : code == 2 ? "REPL$REPLICATE" : "REPL$EXIT");
  }
  std::string CannotSignal() const override { return ""; }
  Facts Says() const override {
    return {"Oracle", "ORA-12154", repl::DB_ORACLE, "VARCHAR2", "", "Warning: Too many keywords for Oracle.", false};
  }

  // ostrel over a script in which "@" stands for the temporary folder; `lock_wait_ms` bounds how long its writes
  // wait for another session's transaction.
  ProcessResult Ostrel(const std::string& script, int lock_wait_ms = 30000) {
    std::string input = script;
    for (size_t at = input.find('@'); at != std::string::npos; at = input.find('@', at + dir_.Path().size()))
      input.replace(at, 1, dir_.Path());
    ProcessOptions options;
    if (const FirebirdRoot* root = UseFirebirdRootInProcess()) options.env = root->Environment();
    options.env["YORVMIRROR_HKLM"] = dir_.File("hklm.reg");
    options.env["YORVMIRROR_HKCU"] = dir_.File("hkcu.reg");
    options.env["YORVMIRROR_OCI"] = BinaryPath("platform/oci/libclntsh.so");
    options.env["YORVMIRROR_OCI_LOCK_WAIT_MS"] = std::to_string(lock_wait_ms);
    options.input = input;
    options.cwd = dir_.Path();
    options.timeout = std::chrono::seconds(120);
    return RunProcess({BinaryPath("editor/ostrel"), "-q"}, options);
  }
  // The editor's command that opens this configuration.
  static std::string Open() {
    return "OPEN @/ora TYPE Oracle USER " + std::string(kConfigUser) + " PASSWORD " + kConfigPassword + "\n";
  }
  const std::string& Folder() const { return folder_; }
  // The table owner's session, for what the configuration's user may not do.
  OraServer& Server() { return *server_; }

 private:
  TempDir& dir_;
  std::string folder_;
  std::unique_ptr<OraServer> server_;
};

struct StoreCase {
  const char* name;
  std::function<std::unique_ptr<Store>(TempDir&)> make;
};

inline StoreCase FirebirdCase() {
  return {"Firebird", [](TempDir& dir) -> std::unique_ptr<Store> { return std::make_unique<FirebirdStore>(dir); }};
}
inline StoreCase OracleCase() {
  return {"Oracle", [](TempDir& dir) -> std::unique_ptr<Store> { return std::make_unique<OracleStore>(dir); }};
}
inline std::string StoreName(const ::testing::TestParamInfo<StoreCase>& info) { return info.param.name; }

// The store of a test, its settings logging to the window only, which the tests read (the log reaches the window's
// list only outside the service), and the recording databases for the Firebird kind, so that nothing connects.
class ConfigReaderBase {
 protected:
  void Start(const StoreCase& store) {
    store_ = store.make(dir_);
    if (::testing::Test::HasFailure()) return;
    store_->Exec("UPDATE REPL$CONFIG SET LOGFILENAME = '" + dir_.File("repl.log") +
                 "', LOGTOWINDOW = 7, LOGTOFILE = 0");
    repl::ServiceMode = false;
    repl::AttachLogList(&log_);
    repl::SetValues({dir_.File("default.log"), 0, 7});
  }
  void Stop() {
    if (store_) store_->Mend();
    repl::ConfigFinal();
    repl::DetachLogList();
    repl::ServiceMode = true;
    repl::FreeDatabases();
    store_.reset();
    repl::ExitFlag = 0;
    repl::RunErrorFlag = 0;
    repl::MailConfig() = repl::MailSettings();
    repl::SchedulerFlag = 'N';
  }

  // One pair 1 (source 1 -> target 2) with table 10 (key ID, data NAME to TITLE and PRICE).
  void AddPair() {
    store_->Exec(
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION, ADMINUSER) "
        "VALUES (1, 'src.fdb', 'Source', 4, 'UTF8', 3, 1, 'SYSDBA')");
    store_->Exec(
        "INSERT INTO REPL$DATABASES (DBNO, DBPATH, DBNAME, PRIORITY, CHARSET, DBTYPE, KEEPCONNECTION) "
        "VALUES (2, 'tgt.fdb', 'Target', 1, 'NONE', 3, 0)");
    store_->Exec("INSERT INTO REPL$SCHEMATA (REPLNO, NAME, PUBDBNO, SORT_KEY) VALUES (1, 'Main', 1, 0)");
    store_->Exec("INSERT INTO REPL$SUBSCRIBEDDB (REPLNO, DBNO, SORT_KEY) VALUES (1, 2, 0)");
    store_->Exec(
        "INSERT INTO REPL$RELATIONS (REPLNO, TGTDBNO, RELATIONNO, RELATIONNAME, TARGETNAME) "
        "VALUES (1, 2, 10, 'ITEMS', 'ITEMS_COPY')");
    store_->AddField({.name = "ID", .target_name = "ID"});
    store_->AddField({.data = true, .name = "NAME", .target_name = "TITLE"});
    store_->AddField({.number = 1, .data = true, .name = "PRICE", .target_name = "PRICE"});
  }

  bool Logged(const std::string& text) const {
    for (const std::string& item : log_.Snapshot().items)
      if (item.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<Store> store_;
  repl::LogList log_;
  ScopedCreator databases_{repl::DB_FIREBIRD, &CreateRecordingDatabase};
};

}  // namespace config_stores
