// The use-counted connection that every driver's Connect shares (core/connection_use.h), over a recording
// database: which calls reuse the open connection, what the log says when one must be made anew, and what a
// failed connect leaves in the log and the mail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connection_use.h"
#include "core/services.h"
#include "tests/support/recording_database.h"

using namespace repl;
using namespace testsupport;

namespace {

struct ReuseCase {
  const char* name;
  bool answers;
  const char* user;
  const char* role;  // null: a kind without roles
  bool reused;
  const char* closed_saying;  // the reconnect message, or null when the connection is not closed as another user's
};

TEST(ConnectionUse, AnOpenConnectionServesTheSameUserAndRoleOnly) {
  const std::string long_user = std::string(32, 'u') + "-tail";  // the same as its first 32 characters
  const ReuseCase cases[] = {
      {"same user and role", true, "SCOTT", "R", true, nullptr},
      {"the 33rd character on is not compared", true, long_user.c_str(), "R", true, nullptr},
      {"another role", true, "SCOTT", "OTHER", false,
       "Old user - SCOTT, new user - SCOTT\nOld role - R, new role - OTHER\nMust reconnect..."},
      {"another user", true, "ADAM", "R", false,
       "Old user - SCOTT, new user - ADAM\nOld role - R, new role - R\nMust reconnect..."},
      {"a kind without roles ignores the role", true, "SCOTT", nullptr, true, nullptr},
      {"a kind without roles, another user", true, "Ådam", nullptr, false,
       "Old user - SCOTT, new user - Ådam\nMust reconnect..."},
      {"a connection that does not answer", false, "SCOTT", "R", false, nullptr},
  };
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    RecordingDatabase db;
    const std::string stored_user = std::string(c.user) == long_user ? long_user : "SCOTT";
    const std::string stored_role = "R";
    CountNewConnection(db, stored_user, &stored_role);
    ASSERT_EQ(db.UseCount, 1);
    int closed = 0, dead = 0;
    const std::string role = c.role ? c.role : "";
    const bool reused = ReuseConnection(
        db, c.answers, c.user, c.role ? &role : nullptr, [&] { ++closed; }, [&] { ++dead; });
    EXPECT_EQ(reused, c.reused);
    EXPECT_EQ(db.UseCount, c.reused ? 2 : 1);
    EXPECT_EQ(closed, c.closed_saying ? 1 : 0);
    EXPECT_EQ(dead, c.answers ? 0 : 1);
    if (c.closed_saying) {
      EXPECT_NE(log.All().find(c.closed_saying), std::string::npos) << log.All();
    } else {
      EXPECT_FALSE(log.Contains("Must reconnect")) << log.All();
    }
  }
}

TEST(ConnectionUse, ANewConnectionRemembersItsUserAndRoleCut) {
  RecordingDatabase db;
  const std::string role = "ROLLE_ÄÖÜ";
  CountNewConnection(db, std::string(40, 'x'), &role);
  EXPECT_EQ(db.ConnectedUser, std::string(32, 'x'));
  EXPECT_EQ(db.ConnectedRole, role);
  CountNewConnection(db, "odbc", nullptr);  // a kind without roles leaves the role as it is
  EXPECT_EQ(db.UseCount, 2);
  EXPECT_EQ(db.ConnectedUser, "odbc");
  EXPECT_EQ(db.ConnectedRole, role);
}

std::vector<std::vector<std::string>> g_mails;

TEST(ConnectionUse, AFailedConnectIsLoggedAndMailedWithItsTag) {
  LogCapture log;
  g_mails.clear();
  RunServices saved = Services();
  Services().MailError = [](const char* subject, const char* second, const char* message) {
    g_mails.push_back({subject, second ? second : "<null>", message});
  };
  RecordingDatabase db;
  db.Name = "Ziel-Ω";
  db.ConnectionString = "host:/data/ziel.fdb";
  const ReplAutoException e("TOD::Connect-SB", "ORA-01017: invalid username/password; logon denied");
  EXPECT_EQ(ReportConnectFailure(db, e, " happen during attempt to connect to Oracle database " + db.Name), 1);
  Services() = saved;
  const std::string subject =
      "Error (id \"TOD::Connect-SB\") happen during attempt to connect to Oracle database Ziel-Ω";
  EXPECT_TRUE(log.Contains(subject)) << log.All();
  EXPECT_TRUE(log.Contains("ORA-01017: invalid username/password; logon denied")) << log.All();
  ASSERT_EQ(g_mails.size(), 1u);
  EXPECT_EQ(g_mails[0], (std::vector<std::string>{subject, "host:/data/ziel.fdb",
                                                  "ORA-01017: invalid username/password; logon denied"}));
  // A subject longer than a mail's subject may be is cut at 4,095 characters.
  g_mails.clear();
  Services().MailError = [](const char* subject, const char* second, const char* message) {
    g_mails.push_back({subject, second ? second : "<null>", message});
  };
  ReportConnectFailure(db, e, " " + std::string(5000, 'n'));
  Services() = saved;
  ASSERT_EQ(g_mails.size(), 1u);
  EXPECT_EQ(g_mails[0][0].size(), 4095u);
}

}  // namespace
