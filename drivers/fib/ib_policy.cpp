/*
 * Holds what sets InterBase apart for the shared Firebird layers: the SQL of the replication log,
 * a table that turns shared tags and messages into this engine's own texts, and one policy object
 * that carries both along with client functions and flags. The statements and the table are
 * private here and leave through InterBasePolicy(), whose result the creators in ib_register.cpp
 * hand to TFBDatabase and TFBConfiguration. Parameters are plain question marks, so values must be
 * bound in the order the marks stand in each text.
 */
#include "drivers/fib/ib_policy.h"

#include "core/creators.h"
#include "drivers/fib/ib_client.h"
#include "drivers/fib/sqlda.h"

namespace repl {

namespace {

// The left join keeps a log row whose table has no separator row; ssep is then NULL, where an
// inner join would drop the change. The WHERE clause fixes the first three sort columns, so seqno
// decides the order: 7, 5, 6 come back as 5, 6, 7. The four joined columns must pick at most one
// separator row, or a log row would be returned twice.
const char kIBLogSelect[] =
    "Select l.relationno,l.reptype,l.oldkey,l.newkey,l.sep,l.seqno,l.forcecount,s.sep as ssep from repl_log l left "
    "join repl_separator s on l.replno = s.replno and l.pubdbno = s.pubdbno  and l.subdbno = s.subdbno and "
    "l.relationno = s.relationno where l.replno = ? and l.pubdbno = ? and l.subdbno = ? order by "
    "l.replno,l.pubdbno,l.subdbno,l.seqno";
// Bounded below as on Firebird: the source transaction is commit-retained for the whole run, so a range open at
// the bottom would walk the index over every row deleted earlier in the run again.
const char kIBLogDelete[] =
    "DELETE FROM REPL_LOG WHERE replno=? and pubdbno=? and subdbno=? and SEQNO>=? and SEQNO<=?";
// Takes one SEQNO where kIBLogDelete takes a low and a high bound: deleting 5 this way leaves 4
// and 6 in the log.
const char kIBLogDeleteRow[] = "DELETE FROM REPL_LOG WHERE replno=? and pubdbno=? and subdbno=? and SEQNO=?";
// This text adds the row to MANUAL_LOG and does not take it out of REPL_LOG, so a move needs a
// delete as well. Its binding order differs from the other statements: FORCECOUNT comes first,
// then REPLNO, PUBDBNO and SUBDBNO, and SEP is the last of twelve.
const char kIBMoveLog[] =
    "INSERT INTO MANUAL_LOG(FORCECOUNT,REPLNO,PUBDBNO,SUBDBNO,SEQNO,RELATIONNO,REPTYPE,OLDKEY,NEWKEY,ERROR_CODE,"
    "ERROR_MSG,SEP) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";
// RDB$DATABASE has exactly one row, so the answer is one row holding 1 or 0: with later changes 12
// and 15 to the key of change 10 it is still 1. The comparison with SEQNO is strict so that a
// change does not find itself. The key is bound twice, sixth and seventh, since a later row may
// carry it as its old or its new key.
const char kIBLaterKey[] =
    "SELECT COUNT(*) FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM REPL_LOG WHERE replno=? and pubdbno=? and "
    "subdbno=? and SEQNO>? and RELATIONNO=? and (OLDKEY=? or NEWKEY=?))";

// The InterBase engine's own texts of the shared layer's tags: what a DBA finds after "Error (id" in the log and
// the mails. Tags not named here are "TIB" and the shared rest ("TIBDB::FLR", "TIBS::Execute").
const TTagText kIBTags[] = {
    {"FBDatabase::Connect", "7"},
    {"Get DB props", "7a"},
    {"Database::Disconnect", "15"},
    {"Database::StartTransaction", "67"},
    {"DB::CT", "70"},
    {"Database::RollbackTransaction", "71"},
    {"DB::PaELS-AS", "2A"},
    {"Database::PrepareAndExecuteLogSelect-Prepare", "2"},
    {"DB::PrepareAndExecuteLogSelect-Describe Bind", "3"},
    {"DB::PaELS-Execute", "4"},
    {"DB::DLRows-AS", "5A"},
    {"DB::DLRows-P", "5"},
    {"DB::DLRows-D", "6"},
    {"DB::DLRows-E", "50"},
    {"DB::MLRow-AS", "6A"},
    {"DB::MLRow-P", "6"},
    {"DB::MLRow-D", "6"},
    {"DB::MLRow-E", "50a"},
    {"DB::ExecuteSelect-C", "49b"},
    {"DB::ExecuteSelect-2", "49-2"},
    {"DB::RA-G", "45"},
    {"DB::PrepareSelect-A", "17A"},
    {"DB::PrepareSelect-P", "17"},
    {"DB::PrepareSelect-D", "20"},
    {"DB::PrepareDelete-A", "27A"},
    {"DB::PrepareDelete-P", "27"},
    {"DB::PrepareDelete-D", "28"},
    {"DB::PrepareInsert-A", "21A"},
    {"DB::PrepareInsert-P", "21"},
    {"DB::PrepareInsert-D", "22"},
    {"DB::PrepareUpdate-A", "24Na"},
    {"DB::PrepareUpdate-P", "24N"},
    {"DB::PrepareUpdate-D", "25N"},
    {"DB::PFU-A", "24Fa"},
    {"DB::PFU-P", "24F"},
    {"DB::PFU-D", "25F"},
    {"DB::PrepareProcedure-A", "18a"},
    {"DB::PrepareProcedure-P", "18"},
    {"DB::PrepareProcedure-D", "19"},
    {"D::GNSV-E", "TIBD::GNSV-E2"},
    {"SeqS::Execute", "TIBD::SSeq"},
    {"S::CloseBlob", "CloseBlob"},
    {"S::CancelBlob", "CancelBlob"},
    {"S::StoreBlobValue-OpenBlob", "TIB::SBV-OpenBlob"},
    {"S::SetValueTo-GetSegment", "TIBS::SBV-GetSegment"},
    {"S::SetValueTo-CloseBlob", "TIBS::SBVT-CloseBlob"},
    {"S::SaveArray", "TIBS::SA"},
    {"S::SaveArray - lookup", "31a"},
    {"S::SaveArray - put", "32"},
    {"S::SaveArray - lookup2", "31a2"},
    {"S::SaveArray - put2", "322"},
    {"S::SetAsBoolean", "TIBS::SAB"},
    // The configuration reader.
    {"FBC-Attach", "72"},
    {"FBC-GDI", "72a"},
    {"FBC-ST", "73"},
    {"FB-RV AS", "IB-RV AS"},
    {"FB-RV P", "IB-RV P"},
    {"FB-RV E", "IB-RV E"},
    {"FB-RV F", "IB-RV F"},
    {"FB-RV FS", "IB-RV FS"},
    {"FBC-D AS", "74a"},
    {"FBC-D P", "74"},
    {"FBC-D E", "75"},
    {"FBC-D F", "76"},
    {"FBC-D FS", "77"},
    {"FBC-DB AS", "78"},
    {"FBC-DB P", "79a"},
    {"FBC-DB E", "79d"},
    {"FBC-DB F", "81b"},
    {"FBC-DB FS", "81B"},
    {"FBC-MPO", "IBC-MPO"},
    {"FBC-MPC", "IBC-MPC"},
    {"FBC-ST AS", "78b"},
    {"FBC-ST P", "79"},
    {"FBC-ST E", "80"},
    {"FBC-ST F", "81"},
    {"FBC-ST FS", "81A"},
    {"FBC-R AS", "78"},
    {"FBC-R P", "79a"},
    {"FBC-R E", "80a"},
    {"FBC-R F", "81a"},
    {"FBC-R FS", "81A"},
    {"FBC-KF AS", "52"},
    {"FBC-KF P", "58"},
    {"FBC-KF E", "62"},
    {"FBC-KF F", "63"},
    {"FBC-KF C", "IBC::I-FSK"},
    {"FBC-Seq AS", "IBC-Seq AS"},
    {"FBC-Seq P", "IBC-Seq P"},
    {"FBC-Seq E", "IBC-Seq E"},
    {"FBC-Seq F", "IBC-Seq F"},
    {"FBC-Seq FS", "IBC-Seq FS"},
    {"FBC-S AS", "82"},
    {"FBC-S P", "82a"},
    {"FBC-S E", "82b"},
    {"FBC-S F", "82c"},
    {"FBC-S FS", "82d"},
    {"FBC-T AS", "85"},
    {"FBC-T P", "92"},
    {"FBC-T DB", "93"},
    {"FBC-CT", "94"},
    {"FBC-RF ST", "51"},
    {"FBC-RF AS2", "53"},
    {"FBC-RF P2", "54"},
    {"FBC-RF DB", "59"},
    {"FBC-RF E2", "64"},
    {"FBC-RF F2", "65"},
    {"FBC-RF CT", "66"},
    {"FBC-GSMP", "IBC-GSMP"},
    {"FBC-InitEvents", "InitEvents"},
    {"FBC-QueEvents", "95"},
    {"FBC-URS ST", "96"},
    {"FBC-URS E", "99"},
    {"FBC-Stats Notify", "Stats Notify"},
    {"FBC-URS CT", "100"},
    {"FBC::EN-TS", "IBC::EN-TS"},
    {"FBC::EN-EI", "IBC::EN-EI"},
    {"FBC::EN-CT", "IBC::EN-CT"},
    {"FBC-LK ST", "LK-ST"},
    {"FBC-LK AS", "LK-AS"},
    {"FBC-LK P", "LK-P"},
    {"FBC-LK E", "LK-E"},
    {"FBC-LK F", "LK-F"},
    {"FBC-LK FS", "LK-FS"},
    {"FBC-LK CT", "LK-CT"},
    // The texts of its log lines and messages where they are not Firebird's.
    {"failed to parse info", "Error getting number of affected rows."},
    {"TFBConfiguration created", "TIBConfiguration created"},
    {"TFBConfiguration is about to be destructed", "TIBConfiguration is about to be destructed"},
    {"TFBConfiguration::ReadFields reading key fields:", "TIBConfiguration::Init reading key fields:"},
    {"FB Config Init - Reading sequences:", "IB Config Init - Reading sequences:"},
    {"Reading schedule:", "ConfigInit - reading schedule"},
    {"Failed to set up event processing - work in stand-alone mode",
     "Failed to set up event processing - work in off-line mode"},
    {"TFBConfiguration::ReadFields need prepare statement", "TIBConfiguration::ReadFields need prepare statement"},
    {"TFBConfiguration::ReadFields reading data fields:", "TIBConfiguration::ReadFields reading data fields:"},
    {"FBConfigFinal - cancelling events", "ConfigFinal - cancelling events"},
    {"Events cancelled", ""},
    {"Free stats statement", ""},
    {"Detaching config DB", ""},
    // Every call of the event queueing says "QueueEvents" (queue_call_text); one that queues says so.
    {"QueueEvents", "Really"},
    {nullptr, nullptr},
};

}  // namespace

// The policy is built at the first call, with simultaneous first calls waiting for one
// initialisation, and later calls return the same object, so references to it may be kept.
const TFIBPolicy& InterBasePolicy() {
  // Values meet the fields of TFIBPolicy by position; the names in the comments bind nothing. Two
  // flags or two statements exchanged would still compile, so a field added to the struct needs
  // its value at the same place here. Several tags in kIBTags share a text, as "6" stands for
  // DB::DLRows-D, DB::MLRow-P and DB::MLRow-D, so a text does not always lead back to one tag.
  static const TFIBPolicy policy = {
      DB_INTERBASE,
      "Interbase",
      "IB",
      "TIB",
      &IBClient(),
      SQLDA_VERSION1,
      kSQLIBBoolean,
      2,
      {"REPL_LOG", "MANUAL_LOG", kIBLogSelect, kIBLogDelete, kIBLogDeleteRow, kIBMoveLog, kIBLaterKey},
      &ShowIBStatus,
      &ThrowIBStatus,
      &IB_Ping,
      &IB_GetDatabaseInfo,
      &SharedIBStatus,
      /*publisher_log=*/true,
      /*ods_major_only=*/true,
      /*keeps_registered_dialect=*/true,
      /*always_sends_credentials=*/true,
      /*long_name_descriptors=*/true,
      /*singleton_reread=*/true,
      kIBTags,
      &IBArrayClient(),
      "Connected to Interbase DB: ",
      /*quiet_plan=*/true,
      /*descriptor_version_argument=*/true,
      "IBConfiguration init exiting",
      "QueueEvents",
      /*describe_call=*/true,
  };
  return policy;
}

}  // namespace repl
