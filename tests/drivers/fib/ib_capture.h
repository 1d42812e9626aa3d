// Capture objects of an InterBase source database as the InterBase store has them: REPL_LOG (with PUBDBNO, the
// publishing database's own number), REPL_SEPARATOR (a separator per table) and MANUAL_LOG, filled by the
// capture triggers; and the stand-in InterBase client bound for the test program. An InterBase database here is
// a Firebird 3 file, so the objects are made over an FbSession.
#pragma once

#include <cstdlib>
#include <string>

#include "drivers/fib/ib_client.h"
#include "drivers/fib/ib_register.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/support.h"

namespace testsupport {

// The stand-in InterBase client of this build.
inline std::string IBClientPath() { return BinaryPath("platform/ibclient/libibclient.so"); }

// Points the binding at the stand-in and binds it (once for the program, as a server binds it at start-up).
inline bool BindIBClient() {
  setenv("YORVMIRROR_IBCLIENT", IBClientPath().c_str(), 1);
  return repl::LoadIBClient();
}

inline void CreateIBCaptureObjects(FbSession& db, int key_size = 128) {
  const std::string seq = db.Dialect() > 2 ? "BIGINT" : "INTEGER";
  const std::string ks = std::to_string(key_size);
  db.Execute(
      "CREATE TABLE REPL_LOG (REPLNO INTEGER NOT NULL, PUBDBNO INTEGER NOT NULL, SUBDBNO INTEGER NOT NULL,"
      " RELATIONNO INTEGER NOT NULL, SEQNO " +
      seq + " NOT NULL, REPTYPE CHAR(1) CHARACTER SET NONE, OLDKEY VARCHAR(" + ks +
      ") CHARACTER SET OCTETS, NEWKEY VARCHAR(" + ks +
      ") CHARACTER SET OCTETS, SEP CHAR(1) CHARACTER SET NONE, FORCECOUNT INTEGER DEFAULT 0,"
      " CONSTRAINT REPL_LOG_PK PRIMARY KEY (REPLNO, PUBDBNO, SUBDBNO, SEQNO))");
  db.Execute(
      "CREATE TABLE REPL_SEPARATOR (REPLNO INTEGER NOT NULL, PUBDBNO INTEGER NOT NULL, SUBDBNO INTEGER NOT NULL,"
      " RELATIONNO INTEGER NOT NULL, SEP CHAR(1) CHARACTER SET NONE,"
      " CONSTRAINT REPL_SEPARATOR_PK PRIMARY KEY (REPLNO, PUBDBNO, SUBDBNO, RELATIONNO))");
  db.Execute(
      "CREATE TABLE MANUAL_LOG (FORCECOUNT INTEGER, REPLNO INTEGER NOT NULL, PUBDBNO INTEGER NOT NULL,"
      " SUBDBNO INTEGER NOT NULL, SEQNO " +
      seq + " NOT NULL, RELATIONNO INTEGER NOT NULL, REPTYPE CHAR(1) CHARACTER SET NONE, OLDKEY VARCHAR(" + ks +
      ") CHARACTER SET OCTETS, NEWKEY VARCHAR(" + ks +
      ") CHARACTER SET OCTETS, ERROR_CODE INTEGER, ERROR_MSG VARCHAR(256) CHARACTER SET NONE,"
      " SEP CHAR(1) CHARACTER SET NONE)");
  db.Execute("CREATE GENERATOR REPL_GENERATOR");
  db.Execute(
      "CREATE TRIGGER REPL_LOG_SEQ FOR REPL_LOG ACTIVE BEFORE INSERT POSITION 0 AS BEGIN"
      " NEW.SEQNO = GEN_ID(REPL_GENERATOR, 1); END");
}

// The table's capture trigger, writing the publisher's number; with sep_in_log false the rows carry no SEP and
// the separator comes from REPL_SEPARATOR (a row is written there unless no_separator_row).
inline void CreateIBCaptureTrigger(FbSession& db, const CaptureTable& t, int publisher, bool sep_in_log = true,
                                   bool no_separator_row = false) {
  std::string sql = CaptureTriggerText(t, db.Dialect());
  auto replace = [&sql](const std::string& from, const std::string& to) {
    size_t at = sql.find(from);
    if (at != std::string::npos) sql.replace(at, from.size(), to);
  };
  replace("REPL$LOG(REPLNO,SUBDBNO,", "REPL_LOG(REPLNO,PUBDBNO,SUBDBNO,");
  replace("VALUES(" + std::to_string(t.schema) + ",",
          "VALUES(" + std::to_string(t.schema) + "," + std::to_string(publisher) + ",");
  if (!sep_in_log) {
    std::string sep = t.separator == '\'' ? "''" : std::string(1, t.separator);
    replace(",'" + sep + "');", ",NULL);");
  }
  db.Execute(sql);
  if (!no_separator_row) {
    std::string sep = t.separator == '\'' ? "''''" : "'" + std::string(1, t.separator) + "'";
    db.Execute("UPDATE OR INSERT INTO REPL_SEPARATOR VALUES (" + std::to_string(t.schema) + ", " + std::to_string(publisher) +
               ", " + std::to_string(t.target) + ", " + std::to_string(t.table) + ", " + sep + ")");
  }
}

}  // namespace testsupport
