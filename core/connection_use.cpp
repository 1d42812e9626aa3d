/*
 * Decides whether a driver's open connection can serve another Connect, and keeps the use count
 * and names this rests on. ReuseConnection compares against what CountNewConnection stored;
 * ReportConnectFailure changes none of it.
 */
#include "core/connection_use.h"

#include "core/log.h"
#include "core/model.h"
#include "core/services.h"

namespace repl {

bool ReuseConnection(TDatabase& db, bool answers, const std::string& user, const std::string* role,
                     const std::function<void()>& close, const std::function<void()>& dead) {
  if (!answers) {
    dead();
    return false;
  }
  // Wanted names are cut as CountNewConnection cut the stored ones; uncut, a 40-character user
  // would never match and would reconnect each time.
  const bool same_role = !role || Bounded(*role, kMaxConnectedName) == db.ConnectedRole;
  if (Bounded(user, kMaxConnectedName) == db.ConnectedUser && same_role) {
    db.UseCount++;
    return true;
  }
  if (role)
    LogMessage(4, "Old user - %s, new user - %s\nOld role - %s, new role - %s\nMust reconnect...",
               db.ConnectedUser.c_str(), user.c_str(), db.ConnectedRole.c_str(), role->c_str());
  else
    LogMessage(4, "Old user - %s, new user - %s\nMust reconnect...", db.ConnectedUser.c_str(), user.c_str());
  close();
  return false;
}

void CountNewConnection(TDatabase& db, const std::string& user, const std::string* role) {
  db.UseCount++;
  db.ConnectedUser = Bounded(user, kMaxConnectedName);
  if (role) db.ConnectedRole = Bounded(*role, kMaxConnectedName);
}

int ReportConnectFailure(const TDatabase& db, const ReplException& e, const std::string& what) {
  // Passing the text through "%s" keeps a percent sign in a database name from being read as a
  // format.
  const std::string subject = Bounded(ErrorLine(e.Kind(), "%s", what.c_str()), 4095);
  LogTimedText(1, subject.c_str());
  LogText(1, e.Message());
  if (Services().MailError) Services().MailError(subject.c_str(), db.ConnectionString.c_str(), e.Message());
  return 1;
}

}  // namespace repl
