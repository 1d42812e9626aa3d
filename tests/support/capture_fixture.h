// Capture objects of a Firebird source database, made with the DDL the editor uses (log table, manual log,
// generator, sequence trigger and one capture trigger per table), and a small session over a database file in
// any SQL dialect for tests that set up sources and targets and read them back.
//
// FbSession attaches (or creates) one embedded database file as SYSDBA; every Execute runs in its own committed
// transaction, Query reads rows as texts (NULL is nullopt). Failures throw the binding's ReplException.
// Several sessions (and TFBDatabase objects) of one process may use one file at the same time.
// Not thread-safe; one test thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ibase.h>

namespace testsupport {

class FbSession {
 public:
  // Attaches to an existing file (create = false) or creates it in that dialect.
  FbSession(const std::string& path, int dialect, bool create, const std::string& charset = "UTF8");
  ~FbSession();
  FbSession(const FbSession&) = delete;
  FbSession& operator=(const FbSession&) = delete;

  void Execute(const std::string& sql);
  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> Query(const std::string& sql);
  // The first column of the first row ("" when none or NULL).
  std::string QueryText(const std::string& sql);
  int Dialect() const { return dialect_; }
  const std::string& Path() const { return path_; }
  isc_db_handle& Handle() { return db_; }

 private:
  std::string path_;
  int dialect_;
  isc_db_handle db_ = 0;
  ISC_STATUS_ARRAY status_ = {};
};

// One replicated table of a capture set-up.
struct CaptureTable {
  int schema = 1;
  int target = 2;
  int table = 1;
  std::string name;               // source table name as stored (quoted in dialect 3)
  std::vector<std::string> keys;  // source key fields in key order
  char separator = ';';
  std::string ops = "IUD";
  std::string condition;  // the table's condition with :FIELD references, or ""
};

// REPL$LOG, REPL$GENERATOR, REPL$GEN_SEQNO and REPL$MANUAL_LOG as the editor creates them (SEQNO BIGINT from
// dialect 3 on, INTEGER below), with USAGE on the generator granted to the sequence trigger (Firebird 3 checks
// it for every user but the owner). A schema user other than SYSDBA gets SELECT and DELETE on the log and all
// rights on the manual log.
void CreateCaptureObjects(FbSession& db, int key_size = 128, const std::string& schema_user = "");
// The table's capture trigger "REPL$<schema>_<target>_<table>" and its INSERT right on REPL$LOG.
void CreateCaptureTrigger(FbSession& db, const CaptureTable& table);
// The trigger text itself (for tests of the text).
std::string CaptureTriggerText(const CaptureTable& table, int dialect);

}  // namespace testsupport
