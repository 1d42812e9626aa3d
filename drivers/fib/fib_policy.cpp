#include "drivers/fib/fib_policy.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "core/creators.h"
#include "drivers/fib/sqlda.h"

namespace repl {

namespace {

const char kFBLogSelect[] =
    "Select relationno,reptype,oldkey,newkey,sep,seqno,forcecount from repl$log where replno=? and subdbno=? order "
    "by replno,subdbno,seqno";
// Only the rows marked since the previous delete: the source transaction is commit-retained for the whole run,
// so the rows deleted at earlier commit points cannot be collected yet, and a range open at the bottom would walk
// the index over every one of them again (the cost of each delete would grow with the rows replicated before it).
// The lower bound also keeps rows with lower sequence numbers that this run never fetched.
const char kFBLogDelete[] = "DELETE FROM REPL$LOG WHERE replno = ? and subdbno = ? and SEQNO>=? and SEQNO<=?";
const char kFBLogDeleteRow[] = "DELETE FROM REPL$LOG WHERE replno = ? and subdbno = ? and SEQNO = ?";
const char kFBMoveLog[] =
    "INSERT INTO REPL$MANUAL_LOG(FORCECOUNT,REPLNO,SUBDBNO,SEQNO,RELATIONNO,REPTYPE,OLDKEY,NEWKEY,ERROR_CODE,"
    "ERROR_MSG,SEP) VALUES (?,?,?,?,?,?,?,?,?,?,?)";
// Whether a row of the pair after a sequence number names a key: the log's key walked from that number on, up to
// the first row that names it.
const char kFBLaterKey[] =
    "SELECT COUNT(*) FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM REPL$LOG WHERE replno = ? and subdbno = ? and "
    "SEQNO > ? and RELATIONNO = ? and (OLDKEY = ? or NEWKEY = ?))";

}  // namespace

const char* KeptText(const std::string& text) {
  static std::mutex mutex;
  static auto* kept = new std::set<std::string>;  // never destroyed: exceptions in flight at exit still point in
  std::lock_guard<std::mutex> lock(mutex);
  return kept->insert(text).first->c_str();
}

namespace {

const char* OwnText(const TTagText* table, const char* key) {
  if (!table || !key) return nullptr;
  for (; table->key; ++table)
    if (strcmp(table->key, key) == 0) return table->text;
  return nullptr;
}

}  // namespace

const char* TFIBPolicy::Tag(TEngineTag tag) const {
  if (const char* own = OwnText(tag_texts, tag.rest)) return own;
  return KeptText(std::string(prefix) + (tag.rest ? tag.rest : ""));
}

const char* TFIBPolicy::Tag(const char* tag) const {
  const char* own = OwnText(tag_texts, tag);
  return own ? own : tag;
}

void TFIBPolicy::ThrowStatus(const ISC_STATUS* status, const char* tag) const {
  throw_status(status, tag);
  std::abort();  // a status routine that returned is a broken binding
}

const TFIBPolicy& FirebirdPolicy() {
  static const TFIBPolicy policy = {
      DB_FIREBIRD,
      "Firebird",
      "FB",
      "TFB",
      &FBClient(),
      SQLDA_VERSION1,
      kSQLFBBoolean,
      1,
      {"REPL$LOG", "REPL$MANUAL_LOG", kFBLogSelect, kFBLogDelete, kFBLogDeleteRow, kFBMoveLog, kFBLaterKey},
      &ShowFBStatus,
      &ThrowFBStatus,
      &FB_Ping,
      &FB_GetDatabaseInfo,
      &SharedFBStatus,
  };
  return policy;
}

TStatementHandle::TStatementHandle(const TFIBPolicy& policy) : TOwnedHandle(*policy.client) {}

}  // namespace repl
