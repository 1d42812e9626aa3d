// The owned client handles over a real embedded database, as another attachment sees them: an attachment owner
// that goes has detached (also when it goes by an exception, or after a refused drop), a moved owner hands its
// handle on and releases nothing itself, a transaction owner that goes has rolled its work back, and a statement
// owner that goes has dropped its statement.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "drivers/fib/fb_client.h"
#include "drivers/fib/fib_handles.h"
#include "tests/support/fb_session.h"

namespace {

using namespace repl;
using testsupport::FbSession;

class FibHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadFBClient();
    session_ = FbSession::Fresh("handles.fdb");
    session_->Execute("CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, TEXT VARCHAR(40) CHARACTER SET UTF8)");
  }

  void Attach(TAttachmentHandle& owner) {
    const std::string user = "SYSDBA";
    std::string dpb = {static_cast<char>(isc_dpb_version1), static_cast<char>(isc_dpb_user_name),
                       static_cast<char>(user.size())};
    dpb += user;
    ISC_STATUS_ARRAY status = {};
    ASSERT_EQ(FBClient().isc_attach_database(status, 0, session_->Path().c_str(), owner.get(),
                                             static_cast<short>(dpb.size()), dpb.data()),
              0);
  }

  void Run(TAttachmentHandle& attachment, TTransactionHandle& transaction, const std::string& sql) {
    ISC_STATUS_ARRAY status = {};
    ASSERT_EQ(
        FBClient().isc_dsql_execute_immediate(status, attachment.get(), transaction.get(), 0, sql.c_str(), 3, nullptr),
        0)
        << sql;
  }

  // The user attachments other than the session's own, as the session's monitoring tables show them.
  std::string OtherAttachments() {
    return session_->QueryText(
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
  }
  std::string OtherStatements() {
    return session_->QueryText(
        "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT "
        "CONTAINING 'HANDLES_PROBE'");
  }

  std::unique_ptr<FbSession> session_;
  const unsigned short tpb_length = 4;
  const char tpb[4] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version};
};

TEST_F(FibHandlesTest, AnAttachmentIsDetachedOnceByItsLastOwner) {
  {
    TAttachmentHandle first(FBClient());
    Attach(first);
    EXPECT_EQ(OtherAttachments(), "1");
    TAttachmentHandle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(OtherAttachments(), "1");
    TAttachmentHandle third(FBClient());
    Attach(third);
    EXPECT_EQ(OtherAttachments(), "2");
    // Taking over another's attachment detaches the one it held.
    third = std::move(second);
    EXPECT_EQ(OtherAttachments(), "1");
    TTransactionHandle transaction(FBClient());
    ISC_STATUS_ARRAY status = {};
    ASSERT_EQ(transaction.Start(status, third, tpb_length, tpb), 0);
    Run(third, transaction, "INSERT INTO NOTES VALUES (1, 'Grüße, 東京')");
    ASSERT_EQ(transaction.Commit(status), 0);
    EXPECT_FALSE(transaction);
  }
  EXPECT_EQ(OtherAttachments(), "0");
  EXPECT_EQ(session_->QueryText("SELECT TEXT FROM NOTES WHERE ID = 1"), "Grüße, 東京");
}

TEST_F(FibHandlesTest, AnExceptionRollsTheWorkBackAndDetaches) {
  EXPECT_THROW(
      {
        TAttachmentHandle attachment(FBClient());
        Attach(attachment);
        TTransactionHandle transaction(FBClient());
        ISC_STATUS_ARRAY status = {};
        ASSERT_EQ(transaction.Start(status, attachment, tpb_length, tpb), 0);
        Run(attachment, transaction, "INSERT INTO NOTES VALUES (2, 'Zoë')");
        throw std::runtime_error("the command failed");
      },
      std::runtime_error);
  EXPECT_EQ(OtherAttachments(), "0");
  EXPECT_EQ(session_->QueryText("SELECT COUNT(*) FROM NOTES"), "0");
}

TEST_F(FibHandlesTest, AStatementIsDroppedByItsOwner) {
  TAttachmentHandle attachment(FBClient());
  Attach(attachment);
  TTransactionHandle transaction(FBClient());
  ISC_STATUS_ARRAY status = {};
  ASSERT_EQ(transaction.Start(status, attachment, tpb_length, tpb), 0);
  {
    TStatementHandle statement(FBClient());
    ASSERT_EQ(statement.Allocate(status, attachment), 0);
    ASSERT_EQ(FBClient().isc_dsql_prepare(status, transaction.get(), statement.get(), 0,
                                          "SELECT 'HANDLES_PROBE' FROM RDB$DATABASE", 3, nullptr),
              0);
    EXPECT_EQ(OtherStatements(), "1");
    TStatementHandle moved(std::move(statement));
    EXPECT_FALSE(statement);
    EXPECT_EQ(OtherStatements(), "1");
  }
  EXPECT_EQ(OtherStatements(), "0");
  ASSERT_EQ(transaction.Rollback(status), 0);
}

// A DROP refused while another attachment (here the session's, in the field a running server) uses the database
// must not lose the attachment that asked: it stays owned, and its owner detaches it when it goes.
TEST_F(FibHandlesTest, ARefusedDropKeepsTheAttachmentForItsOwnerToDetach) {
  {
    TAttachmentHandle attachment(FBClient());
    Attach(attachment);
    ISC_STATUS_ARRAY status = {};
    EXPECT_NE(attachment.Drop(status), 0);
    EXPECT_TRUE(attachment);
    EXPECT_EQ(OtherAttachments(), "1");
  }
  EXPECT_EQ(OtherAttachments(), "0");
  EXPECT_EQ(session_->QueryText("SELECT COUNT(*) FROM NOTES"), "0");
}

}  // namespace
