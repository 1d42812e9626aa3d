#include "drivers/fib/ib_policy.h"

#include "core/creators.h"
#include "drivers/fib/fb_configuration.h"
#include "drivers/fib/fb_database.h"
#include "drivers/fib/ib_client.h"
#include "drivers/fib/sqlda.h"

namespace repl {

namespace {

const char kIBLogSelect[] =
    "Select l.relationno,l.reptype,l.oldkey,l.newkey,l.sep,l.seqno,l.forcecount,s.sep as ssep from repl_log l left "
    "join repl_separator s on l.replno = s.replno and l.pubdbno = s.pubdbno  and l.subdbno = s.subdbno and "
    "l.relationno = s.relationno where l.replno = ? and l.pubdbno = ? and l.subdbno = ? order by "
    "l.replno,l.pubdbno,l.subdbno,l.seqno";
// Bounded below as on Firebird: the source transaction is commit-retained for the whole run, so a range open at
// the bottom would walk the index over every row deleted earlier in the run again.
const char kIBLogDelete[] =
    "DELETE FROM REPL_LOG WHERE replno=? and pubdbno=? and subdbno=? and SEQNO>=? and SEQNO<=?";
const char kIBLogDeleteRow[] = "DELETE FROM REPL_LOG WHERE replno=? and pubdbno=? and subdbno=? and SEQNO=?";
const char kIBMoveLog[] =
    "INSERT INTO MANUAL_LOG(FORCECOUNT,REPLNO,PUBDBNO,SUBDBNO,SEQNO,RELATIONNO,REPTYPE,OLDKEY,NEWKEY,ERROR_CODE,"
    "ERROR_MSG,SEP) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";

}  // namespace

const TFIBPolicy& InterBasePolicy() {
  static const TFIBPolicy policy = {
      DB_INTERBASE,
      "Interbase",
      "IB",
      "TIB",
      &IBClient(),
      SQLDA_VERSION1,
      kSQLIBBoolean,
      2,
      {"REPL_LOG", "MANUAL_LOG", kIBLogSelect, kIBLogDelete, kIBLogDeleteRow, kIBMoveLog},
      &ShowIBStatus,
      &ThrowIBStatus,
      &IB_Ping,
      &IB_GetDatabaseInfo,
      &SharedIBStatus,
      /*publisher_log=*/true,
      /*ods_major_only=*/true,
      /*keeps_registered_dialect=*/true,
      /*always_sends_credentials=*/true,
  };
  return policy;
}

TDatabase* CreateIBDatabase() {
  auto* db = new TFBDatabase(InterBasePolicy());
  db->Dialect = 0;  // the database's own at the first connection, unless the registration gives one
  return db;
}

TConfiguration* CreateIBConfiguration() { return new TFBConfiguration(InterBasePolicy()); }

}  // namespace repl
