// The tests' private Firebird server behaves as a DBA's server does: users of its own security database, rights
// checked per user, databases that outlive a restart or a crash of the server.
#include <gtest/gtest.h>

#include "tests/support/fb_server.h"

namespace testsupport {
namespace {

TEST(PrivateFirebirdServer, UsersRightsAndRestarts) {
  if (!FirebirdServerAvailable()) GTEST_SKIP() << "firebird3.0-server is not installed";
  FirebirdServer server;
  std::string db = server.CreateDatabase(server.Folder() + "/app.fdb");
  EXPECT_EQ(db, "127.0.0.1/" + std::to_string(server.Port()) + ":" + server.Folder() + "/app.fdb");
  server.AddUser("APP", "app-pass");
  server.Isql(db, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY);\nINSERT INTO T VALUES (1);\nCOMMIT;");

  // A user without a grant is refused by the server, with the password checked first.
  try {
    server.Isql(db, "SELECT COUNT(*) FROM T;", "APP", "app-pass");
    ADD_FAILURE() << "APP read T without a grant";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no permission for SELECT access to TABLE T"), std::string::npos) << e.what();
  }
  try {
    server.Isql(db, "SELECT 1 FROM RDB$DATABASE;", "APP", "wrong");
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Your user name and password are not defined"), std::string::npos)
        << e.what();
  }
  server.Isql(db, "GRANT SELECT ON T TO APP;\nCOMMIT;");
  EXPECT_NE(server.Isql(db, "SELECT COUNT(*) FROM T;", "APP", "app-pass").find("1"), std::string::npos);

  // A stop and a crash: the same port and the same rows afterwards.
  int port = server.Port();
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_THROW(server.Isql(db, "SELECT 1 FROM RDB$DATABASE;"), std::runtime_error);
  server.Start();
  server.Isql(db, "INSERT INTO T VALUES (2);\nCOMMIT;");
  server.Kill();
  server.Start();
  EXPECT_EQ(server.Port(), port);
  EXPECT_NE(server.Isql(db, "SELECT SUM(ID) FROM T;").find("3"), std::string::npos);
}

}  // namespace
}  // namespace testsupport
