// The use-counted connection behind every driver's Connect (core/database.h): one connection serves every pair
// that uses the database while it answers and was made for the same user and role. The steps that are the same
// for every driver live here; the driver brings its own liveness test, its close and what it does with a
// connection that no longer answers.
//
// Threads: the control loop's, like the database itself.
#pragma once

#include <functional>
#include <string>

#include "core/database.h"
#include "core/exceptions.h"

namespace repl {

// How many characters of the user and the role a connection remembers and a later Connect compares.
constexpr size_t kMaxConnectedName = 32;

// The first step of Connect. `answers`: the driver found its connection alive. An alive connection made for the
// same user and, unless `role` is null (a kind without roles), the same role, each compared over their first 32
// characters, takes one more use and true is returned: Connect answers 0. An alive one made for another user or
// role is said at level 4 ("Old user - %s, new user - %s\n[Old role - %s, new role - %s\n]Must reconnect...")
// and closed with `close`. A connection that does not answer is handed to `dead`, which closes or forgets what
// is left of it (its statements died with it). False: the driver connects anew.
bool ReuseConnection(TDatabase& db, bool answers, const std::string& user, const std::string* role,
                     const std::function<void()>& close, const std::function<void()>& dead);

// The last step of a successful Connect: one use, and the user (and the role, unless null) it was made for.
void CountNewConnection(TDatabase& db, const std::string& user, const std::string* role);

// A Connect that failed with `e`. `what` follows the error head in the subject (" happen during attempt to
// connect to ODBC database NAME"); the subject, cut to 4,095 characters, is logged at level 1 with the time,
// then the exception's message, and both are mailed with the connection string. Answers 1, Connect's answer.
int ReportConnectFailure(const TDatabase& db, const ReplException& e, const std::string& what);

}  // namespace repl
