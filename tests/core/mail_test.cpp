// Error mail against a real SMTP listener on the loopback: the dialogue and the message as they arrive on the
// wire, the flood protection under a manual clock, refusing and silent servers.
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/mail.h"
#include "platform/clock.h"
#include "tests/support/smtp_listener.h"
#include "tests/support/support.h"

using namespace repl;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::SmtpListener;
using testsupport::SmtpScript;
using testsupport::SmtpSession;

namespace {

// Gives the name the HELO check expects. The exact-dialogue test compares the client's first
// command with "HELO " plus this value, so it has to be read from the running machine and cannot
// be a literal.
std::string HostName() {
  char host[255] = "";
  gethostname(host, sizeof host);
  // POSIX does not promise a terminating zero when the name had to be cut to fit, so the last byte
  // is set before the array becomes a string.
  host[sizeof host - 1] = 0;
  return host;
}

// Every test logs at level 7 into its own file, mails through its own listener and reads a manual clock.
class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new fixture object and with it a new directory, so text found in this log
    // was written by the test itself.
    SetValues(LogSettings{dir_.File("mail.log"), 7, 0});
    MailSettings& settings = MailConfig();
    // The mail settings are shared by all tests of the process. Assigning a default object first
    // drops whatever an earlier test changed, such as the flood interval or the enabled switch.
    settings = MailSettings{};
    settings.Enabled = true;
    settings.FromName = "Replication Server";
    settings.FromAddress = "repl@example.com";
    settings.ToAddress = "dba@example.com";
    SetMailClock(&clock_);
    ResetMailState();
  }
  void TearDown() override {
    SetValues(LogSettings{"", 2, 2});
    // The mail code was given a pointer to a member of this fixture, so it must let go of it
    // before the fixture is destroyed.
    SetMailClock(nullptr);
    ResetMailState();
    // The time-outs outlive a test as well; the silent-server test shortens them.
    SetSmtpTimeouts(SmtpTimeouts{});
    MailConfig() = MailSettings{};
  }
  // Must follow SetUp: the server address ends up in the same settings object that SetUp replaces
  // as a whole.
  void Use(const SmtpListener& listener) { SetSmtpServer(listener.Address()); }
  std::string Log() {
    // The file is closed before it is read, so that the text logged so far is on disk. A log that
    // was never created reads as empty, which lets a test check for missing text without a special
    // case.
    CloseLogFile();
    return testsupport::FileExists(dir_.File("mail.log")) ? testsupport::ReadFile(dir_.File("mail.log")) : "";
  }
  // The one session the listener saw.
  SmtpSession OnlySession(SmtpListener& listener) {
    // These checks are the non-fatal kind because GoogleTest's fatal assertions need a function
    // returning void. A missing session therefore yields an empty one instead of an index past the
    // end.
    EXPECT_TRUE(listener.WaitForSessions(1));
    std::vector<SmtpSession> sessions = listener.Sessions();
    EXPECT_EQ(sessions.size(), 1u);
    return sessions.empty() ? SmtpSession{} : sessions[0];
  }

  testsupport::TempDir dir_;
  platform::ManualClock clock_;
};

TEST_F(MailTest, SendsTheDialogueAndTheMessageExactly) {
  SmtpListener listener;
  Use(listener);
  MailError("Error in pair Main", "Table ORDERS, key ID=7", "first line\nsecond line");
  SmtpSession session = OnlySession(listener);
  EXPECT_THAT(session.commands, ElementsAre("HELO " + HostName(), "MAIL FROM: <repl@example.com>",
                                            "RCPT TO: <dba@example.com>", "DATA", "QUIT"));
  EXPECT_TRUE(session.message_complete);
  // The first empty line ends the headers. The body then repeats the subject, adds the description
  // and sets the detail off with another empty line. The detail's bare \n arrives as \r\n.
  EXPECT_EQ(session.data,
            "From: \"Replication Server\" <repl@example.com>\r\n"
            "To: <dba@example.com>\r\n"
            "Subject: Error in pair Main\r\n"
            "\r\n"
            "Error in pair Main\r\n"
            "Table ORDERS, key ID=7\r\n"
            "\r\n"
            "first line\r\n"
            "second line\r\n");
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("MailError\n"));
  EXPECT_THAT(log, HasSubstr("Mail to SYSDBA is going to be sent\n"));
  EXPECT_THAT(log, HasSubstr(std::string(60, '-') + "\nFrom: \"Replication Server\""));
  EXPECT_THAT(log, Not(HasSubstr("Mailing error")));
}

TEST_F(MailTest, WithoutDescriptionOnlyTheEmptyLineSeparatesSubjectAndDetail) {
  SmtpListener listener;
  Use(listener);
  MailError("Conflict", nullptr, "detail");
  // A null description leaves out its whole line: the subject is followed directly by the empty
  // line and the detail, not by two empty lines.
  EXPECT_THAT(OnlySession(listener).data, testing::EndsWith("\r\n\r\nConflict\r\n\r\ndetail\r\n"));
}

// A CR or LF in a header value or an address must not open a header or a command of its own.
TEST_F(MailTest, LineBreaksInHeadersAndAddressesAreFolded) {
  SmtpListener listener;
  Use(listener);
  MailConfig().ToAddress = "dba@example.com>\r\nRCPT TO: <intruder@example.com";
  MailConfig().FromName = "Server\r\nBcc: intruder@example.com";
  MailError("Error\r\nBcc: intruder@example.com", nullptr, "detail");
  SmtpSession session = OnlySession(listener);
  // CR and LF each become one space, hence the two spaces after the first address. The rest of the
  // text stays inside the same RCPT TO command, and the dialogue keeps its five commands.
  EXPECT_THAT(session.commands,
              ElementsAre(testing::StartsWith("HELO "), "MAIL FROM: <repl@example.com>",
                          "RCPT TO: <dba@example.com>  RCPT TO: <intruder@example.com>", "DATA", "QUIT"));
  // The search stops at the line end of the last header; adding 2 keeps that line end in the
  // compared text and leaves out the empty line.
  std::string header = session.data.substr(0, session.data.find("\r\n\r\n") + 2);
  EXPECT_EQ(header,
            "From: \"Server  Bcc: intruder@example.com\" <repl@example.com>\r\n"
            "To: <dba@example.com>  RCPT TO: <intruder@example.com>\r\n"
            "Subject: Error  Bcc: intruder@example.com\r\n");
}

TEST_F(MailTest, LinesStartingWithAPeriodAreDoubledAndTheMailArrivesWhole) {
  SmtpListener listener;
  Use(listener);
  // Four lines for the client: ".", "..two", "bare CR" and "end", because a lone CR also counts as
  // a line break. On the wire the first two gain a period and become ".." and "...two".
  MailError("Error", nullptr, ".\n..two\nbare CR\rend");
  SmtpSession session = OnlySession(listener);
  EXPECT_TRUE(session.message_complete);
  // A line holding a single period ends the message in SMTP. Had the text's own "." gone out
  // undoubled, the remaining lines would have been taken for commands.
  EXPECT_EQ(session.commands.back(), "QUIT");
  EXPECT_THAT(session.data, testing::EndsWith("\r\n\r\n..\r\n...two\r\nbare CR\r\nend\r\n"));
  EXPECT_THAT(SmtpListener::Unstuff(session.data), testing::EndsWith("\r\n\r\n.\r\n..two\r\nbare CR\r\nend\r\n"));
}

// A target's message of several lines, as the client binding hands it over for the log (its line breaks shown as
// \x0a): the mail carries it line by line, the lines that begin with a period doubled only on the wire; other
// control characters stay shown.
TEST_F(MailTest, AMessageOfSeveralLinesArrivesLineByLine) {
  SmtpListener listener;
  Use(listener);
  // The doubled backslashes put the four visible characters \x0a into the text, not a line feed.
  // The client turns them back into line breaks in the description as well as in the detail. \x09
  // likewise becomes a real tab, while \x1b stays as written.
  MailError("Error", "row ID = 304\\x0anext", "refused note 304\\x0a.\\x0a..two dots\\x0aend\\x09tab \\x1b of refusal");
  SmtpSession session = OnlySession(listener);
  EXPECT_TRUE(session.message_complete);
  EXPECT_THAT(SmtpListener::Unstuff(session.data),
              testing::EndsWith("\r\nError\r\nrow ID = 304\r\nnext\r\n\r\n"
                                "refused note 304\r\n.\r\n..two dots\r\nend\ttab \\x1b of refusal\r\n"));
  // The check above undoes the doubling, so this one looks at the raw data to prove that it took
  // place.
  EXPECT_NE(session.data.find("\r\n..\r\n...two dots\r\n"), std::string::npos) << session.data;
}

TEST_F(MailTest, FloodProtectionHoldsBackAndCountsUntilTheIntervalPassed) {
  SmtpListener listener;
  Use(listener);
  // With ten minutes set, "first" goes out at 0 s, while "second" at 20 s and "third" at 40 s are
  // held back and counted. "fourth" comes at 640 s, past the 600 s interval, and reports the 2
  // before it.
  MailConfig().FloodMinutes = 10;
  MailError("first", nullptr, "1");
  clock_.Advance(std::chrono::seconds(20));
  MailError("second", nullptr, "2");
  clock_.Advance(std::chrono::seconds(20));
  MailError("third", nullptr, "3");
  EXPECT_EQ(MailsHeldBack(), 2);
  ASSERT_TRUE(listener.WaitForSessions(1));

  clock_.Advance(std::chrono::minutes(10));
  MailError("fourth", nullptr, "4");
  ASSERT_TRUE(listener.WaitForSessions(2));
  std::vector<SmtpSession> sessions = listener.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_THAT(sessions[0].data, HasSubstr("Subject: first\r\n\r\nfirst\r\n"));
  EXPECT_THAT(sessions[1].data, HasSubstr("Subject: fourth\r\n\r\n"
                                          "Previous 2 messages were supressed by flood protection system.\r\n"
                                          "Check replication log for them. The last message is:\r\n\r\n"
                                          "fourth\r\n"));
  EXPECT_EQ(MailsHeldBack(), 0);
  std::string log = Log();
  size_t first = log.find("Flood protection prevents SYSDBA notification");
  ASSERT_NE(first, std::string::npos);
  // Searching on from just behind the first hit proves that the second held-back mail was logged
  // too, not only the first.
  EXPECT_NE(log.find("Flood protection prevents SYSDBA notification", first + 1), std::string::npos);
}

TEST_F(MailTest, WithoutFloodIntervalEveryErrorIsMailed) {
  SmtpListener listener;
  Use(listener);
  // The manual clock is not advanced between the calls, so all three errors fall on the same
  // instant and still each gets a session.
  for (const char* subject : {"one", "two", "three"}) MailError(subject, nullptr, "detail");
  ASSERT_TRUE(listener.WaitForSessions(3));
  EXPECT_EQ(listener.Sessions().size(), 3u);
  EXPECT_THAT(Log(), Not(HasSubstr("Flood protection")));
}

TEST_F(MailTest, NothingIsSentWhileMailIsDisabled) {
  SmtpListener listener;
  Use(listener);
  MailConfig().Enabled = false;
  MailError("while disabled", nullptr, "detail");
  MailConfig().Enabled = true;
  // The second mail gives the test something to wait for. If the disabled one had been sent, the
  // listener would show two sessions or the wrong subject.
  MailError("while enabled", nullptr, "detail");
  SmtpSession session = OnlySession(listener);
  EXPECT_THAT(session.data, HasSubstr("Subject: while enabled\r\n"));
}

// How the client answers each refusal: the error logged with the server's whole reply, and where it stops.
struct RefusalCase {
  const char* name;
  // A plain function pointer is enough because the lambdas capture nothing. Each changes one reply
  // and leaves the rest of the script at its defaults.
  void (*script)(SmtpScript&);
  const char* logged;  // the expected "Mailing error" line, or null when the mail must go through
  size_t commands;     // commands the server received
};

TEST_F(MailTest, RepliesAreJudgedByTheirFirstCharacterAndReadWhole) {
  // Replies starting with 2 pass at the greeting and at HELO, those starting with 4 or 5 stop the
  // dialogue. A hyphen after the code announces another line. The command counts show that no QUIT
  // follows a refusal: a refused message ends at 4, a complete dialogue has 5.
  const RefusalCase cases[] = {
      {"4xx greeting", [](SmtpScript& s) { s.greeting = "421 Service not available\r\n"; },
       "Mailing error: SMTP server refused us.\nServer response is \"421 Service not available\"", 0},
      {"multi-line greeting",
       [](SmtpScript& s) { s.greeting = "220-mail.example.com\r\n220-second line\r\n220 ready\r\n"; }, nullptr, 5},
      {"multi-line HELO reply", [](SmtpScript& s) { s.helo = "250-localhost\r\n250-SIZE 1000\r\n250 HELP\r\n"; },
       nullptr, 5},
      {"HELO rejected", [](SmtpScript& s) { s.helo = "501 Syntax\r\n"; },
       "Mailing error: HELO rejected.\nServer response is \"501 Syntax\"", 1},
      {"sender rejected", [](SmtpScript& s) { s.mail_from = "553-No\r\n553 relaying\r\n"; },
       "Mailing error: MAIL FROM rejected.\nServer response is \"553-No\n553 relaying\"", 2},
      {"recipient rejected", [](SmtpScript& s) { s.rcpt_to = "550 No such user\r\n"; },
       "Mailing error: RCPT TO rejected.\nServer response is \"550 No such user\"", 3},
      {"not ready for data", [](SmtpScript& s) { s.data = "451 Try later\r\n"; },
       "Mailing error: SMTP server is not ready for data.\nServer response is \"451 Try later\"", 4},
      {"message refused", [](SmtpScript& s) { s.message = "554 Spam\r\n"; },
       "Mailing error: SMTP message is not accepted.\nServer response is \"554 Spam\"", 4},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpScript script;
    c.script(script);
    SmtpListener listener(script);
    Use(listener);
    ResetMailState();
    CloseLogFile();
    // Each case starts with an empty log. Otherwise the error line of an earlier case would
    // satisfy or spoil the search below.
    unlink(dir_.File("mail.log").c_str());
    MailError("Error", nullptr, "detail");
    SmtpSession session = OnlySession(listener);
    EXPECT_EQ(session.commands.size(), c.commands);
    std::string log = Log();
    if (c.logged) {
      EXPECT_THAT(log, HasSubstr(c.logged));
    } else {
      EXPECT_THAT(log, Not(HasSubstr("Mailing error")));
      EXPECT_TRUE(session.message_complete);
    }
  }
}

TEST_F(MailTest, ASilentServerEndsInTheReplyTimeOut) {
  SmtpScript script;
  script.silent = true;
  SmtpListener listener(script);
  Use(listener);
  // The middle value is the reply time-out in milliseconds: 200 appears in the log as 0.2 seconds.
  SetSmtpTimeouts(SmtpTimeouts{2000, 200, 2000});
  MailError("Error", nullptr, "detail");
  SmtpSession session = OnlySession(listener);
  // The client has to wait for the greeting before it speaks, so a silent server receives not a
  // single byte.
  EXPECT_TRUE(session.raw.empty());
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("SMTP - no reply from the server within 0.2 seconds"));
  // A time-out counts as an empty reply and takes the same path as a refused greeting, which is
  // why both lines are logged.
  EXPECT_THAT(log, HasSubstr("Mailing error: SMTP server refused us.\nServer response is \"\""));
}

TEST_F(MailTest, AServerThatIsNotListeningIsLoggedAsUnableToConnect) {
  std::string address;
  {
    SmtpListener gone;
    // The listener is destroyed at the end of this block, which leaves an address that was valid a
    // moment ago but has nobody listening.
    address = gone.Address();
  }
  SetSmtpServer(address);
  MailError("Error", nullptr, "detail");
  EXPECT_THAT(Log(), HasSubstr("SMTP - unable to connect\n"));
}

TEST_F(MailTest, ServerTextGivesHostAndPort) {
  struct Case {
    const char* text;
    const char* host;
    int32_t port;
    bool warned;
  };
  // Leading digits are enough, so "587abc" gives 587 without a warning. No digits, 0 and numbers
  // above 65535 fall back to 25 with one. Cut to 16 bits, 99999 would become 34463.
  const Case cases[] = {
      {"mail.example.com:2525", "mail.example.com", 2525, false},
      {"mail.example.com:x", "mail.example.com", 25, true},
      {"mail.example.com", "mail.example.com", 25, false},
      {"10.0.0.1:0", "10.0.0.1", 25, true},
      {"10.0.0.1:587abc", "10.0.0.1", 587, false},
      {"10.0.0.1:99999", "10.0.0.1", 25, true},  // would otherwise wrap round to another port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CloseLogFile();
    unlink(dir_.File("mail.log").c_str());
    SetSmtpServer(c.text);
    EXPECT_EQ(MailConfig().SmtpHost, c.host);
    EXPECT_EQ(MailConfig().SmtpPort, c.port);
    // Compares in both directions: the warning must be there for a bad port and must be missing
    // for a good or absent one.
    EXPECT_EQ(Log().find("Invalid port number for SMTP server, reset to default (25)") != std::string::npos, c.warned);
  }
}

}  // namespace
