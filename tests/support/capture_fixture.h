// Capture objects of a Firebird source database, made with the DDL the editor uses (log table, manual log,
// generator, sequence trigger and one capture trigger per table), made through the tests' Firebird session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fb_session.h"

namespace testsupport {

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
