// Dial-up entries against the stand-in remote-access library (platform/rasapi), which simulates phone-book
// entries, dial results and hang-ups from a script file and journals what it was asked to do.
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dialup.h"
#include "core/log.h"
#include "platform/dynlib.h"
#include "platform/rasapi/ras_abi.h"
#include "tests/support/support.h"

using namespace repl;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::ScopedEnv;

namespace {

std::string StandInPath() { return testsupport::BinaryPath("platform/rasapi/librasapi32.so"); }

class DialupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Entries go before the library, because freeing an entry that is still dialled hangs it up
    // through that library.
    RASFreeAll();
    RASFreeLibrary();
    // The file takes every level up to 7 and the window next to nothing, since the tests read the
    // log from the file.
    SetValues(LogSettings{dir_.File("dial.log"), 7, 0});
  }
  void TearDown() override {
    RASFreeAll();
    RASFreeLibrary();
    // One test lowers this global limit to 50 ms, which must not reach the tests after it.
    SetHangUpWaitLimit(std::chrono::seconds(15));
    SetValues(LogSettings{"", 2, 2});
  }
  // A script may be rewritten in the middle of a test; later dials follow the new text.
  void Script(const std::string& text) { testsupport::WriteFile(dir_.File("ras.script"), text); }
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    if (!testsupport::FileExists(dir_.File("ras.journal"))) return lines;
    std::istringstream in(testsupport::ReadFile(dir_.File("ras.journal")));
    // "load" is left out: whether the loader really unloads the library between tests is its own affair.
    for (std::string line; std::getline(in, line);)
      if (line != "load") lines.push_back(line);
    return lines;
  }
  // Closing the log first makes the file complete before it is read, and the next message opens it
  // again. At level 7 closing adds a line with the log's size, so tests search the text instead of
  // comparing all of it.
  std::string Log() {
    CloseLogFile();
    return testsupport::FileExists(dir_.File("dial.log")) ? testsupport::ReadFile(dir_.File("dial.log")) : "";
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The folder is declared first because the initializers below use it, and so it is also removed
  // last.
  testsupport::TempDir dir_;
  ScopedEnv library_{"YORVMIRROR_RASAPI", StandInPath()};
  ScopedEnv script_{"YORV_RASAPI_SCRIPT", dir_.File("ras.script")};
  ScopedEnv journal_{"YORV_RASAPI_JOURNAL", dir_.File("ras.journal")};
};

TEST_F(DialupTest, NamesShareAnEntryCaseBlindInTheirFirstTwentyCharacters) {
  RAS* office = RAS::Add("office");
  EXPECT_EQ(RAS::Add("OFFICE"), office);
  EXPECT_EQ(office->Name(), "OFFICE");
  // The first 20 characters, in upper case, are "A-VERY-LONG-ENTRY-NA". The spelling used further
  // down differs from this one only after them and finds the same entry.
  RAS* long_name = RAS::Add("a-very-long-entry-name-indeed");
  EXPECT_EQ(long_name->Name(), "A-VERY-LONG-ENTRY-NA");
  EXPECT_EQ(RAS::Add("A-Very-Long-Entry-NAME"), long_name);
  EXPECT_NE(RAS::Add("home"), office);
  // Newest first.
  ASSERT_NE(RASFirst(), nullptr);
  EXPECT_EQ(RASFirst()->Name(), "HOME");
  EXPECT_EQ(RASFirst()->Next(), long_name);
  EXPECT_EQ(long_name->Next(), office);
  // Adding entries does not load the library; that waits for a first connection attempt.
  EXPECT_FALSE(RASLibraryLoaded());
}

TEST_F(DialupTest, TwoUsersDialOnceAndTheLastHangsUp) {
  Script("entry OFFICE user bob password s3cret\n");
  RAS* entry = RAS::Add("office");
  ASSERT_EQ(RASConnect(entry, "office", "bob", "s3cret"), 0);
  // The second connect finds the entry dialled and just raises its use count to 2, so the journal
  // keeps a single dial.
  ASSERT_EQ(RASConnect(RAS::Add("OFFICE"), "OFFICE", "bob", "s3cret"), 0);
  EXPECT_EQ(entry->UseCount(), 2);
  EXPECT_THAT(Journal(), ElementsAre("dial office user=bob"));

  RASDisConnect(entry);
  EXPECT_TRUE(entry->Dialled());
  EXPECT_THAT(Journal(), ElementsAre("dial office user=bob"));

  RASDisConnect(entry);
  EXPECT_FALSE(entry->Dialled());
  // The journal shows the name as it was given to the dial, while the disconnect message below
  // shows the entry's own upper-case name.
  EXPECT_THAT(Journal(), ElementsAre("dial office user=bob", "hangup office", "gone office"));
  std::string log = Log();
  EXPECT_EQ(Count(log, "Connected to Dial-up Server: RASEntry: office, UserName: bob\n"), 1u);
  EXPECT_EQ(Count(log, "Disconnected from Dial-up Server: RASEntry: OFFICE\n"), 1u);
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

// A database that keeps its connection only gives its use back; the end of the run hangs the entry up.
TEST_F(DialupTest, TheEndOfTheRunHangsUpAKeptConnection) {
  Script("entry OFFICE\n");
  RAS* entry = RAS::Add("OFFICE");
  ASSERT_EQ(RASConnect(entry, "OFFICE", "", ""), 0);
  // This lowers the count to 0 without hanging up. RASDisConnectAll then has to go by whether the
  // entry is dialled, not by its count.
  RASDecrementConnectCount(entry);
  EXPECT_EQ(entry->UseCount(), 0);
  EXPECT_TRUE(entry->Dialled());
  RASDisConnectAll();
  EXPECT_FALSE(entry->Dialled());
  EXPECT_THAT(Journal(), ElementsAre("dial OFFICE user=", "hangup OFFICE", "gone OFFICE"));
  // The next run dials again.
  ASSERT_EQ(RASConnect(entry, "OFFICE", "", ""), 0);
  EXPECT_EQ(entry->UseCount(), 1);
  EXPECT_EQ(Journal().back(), "dial OFFICE user=");
}

TEST_F(DialupTest, AFailedDialLogsNumberAndTextReleasesTheHandleAndDialsAgainNextTime) {
  struct Case {
    const char* script;
    const char* password;
    const char* logged;
    const char* journal;
  };
  // The three cases are a busy line, a wrong password and an entry missing from the phone book.
  // Each must be logged with its number and text.
  const Case cases[] = {
      {"entry HOME fail 676\n", "pw", "RAS ErrorCode=676, ErrMessage=The line is busy.\n", "dial-failed HOME 676"},
      {"entry HOME user bob password right\n", "wrong-password",
       "RAS ErrorCode=691, ErrMessage=Access was denied because the user name or password is invalid.\n",
       "dial-failed HOME 691"},
      {"", "pw", "RAS ErrorCode=623, ErrMessage=The phone book entry for this connection was not found.\n",
       "dial-failed HOME 623"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    RASFreeAll();
    RASFreeLibrary();
    // The log is closed before it is deleted, otherwise later lines would go to the removed file
    // and the counts below would miss them.
    CloseLogFile();
    unlink(dir_.File("dial.log").c_str());
    unlink(dir_.File("ras.journal").c_str());
    Script(c.script);
    RAS* entry = RAS::Add("HOME");
    EXPECT_EQ(RASConnect(entry, "HOME", "bob", c.password), 1);
    EXPECT_FALSE(entry->Dialled());
    EXPECT_EQ(RASConnect(entry, "HOME", "bob", c.password), 1);
    // A failed dial still leaves a handle that must be hung up. Two attempts therefore give the
    // same three lines twice, which also shows that the first failure does not block the second
    // dial.
    EXPECT_THAT(Journal(), ElementsAre(c.journal, "hangup HOME", "gone HOME", c.journal, "hangup HOME", "gone HOME"));
    std::string log = Log();
    EXPECT_EQ(Count(log, c.logged), 2u);
    // The text for 691 contains the word "password" but not "wrong-password", so a match here
    // would be the password itself.
    EXPECT_THAT(log, Not(HasSubstr(c.password)));
  }
  // Once the entry answers, the same entry dials successfully.
  Script("entry HOME\n");
  EXPECT_EQ(RASConnect(RAS::Add("HOME"), "HOME", "bob", "pw"), 0);
}

TEST_F(DialupTest, WithoutTheLibraryEveryAttemptSaysRasIsNotInstalled) {
  // The variable now names a file that does not exist in the test's folder, so loading fails at
  // every attempt.
  ScopedEnv missing("YORVMIRROR_RASAPI", dir_.File("librasapi32.so"));
  RAS* entry = RAS::Add("OFFICE");
  EXPECT_EQ(RASConnect(entry, "OFFICE", "bob", "pw"), 1);
  EXPECT_EQ(RASConnect(entry, "OFFICE", "bob", "pw"), 1);
  RASDisConnect(entry);
  EXPECT_FALSE(RASLibraryLoaded());
  std::string log = Log();
  // Two connects and one disconnect give three messages: the disconnect reports the missing
  // library too, although nothing was dialled.
  EXPECT_EQ(Count(log, "RAS is not Installed or not configured correctly\n"), 3u);
  EXPECT_THAT(log, Not(HasSubstr("Disconnected from Dial-up Server")));
}

TEST_F(DialupTest, AConfigurationWithoutEntriesNeverLoadsTheLibrary) {
  Script("entry OFFICE\n");
  RASDisConnectAll();
  RASFreeAll();
  // Journal() leaves out "load" lines, so an empty journal alone would not prove that the library
  // stayed unloaded.
  EXPECT_FALSE(RASLibraryLoaded());
  EXPECT_TRUE(Journal().empty());
}

TEST_F(DialupTest, TheWaitAfterAHangUpIsBounded) {
  // SLOW takes several polls to disappear after its hang-up but does so within the limit, so its
  // journal ends with "gone".
  Script("entry SLOW\nhangup-polls 5\nentry STUCK\n");
  RAS* slow = RAS::Add("SLOW");
  ASSERT_EQ(RASConnect(slow, "SLOW", "", ""), 0);
  RASDisConnect(slow);
  EXPECT_EQ(Journal().back(), "gone SLOW");

  Script("entry STUCK\nhangup-polls never\n");
  // STUCK never disappears, so the wait runs to its full limit, and 50 ms keeps the test short.
  SetHangUpWaitLimit(std::chrono::milliseconds(50));
  RAS* stuck = RAS::Add("STUCK");
  ASSERT_EQ(RASConnect(stuck, "STUCK", "", ""), 0);
  RASDisConnect(stuck);
  // The entry counts as hung up even though the wait was given up, so it is not left marked as
  // dialled.
  EXPECT_FALSE(stuck->Dialled());
  EXPECT_EQ(Journal().back(), "hangup STUCK");
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("RAS hang-up of STUCK did not complete within 50 ms; connection abandoned\n"));
  EXPECT_THAT(log, Not(HasSubstr("RAS hang-up of SLOW")));
}

TEST_F(DialupTest, FreeingTheEntriesHangsUpWhatIsStillDialled) {
  Script("entry OFFICE\n");
  ASSERT_EQ(RASConnect(RAS::Add("OFFICE"), "OFFICE", "", ""), 0);
  // The use count is still 1 here, and freeing hangs up all the same.
  RASFreeAll();
  EXPECT_EQ(RASFirst(), nullptr);
  EXPECT_THAT(Journal(), ElementsAre("dial OFFICE user=", "hangup OFFICE", "gone OFFICE"));
}

// The stand-in keeps to the published contract the dial-up layer relies on.
TEST_F(DialupTest, StandInAnswersLikeTheRemoteAccessLibrary) {
  platform::DynLib library;
  std::string error;
  ASSERT_TRUE(library.Load(StandInPath(), &error)) << error;
  auto dial = library.Function<PFN_RasDialA>("RasDialA");
  auto hang_up = library.Function<PFN_RasHangUpA>("RasHangUpA");
  auto status = library.Function<PFN_RasGetConnectStatusA>("RasGetConnectStatusA");
  auto text = library.Function<PFN_RasGetErrorStringA>("RasGetErrorStringA");
  ASSERT_TRUE(dial && hang_up && status && text);

  Script("entry OFFICE\n");
  RASDIALPARAMSA params{};
  // A size that is one byte off must be refused before anything is dialled.
  params.dwSize = sizeof params - 1;
  HRASCONN connection = nullptr;
  EXPECT_EQ(dial(nullptr, nullptr, &params, 0, nullptr, &connection), RAS_ERROR_INVALID_SIZE);
  params.dwSize = sizeof params;
  snprintf(params.szEntryName, sizeof params.szEntryName, "OFFICE");
  ASSERT_EQ(dial(nullptr, nullptr, &params, 0, nullptr, &connection), RAS_SUCCESS);
  RASCONNSTATUSA state{};
  state.dwSize = sizeof state;
  ASSERT_EQ(status(connection, &state), RAS_SUCCESS);
  EXPECT_EQ(state.rasconnstate, RASCS_Connected);
  EXPECT_EQ(hang_up(connection), RAS_SUCCESS);
  // After the hang-up the handle is invalid for a status query and for a second hang-up alike.
  EXPECT_EQ(status(connection, &state), RAS_ERROR_INVALID_HANDLE);
  EXPECT_EQ(hang_up(connection), RAS_ERROR_INVALID_HANDLE);

  char small[4];
  EXPECT_EQ(text(RAS_ERROR_LINE_BUSY, small, sizeof small), RAS_ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
