// The editor's database registrations: the parameters of ADD DATABASE per kind, SHOW and EXTRACT texts, the
// MOREPARAMS text written and read back through a store, and the pieces of the capture triggers (conditions, key
// expressions, quoted names, the target-condition list).
#include <gtest/gtest.h>

#include <string>

#include "editor/configuration.h"
#include "editor/creators.h"
#include "editor/ora_capture.h"
#include "tests/editor/record_commands.h"

namespace editor::test {
namespace {

// The parentheses matter: with braces, std::string would take n and c as a list of two characters.
// The cases below use it to build values exactly at a limit or one character past it, such as 101
// characters for a name that may hold 100.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// ---- parameters ----

struct ParameterCase {
  std::string command;
  // Compared as a whole text with what Failure returns, so a reworded message breaks its case.
  std::string failure;  // empty: the parse passes, and the extract reads back as the same registration
};

// RecordTest is a base because some cases need its open configuration: STRUCTURE followed by a
// name is looked up there while the command is parsed.
class DatabaseParameterTest : public RecordTest, public testing::WithParamInterface<ParameterCase> {};

// Every setting a registration of the kind carries, for comparing two of them.
std::string Settings(const TDatabase& d) {
  // A field added to a registration has to be added here as well. Otherwise an extract that loses
  // it still compares equal and the round trip passes.
  std::string text = std::to_string(d.Type) + "|" + std::to_string(d.Number) + "|" + d.Name + "|" + d.Comment + "|" +
                     std::to_string(d.Priority) + "|" + (d.KeepConnection ? "keep" : "drop") + "|" + d.AdminUser + "|" +
                     d.AdminPassword + "|" + d.Role + "|" + d.RasName + "|" + d.DialUser + "|" + d.DialPassword + "|" +
                     std::to_string(d.Dialect) + "|" + d.ConnectionString + "|" + d.TimeField + "|" + d.Charset;
  // The casts pick the settings that belong to one family of kinds, so a registration that is
  // neither SQL nor File, such as ODBC, is compared by the common fields alone.
  if (auto* sql = dynamic_cast<const TSQLDatabase*>(&d)) text += "|key " + std::to_string(sql->KeySize);
  if (auto* file = dynamic_cast<const TFileDatabase*>(&d)) {
    text += "|in " + file->InboundFolder + "|out " + file->OutboundFolder + "|after " +
            std::to_string(file->AfterApply) + (file->AutoRegistration ? "|auto" : "|manual");
  }
  return text;
}

// A case runs one of two ways, by its failure text. A passing command is parsed, extracted and
// parsed again, and the two objects are compared. This catches a setting that the extract drops or
// writes in a form the parser refuses, but not one that both sides put in the wrong field.
TEST_P(DatabaseParameterTest, ParsesAndReadsBack) {
  const ParameterCase& c = GetParam();
  if (!c.failure.empty()) {
    // Failure returns "(no failure)" when nothing was thrown, so a command that is wrongly
    // accepted fails the comparison instead of passing unnoticed.
    EXPECT_EQ(Failure([&] { AddDatabase(c.command); }), c.failure);
    return;
  }
  std::unique_ptr<TDatabase> parsed = AddDatabase(c.command);
  // The extract leaves out settings at their default, so the second parse depends on a new object
  // starting with those same defaults. Long extracts are broken with a backslash and a line feed,
  // which AddDatabase must read as one command.
  std::string text = Extracted([&] { parsed->ExtractParameters(); });
  std::unique_ptr<TDatabase> back = AddDatabase(text);
  EXPECT_EQ(Settings(*back), Settings(*parsed)) << text;
}

// Limits differ by kind: a Firebird password of 32 characters is refused, while for ODBC the
// refused length tested is 51. Quoted words in the messages differ too: a bad boolean or parameter
// name comes back in upper case (sometimes gives SOMETIMES), but a bad dialect keeps its case
// (three stays three). Where a limit is tested from both sides, as with KEY_SIZE 32618 and 32619,
// keep the pair together when the limit changes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DatabaseParameterTest,
    testing::Values(
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME MAIN", ""},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME MAIN SERVER host:/db/main.fdb USER SYSDBA PASSWORD "
                      "masterkey ROLE R1 CHARSET UTF8 KEEP_CONNECTION yes TIME_FIELD TS KEY_SIZE 300 RAS_NAME dial "
                      "RAS_USER du RAS_PASSWORD dp PRIORITY 5 COMMENT 'main database' NUMBER 7",
                      ""},
        ParameterCase{"ADD DATABASE OF TYPE Interbase NAME OLD DIALECT 1 SERVER /db/old.gdb", ""},
        ParameterCase{"ADD DATABASE OF TYPE Interbase NAME OLD DIALECT auto", ""},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F1 INBOUND C:\\in OUTBOUND C:\\out", ""},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F1 INBOUND '/srv/in box' STRUCTURE MAIN AFTER APPLY RENAME "
                      "AUTO REGISTRATION ENABLED PRIORITY 0",
                      ""},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F1 AFTER RENAME AUTO ENABLED AFTER DELETE AUTO DISABLED", ""},
        ParameterCase{"ADD DATABASE OF TYPE ODBC NAME R DSN reports USER rep PASSWORD 'pass word'", ""},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M PRIORITY 11", "Priority value must be between 0 and 10"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M PRIORITY -1", "Priority value must be between 0 and 10"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME ''", "Database name cannot be empty"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME " + Repeat('n', 101), "Database name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M COMMENT " + Repeat('c', 1001),
                      "Database comment is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M SERVER " + Repeat('s', 255),
                      "Connection string is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M USER " + Repeat('u', 51), "User name is too long"},
        // The stores keep at most 31 characters of a password.
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M PASSWORD " + Repeat('p', 31), ""},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M PASSWORD " + Repeat('p', 32), "Password is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M ROLE " + Repeat('r', 51), "Role name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M CHARSET " + Repeat('c', 21),
                      "Character set name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M RAS_NAME " + Repeat('r', 21),
                      "RAS connection name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M RAS_USER " + Repeat('r', 21),
                      "RAS connection user name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M RAS_PASSWORD " + Repeat('r', 21),
                      "RAS connection password is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M TIME_FIELD " + Repeat('t', 101),
                      "Timestamp field name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M KEEP_CONNECTION sometimes",
                      "Unrecognized boolean value string SOMETIMES"},
        // A key size is the width of the log tables' two key columns, which the engine must be able to make.
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M KEY_SIZE 0",
                      "Key size must be between 1 and 32618 for Firebird, not 0"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M KEY_SIZE -5",
                      "Key size must be between 1 and 32618 for Firebird, not -5"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M KEY_SIZE 32618", ""},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M KEY_SIZE 32619",
                      "Key size must be between 1 and 32618 for Firebird, not 32619"},
        ParameterCase{"ADD DATABASE OF TYPE Interbase NAME M KEY_SIZE 32768",
                      "Key size must be between 1 and 32618 for Interbase, not 32768"},
        // A sign without digits is a value left out, not 0.
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M PRIORITY -", "Integer value expected but got \"-\""},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M KEY_SIZE +", "Integer value expected but got \"+\""},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M DIALECT 3", "Unrecognized database parameter DIALECT"},
        ParameterCase{"ADD DATABASE OF TYPE Firebird NAME M bogus 1", "Unrecognized database parameter BOGUS"},
        ParameterCase{"ADD DATABASE OF TYPE Interbase NAME M DIALECT three", "Invalid dialect value \"three\""},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F AFTER MOVE",
                      "After apply action must be either \"DELETE\" or \"RENAME\""},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F AUTO ON",
                      "Auto-registration option must be either \"ENABLED\" or \"DISABLED\""},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F INBOUND " + Repeat('i', 1024),
                      "Inbound directory name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F OUTBOUND " + Repeat('o', 1024),
                      "Outbound directory name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F STRUCTURE NOSUCH",
                      "No database \"NOSUCH\" found in configuration"},
        ParameterCase{"ADD DATABASE OF TYPE File NAME F SERVER x", "Unrecognized database parameter SERVER"},
        ParameterCase{"ADD DATABASE OF TYPE ODBC NAME R DSN " + Repeat('d', 255), "DSN name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE ODBC NAME R USER " + Repeat('u', 51), "User name is too long"},
        ParameterCase{"ADD DATABASE OF TYPE ODBC NAME R PASSWORD " + Repeat('p', 51), "Password is too long"},
        ParameterCase{"ADD DATABASE OF TYPE ODBC NAME R ROLE r", "Unrecognized database parameter ROLE"}));

// Complements the round trip by checking each value in its own field. If parser and extract both
// swapped RAS_USER and RAS_PASSWORD, the round trip would still agree with itself; here "du" and
// "dp" would land in the wrong members.
TEST_F(RecordTest, DatabaseParametersReachTheirFields) {
  std::unique_ptr<TDatabase> d = AddDatabase(
      "ADD DATABASE OF TYPE Firebird NAME MAIN SERVER host:/db USER SYSDBA PASSWORD masterkey ROLE R1 CHARSET UTF8 "
      "KEEP_CONNECTION yes TIME_FIELD TS KEY_SIZE 300 RAS_NAME dial RAS_USER du RAS_PASSWORD dp PRIORITY 5 "
      "COMMENT c NUMBER 7");
  auto* fb = dynamic_cast<TFBDatabase*>(d.get());
  // Stops the test when the parser made another kind, since the lines below dereference the
  // pointer.
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->Name, "MAIN");
  EXPECT_EQ(fb->ConnectionString, "host:/db");
  EXPECT_EQ(fb->AdminUser, "SYSDBA");
  EXPECT_EQ(fb->AdminPassword, "masterkey");
  EXPECT_EQ(fb->Role, "R1");
  EXPECT_EQ(fb->Charset, "UTF8");
  EXPECT_TRUE(fb->KeepConnection);
  EXPECT_EQ(fb->TimeField, "TS");
  EXPECT_EQ(fb->KeySize, 300);
  EXPECT_EQ(fb->RasName, "dial");
  EXPECT_EQ(fb->DialUser, "du");
  EXPECT_EQ(fb->DialPassword, "dp");
  EXPECT_EQ(fb->Priority, 5);
  EXPECT_EQ(fb->Comment, "c");
  EXPECT_EQ(fb->Number, 7);
  // Firebird refuses a DIALECT parameter, so the field keeps its initial 0, the value that an
  // Interbase registration prints as "auto detected".
  EXPECT_EQ(fb->Dialect, 0);

  std::unique_ptr<TDatabase> file = AddDatabase("ADD DATABASE OF TYPE File NAME F STRUCTURE MAIN AFTER RENAME");
  // The name MAIN is resolved during the parse to the number 1, and that number is what the
  // registration keeps.
  EXPECT_EQ(dynamic_cast<TFileDatabase&>(*file).StructureDatabase(), 1);
  // AfterApply is 1 for RENAME and 0 for DELETE, which is the default.
  EXPECT_EQ(dynamic_cast<TFileDatabase&>(*file).AfterApply, 1);
  // A number is the structure database itself, without a look-up.
  file = AddDatabase("ADD DATABASE OF TYPE File NAME F STRUCTURE 3");
  // A File registration has no SQL dialect and keeps its structure database in the Dialect field.
  // Code that reads Dialect must therefore know the kind first: 3 here means database number 3,
  // not dialect 3.
  EXPECT_EQ(file->Dialect, 3);
  // For a File registration -1 stands for no structure database, unlike the 0 that the SQL kinds
  // start with. The creator returns a raw pointer that the caller owns, hence the unique_ptr
  // around the temporary.
  EXPECT_EQ(std::unique_ptr<TDatabase>(CreateFileDatabase())->Dialect, -1);
  std::unique_ptr<TDatabase> odbc = AddDatabase("ADD DATABASE OF TYPE ODBC NAME R DSN reports");
  // ODBC has no connection string parameter of its own: the DSN is kept in the field that the
  // other kinds fill from SERVER.
  EXPECT_EQ(odbc->ConnectionString, "reports");
  EXPECT_EQ(odbc->Type, DBMS_ODBC);
}

TEST_F(RecordTest, StructureByNameNeedsAnOpenConfiguration) {
  // Closed before either command is parsed, so that the two forms of STRUCTURE can be told apart:
  // the name needs a look-up and fails, the number needs none and still passes.
  CloseConfiguration();
  EXPECT_EQ(Failure([] { AddDatabase("ADD DATABASE OF TYPE File NAME F STRUCTURE MAIN"); }),
            "No configuration is opened");
  EXPECT_EQ(Failure([] { AddDatabase("ADD DATABASE OF TYPE File NAME F STRUCTURE 2"); }), "(no failure)");
}

// ---- SHOW and EXTRACT ----

TEST_F(RecordTest, DatabasePrintShowsNoPassword) {
  // Both passwords are set, and the whole printed text is compared, so a line showing either of
  // them would fail the test. Settings not given show their defaults: priority 10, character set
  // NONE, key size 128.
  std::unique_ptr<TDatabase> fb = AddDatabase(
      "ADD DATABASE OF TYPE Firebird NAME MAIN NUMBER 1 SERVER host:/db USER SYSDBA PASSWORD masterkey "
      "RAS_PASSWORD dialpw ROLE R1");
  EXPECT_EQ(Printed([&] { fb->PrintParameters(); }),
            "type\t\t\tFirebird\nnumber\t\t\t1\nname\t\t\tMAIN\ncomment\t\t\t\npriority\t\t10\n"
            "connection string\thost:/db\nadmin user name\t\tSYSDBA\ncharacter set\t\tNONE\n"
            "keep connection\t\tno\ntimestamp field\t\t\nkey size\t\t128\nRAS connection name\t\n"
            "RAS user name\t\t\nadmin role\t\tR1\n");

  // Interbase adds a dialect line after the admin role. Only the start and the end of the text are
  // checked here; the first 16 characters are "type", three tabs and "Interbase".
  std::unique_ptr<TDatabase> ib = AddDatabase("ADD DATABASE OF TYPE Interbase NAME OLD");
  std::string text = Printed([&] { ib->PrintParameters(); });
  EXPECT_EQ(text.substr(0, 16), "type\t\t\tInterbase");
  EXPECT_NE(text.find("admin role\t\t\nconnection dialect\tauto detected\n"), std::string::npos);
  // Dialect 0 is printed in words and any set dialect as its number. Changing the field directly
  // shows that the text is made from the object's present state, not from the command.
  ib->Dialect = 3;
  EXPECT_NE(Printed([&] { ib->PrintParameters(); }).find("connection dialect\t3\n"), std::string::npos);

  // The number printed for "structure from db" comes from the Dialect field. The two closing lines
  // turn the AFTER and AUTO settings into sentences, so their wording is part of what is checked.
  std::unique_ptr<TDatabase> file =
      AddDatabase("ADD DATABASE OF TYPE File NAME F1 NUMBER 3 INBOUND /in OUTBOUND /out STRUCTURE 2 AFTER RENAME");
  EXPECT_EQ(Printed([&] { file->PrintParameters(); }),
            "type\t\t\tFile\nnumber\t\t\t3\nname\t\t\tF1\ncomment\t\t\t\npriority\t\t10\n"
            "inbound folder\t\t/in\noutbound folder\t\t/out\nstructure from db\t2\nafter apply file is renamed\n"
            "table auto-registration is disabled\n");

  // The connection string is printed under the label "DSN name". The password is given but has no
  // line in the expected text.
  std::unique_ptr<TDatabase> odbc =
      AddDatabase("ADD DATABASE OF TYPE ODBC NAME R NUMBER 4 DSN reports USER rep PASSWORD secret");
  EXPECT_EQ(Printed([&] { odbc->PrintParameters(); }),
            "type\t\t\tODBC\nnumber\t\t\t4\nname\t\t\tR\ncomment\t\t\t\npriority\t\t10\n"
            "DSN name\t\treports\nadmin user name\t\trep\n");
}

// NUMBER is written even when it is 0, while other settings at their default are left out. Order
// and spelling come from the extract, not from the command: "DIALECT 1 ROLE R" comes back as "ROLE
// R DIALECT 1", and "on" as "true". A line may be broken between a parameter and its value, as
// after KEEP_CONNECTION, so the continuation must join both halves.
TEST_F(RecordTest, DatabaseExtractLeavesDefaultsOut) {
  struct Case {
    std::string command;
    std::string extract;
  } cases[] = {
      {"ADD DATABASE OF TYPE Firebird NAME MAIN NUMBER 1", "ADD DATABASE OF TYPE Firebird NUMBER 1 NAME MAIN\n"},
      // CHARSET none in any case is the default.
      {"ADD DATABASE OF TYPE Firebird NAME MAIN CHARSET none KEY_SIZE 128 PRIORITY 10",
       "ADD DATABASE OF TYPE Firebird NUMBER 0 NAME MAIN\n"},
      {"ADD DATABASE OF TYPE Firebird NAME MAIN PASSWORD pw KEEP_CONNECTION on KEY_SIZE 64 CHARSET WIN1252",
       "ADD DATABASE OF TYPE Firebird NUMBER 0 NAME MAIN PASSWORD pw KEEP_CONNECTION \\\n"
       "  true KEY_SIZE 64 CHARSET WIN1252\n"},
      {"ADD DATABASE OF TYPE Interbase NAME OLD DIALECT 1 ROLE R",
       "ADD DATABASE OF TYPE Interbase NUMBER 0 NAME OLD ROLE R DIALECT 1\n"},
      {"ADD DATABASE OF TYPE File NAME F1 INBOUND C:\\in OUTBOUND C:\\out",
       "ADD DATABASE OF TYPE File NUMBER 0 NAME F1 INBOUND C:\\in OUTBOUND C:\\out\n"},
      {"ADD DATABASE OF TYPE File NAME F1 STRUCTURE 2 AFTER APPLY RENAME AUTO ENABLED PRIORITY 3",
       "ADD DATABASE OF TYPE File NUMBER 0 NAME F1 PRIORITY 3 STRUCTURE 2 AFTER APPLY \\\n"
       "  RENAME AUTO REGISTRATION ENABLED\n"},
      {"ADD DATABASE OF TYPE ODBC NAME R DSN reports USER rep PASSWORD secret",
       "ADD DATABASE OF TYPE ODBC NUMBER 0 NAME R DSN reports USER rep PASSWORD secret\n"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TDatabase> d = AddDatabase(c.command);
    EXPECT_EQ(Extracted([&] { d->ExtractParameters(); }), c.extract) << c.command;
  }
}

// ---- MOREPARAMS ----

// Reads a MOREPARAMS text into a fresh object of the kind, through the store's pieces.
std::string ApplyStored(LookupStore& store, TDatabase& database, const std::string& text, size_t piece = 7) {
  store.stored_text = text;
  // The default of 7 bytes cuts through keys and values: "Key size=300" arrives as "Key siz" and
  // "e=300". The reader must therefore collect a line across pieces before it looks for the '='.
  store.piece_size = piece;
  // The result is what reading printed, which is where ignored lines are reported. An empty result
  // means that nothing was complained about.
  return Printed([&] { store.ReadMoreParams(database); });
}

TEST_F(RecordTest, MoreParamsOfTheSQLKinds) {
  TFBDatabase fb;
  lookup->WriteMoreParamsOf(fb);
  // Unlike the extract, the stored text carries the key size even at its default of 128.
  EXPECT_EQ(lookup->written_text, "Key size=128");
  fb.KeySize = 300;
  lookup->WriteMoreParamsOf(fb);
  // The second write replaces the first text instead of adding to it, so one store object can
  // serve several writes in a test.
  EXPECT_EQ(lookup->written_text, "Key size=300");

  TFBDatabase back;
  EXPECT_EQ(ApplyStored(*lookup, back, lookup->written_text), "");
  EXPECT_EQ(back.KeySize, 300);
  // Reading must close the blob it opened; a count above 0 would mean a handle left behind.
  EXPECT_EQ(lookup->blobs_open, 0);

  // Use2PC is ignored; a line without '=' is reported; the last line needs no line feed.
  TFBDatabase other;
  // Empty lines and lines of blanks are skipped without a report, so "bogus" is the single
  // complaint. It does not end the reading either: the key size on the last line is still taken.
  EXPECT_EQ(ApplyStored(*lookup, other, "Use2PC=1\nbogus\n\n  \nKey size=300"),
            "Bad format of database parameters ('=' not found) in \"bogus\". Ignored.\n");
  EXPECT_EQ(other.KeySize, 300);

  // A key size of no width is refused; the registration keeps the size it had.
  TFBDatabase zero;
  // A bad value in the store is reported and skipped, whereas the same value in a command makes
  // the command fail. A registration already stored can thus still be loaded.
  EXPECT_EQ(ApplyStored(*lookup, zero, "Key size=0\n"), "Bad key size \"0\" in database parameters. Ignored.\n");
  EXPECT_EQ(zero.KeySize, 128);
  // The message quotes "-4" without the carriage return, so a line ending in CR LF is trimmed
  // before its value is checked.
  EXPECT_EQ(ApplyStored(*lookup, zero, "Key size=-4\r\n"), "Bad key size \"-4\" in database parameters. Ignored.\n");
  EXPECT_EQ(zero.KeySize, 128);
  // The whole value has to be a number. Reading up to the first bad character would have given a
  // key size of 12.
  EXPECT_EQ(ApplyStored(*lookup, zero, "Key size=12x\n"), "Bad key size \"12x\" in database parameters. Ignored.\n");
  EXPECT_EQ(zero.KeySize, 128);

  // The File and ODBC kinds keep no key size.
  TODBCDatabase odbc;
  lookup->WriteMoreParamsOf(odbc);
  EXPECT_EQ(lookup->written_text, "");
}

TEST_F(RecordTest, MoreParamsOfAFileRegistration) {
  std::unique_ptr<TDatabase> d = AddDatabase("ADD DATABASE OF TYPE File NAME F1 INBOUND C:\\in OUTBOUND C:\\out");
  lookup->WriteMoreParamsOf(*d);
  // The After apply line is written even for the default, but the auto-registration line appears
  // only when the option is on. A reader must therefore treat a missing line as disabled.
  EXPECT_EQ(lookup->written_text, "Inbound folder=C:\\in\nOutbound folder=C:\\out\nAfter apply=Delete\n");

  d = AddDatabase(
      "ADD DATABASE OF TYPE File NAME F1 INBOUND '/srv/in box' OUTBOUND /out AFTER RENAME AUTO REGISTRATION ENABLED");
  lookup->WriteMoreParamsOf(*d);
  EXPECT_EQ(lookup->written_text,
            "Inbound folder=/srv/in box\nOutbound folder=/out\nAfter apply=Rename\nTable auto-registration=Enabled\n");

  // Read back in pieces of every size from 1 byte: the same settings.
  for (size_t piece : {1, 2, 7, 64, 65535}) {
    // A new object for each piece size, so that every setting checked below comes from this read
    // and cannot be left over from the one before.
    TFileDatabase back;
    EXPECT_EQ(ApplyStored(*lookup, back, lookup->written_text, piece), "");
    EXPECT_EQ(back.InboundFolder, "/srv/in box");
    EXPECT_EQ(back.OutboundFolder, "/out");
    EXPECT_EQ(back.AfterApply, 1);
    EXPECT_TRUE(back.AutoRegistration);
  }

  // Keys and values are case-sensitive.
  TFileDatabase lower;
  // "rename" and "enabled" are not the spellings the writer uses, and "Inbound Folder" differs
  // from the key by one capital. All three settings therefore stay at their defaults.
  ApplyStored(*lookup, lower, "After apply=rename\nTable auto-registration=enabled\nInbound Folder=/x\n");
  EXPECT_EQ(lower.AfterApply, 0);
  EXPECT_FALSE(lower.AutoRegistration);
  EXPECT_EQ(lower.InboundFolder, "");

  // A folder longer than a registration can hold is not taken, never cut.
  TFileDatabase longer;
  // The limit of 1023 matches the command parser, which refuses a folder of 1024 characters. One
  // refused line does not stop the rest, so the outbound folder after it is still read.
  EXPECT_EQ(ApplyStored(*lookup, longer, "Inbound folder=" + Repeat('i', 1024) + "\nOutbound folder=/o\n"),
            "Inbound folder in database parameters is longer than 1023 characters. Ignored.\n");
  EXPECT_EQ(longer.InboundFolder, "");
  EXPECT_EQ(longer.OutboundFolder, "/o");
}

TEST_F(RecordTest, MoreParamsLongerThanTheTextBuffer) {
  // The store's text buffer is flushed whenever it fills: a text of more than 64 KB arrives whole.
  TFileDatabase big;
  // The longest folder a registration holds. Each round writes 1039 + 17 + 19 = 1075 bytes, so 80
  // rounds make 86000.
  big.InboundFolder = Repeat('i', 1023);
  std::string expected;
  lookup->ResetTextForTest();
  // The blob has to be open before the first write, because the buffer can fill and be flushed in
  // the middle of the loop.
  lookup->CreateBlob();
  for (int i = 0; i < 80; ++i) {
    big.WriteMoreParams(*lookup);
    expected += "Inbound folder=" + big.InboundFolder + "\nOutbound folder=\nAfter apply=Delete\n";
  }
  // Flushes the part of the text that did not fill the buffer. It must come before CloseBlob, or
  // the end of the text would not reach the blob.
  lookup->FlushBlobBuffer();
  lookup->CloseBlob();
  // Guards the test itself: if the buffer grew past this text, the flush in mid-write would no
  // longer be exercised.
  EXPECT_GT(expected.size(), TConfiguration::kTextBufferSize);
  EXPECT_EQ(lookup->written_text, expected);

  TFileDatabase back;
  // The same keys come 80 times with equal values, and a repeated key is no reason for a report.
  // The folder of exactly 1023 characters is accepted whole.
  EXPECT_EQ(ApplyStored(*lookup, back, expected, 4000), "");
  EXPECT_EQ(back.InboundFolder, big.InboundFolder);
}

// ---- trigger pieces ----

// Firebird's and InterBase's triggers name the rows OLD and NEW, Oracle's :OLD and :NEW; the quoting rules are
// the same.
TEST_F(RecordTest, TriggerConditionForms) {
  TFBDatabase fb;
  TOraDatabase ora;
  struct Case {
    // Points at the two objects above; the base type lets one loop run both ways of naming the
    // rows through the same virtual call.
    TSQLDatabase* kind;
    const char* condition;
    const char* old_form;
    const char* new_form;
    // The form for a trigger that sees both rows, new row first. Without a parameter the old and
    // new forms are equal, and the condition stands once, with no OR and no parentheses.
    const char* combined;
  } cases[] = {
      {&fb, "AMOUNT > :LIMIT", "AMOUNT > OLD.LIMIT", "AMOUNT > NEW.LIMIT",
       "(AMOUNT > NEW.LIMIT) OR (AMOUNT > OLD.LIMIT)"},
      {&fb, "STATUS = ':X'", "STATUS = ':X'", "STATUS = ':X'", "STATUS = ':X'"},
      {&fb, "\"Col:1\" = :A AND B = 'it''s :B'", "\"Col:1\" = OLD.A AND B = 'it''s :B'",
       "\"Col:1\" = NEW.A AND B = 'it''s :B'",
       "(\"Col:1\" = NEW.A AND B = 'it''s :B') OR (\"Col:1\" = OLD.A AND B = "
       "'it''s :B')"},
      {&fb, ":A+:B>0", "OLD.A+OLD.B>0", "NEW.A+NEW.B>0", "(NEW.A+NEW.B>0) OR (OLD.A+OLD.B>0)"},
      {&fb, "REGION = 5", "REGION = 5", "REGION = 5", "REGION = 5"},
      {&ora, "AMOUNT > :LIMIT", "AMOUNT > :OLD.LIMIT", "AMOUNT > :NEW.LIMIT",
       "(AMOUNT > :NEW.LIMIT) OR (AMOUNT > :OLD.LIMIT)"},
      {&ora, "NAME = 'Zoë :X' AND \"Col:1\" = :A", "NAME = 'Zoë :X' AND \"Col:1\" = :OLD.A",
       "NAME = 'Zoë :X' AND \"Col:1\" = :NEW.A",
       "(NAME = 'Zoë :X' AND \"Col:1\" = :NEW.A) OR (NAME = 'Zoë :X' AND \"Col:1\" = :OLD.A)"},
      {&ora, "REGION = 5", "REGION = 5", "REGION = 5", "REGION = 5"},
  };
  for (const Case& c : cases) {
    std::string old_form, new_form, combined;
    // A colon counts as a parameter only outside quotes: ':X' in a literal and "Col:1" as a quoted
    // name stay as they are, and the doubled apostrophe in 'it''s :B' does not end the literal. A
    // parameter name ends at the first character that cannot belong to it, so ":A+:B>0" gives
    // "OLD.A+OLD.B>0". Characters outside ASCII pass through unchanged.
    c.kind->MakeTriggerCondition(c.condition, old_form, new_form, combined);
    EXPECT_EQ(old_form, c.old_form) << c.condition;
    EXPECT_EQ(new_form, c.new_form) << c.condition;
    EXPECT_EQ(combined, c.combined) << c.condition;
  }
}

TEST_F(RecordTest, TriggerConditionThatDoesNotFitIsRefused) {
  TFBDatabase fb;
  TOraDatabase ora;
  // 80 parameters: 240 characters that expand to 480 (560 with Oracle's colons), past the 399 a form holds.
  std::string condition;
  for (int i = 0; i < 80; ++i) condition += ":A+";
  // Oracle says no more than that the condition does not fit.
  const struct {
    // The limit applies to the expanded form, not to the condition as typed: the 240 characters
    // here would fit if they were counted before the expansion.
    TSQLDatabase* kind;
    std::string message;
  } refusals[] = {
      {&fb, "Row condition \"" + condition + "\" is too long for the capture trigger (480 characters, at most 399)"},
      {&ora, "Row condition \"" + condition + "\" is too long for the capture trigger"},
  };
  for (const auto& refusal : refusals) {
    // Filled beforehand so that a refusal can be seen to leave the output alone. An empty start
    // could not tell an untouched string from a cleared one.
    std::string old_form = "kept", new_form = "kept", combined = "kept";
    EXPECT_EQ(Failure([&] { refusal.kind->MakeTriggerCondition(condition.c_str(), old_form, new_form, combined); }),
              refusal.message);
    EXPECT_EQ(new_form, "kept");
  }
  // The longest that fits: 399 characters after the expansion.
  std::string old_form, new_form, combined;
  // ":A" grows to "NEW.A", so 394 + 5 gives exactly 399. The combined form may be longer than that
  // limit: two forms of 399, plus four parentheses and the four characters of " OR ", make 806.
  std::string fits = std::string(394, 'x') + ":A";
  fb.MakeTriggerCondition(fits.c_str(), old_form, new_form, combined);
  EXPECT_EQ(new_form.size(), 399u);
  EXPECT_EQ(combined.size(), 2 * 399u + 8);
}

TEST_F(RecordTest, KeyExpressions) {
  TFBDatabase fb;
  // Dialect and separator have to be set before the first key field, because each call builds its
  // text from them at once.
  fb.Dialect = 3;
  fb.Separator = '|';
  // Field 0 starts the expression and later fields put the separator in front, so calls must come
  // in key order. The trigger reads the first of the two names: for "B" and "B2" the expression
  // has NEW.B.
  OnKeyField(&fb, 0, "A", "A");
  OnKeyField(&fb, 1, "B", "B2");
  EXPECT_EQ(fb.NewKeyExpression, "NEW.A||'|'||NEW.B");
  EXPECT_EQ(fb.OldKeyExpression, "OLD.A||'|'||OLD.B");

  // A separator that is an apostrophe is doubled inside the literal; names are quoted in dialect 3.
  TFBDatabase quoted;
  quoted.Dialect = 3;
  quoted.Separator = '\'';
  quoted.AppendKeyExpression(0, "EmpNo", "EmpNo");
  quoted.AppendKeyExpression(1, "ORDER", "ORDER");
  // Both names need quotes for different reasons: EmpNo because an unquoted name is folded to
  // upper case, ORDER because it is a reserved word.
  EXPECT_EQ(quoted.NewKeyExpression, "NEW.\"EmpNo\"||''''||NEW.\"ORDER\"");
  EXPECT_EQ(quoted.OldKeyExpression, "OLD.\"EmpNo\"||''''||OLD.\"ORDER\"");

  // Dialect 1 has no quoted names: plain ones pass unchanged, others are refused.
  TFBDatabase one;
  one.Dialect = 1;
  one.Separator = '\t';
  one.AppendKeyExpression(0, "EmpNo", "EmpNo");
  // The first field takes no separator, so the tab does not show up here.
  EXPECT_EQ(one.NewKeyExpression, "NEW.EmpNo");
  EXPECT_EQ(Failure([&] { one.AppendKeyExpression(1, "my col", "my col"); }),
            "Name \"my col\" needs quotes, which SQL dialect 1 does not have");

  // An expression past the 999 characters it holds is refused, never cut.
  TFBDatabase longer;
  longer.Dialect = 3;
  std::string name(100, 'K');
  // A term is "NEW." and 100 characters, 104 in all. With a separator of one character that needs
  // no doubling, each further term adds 111: nine terms make 992, and the tenth would make 1103.
  // The names themselves are at the longest length allowed, so the refusal is about the
  // expression.
  EXPECT_EQ(Failure([&] {
              for (int i = 0; i < 10; ++i) longer.AppendKeyExpression(i, name.c_str(), name.c_str());
            }),
            "Key expression is too long for the capture trigger (at most 999 characters)");
  EXPECT_LE(longer.NewKeyExpression.size(), 999u);
}

TEST_F(RecordTest, QuoteNameOfEveryKind) {
  TFBDatabase fb;
  fb.Dialect = 3;
  struct Case {
    const char* name;
    const char* quoted;
  } cases[] = {
      {"EMP_NO", "EMP_NO"},     {"EmpNo", "EmpNo"},  // either case is an identifier of its own
      {"SELECT", "\"SELECT\""},                      // a reserved word of the kind
      {"select", "\"select\""},                      // reserved once upper-cased; the case is kept
      {"LEVEL", "LEVEL"},                            // reserved for another kind only
      {"my col", "\"my col\""},                      // the case is kept: "MY COL" would name another column
      {"a\"b", "\"a\"\"b\""},                        // an embedded quote is doubled
      {"1ST", "\"1ST\""},       {"$X_1", "$X_1"},
  };
  // The qualified call bypasses the Firebird override and tests the base rules. The two differ on
  // mixed case: the base leaves EmpNo bare, the override quotes it.
  for (const Case& c : cases) EXPECT_EQ(fb.TSQLDatabase::QuoteName(c.name), c.quoted) << c.name;

  struct Case fib_cases[] = {
      {"EMP_NO", "EMP_NO"},   {"EmpNo", "\"EmpNo\""}, {"1ST", "\"1ST\""},     {"ORDER", "\"ORDER\""},
      {"order", "\"order\""}, {"LEVEL", "LEVEL"},     {"a\"b", "\"a\"\"b\""},
  };
  // Firebird folds unquoted names to upper case, so a name with lower-case letters must be quoted
  // to keep naming the same column.
  for (const Case& c : fib_cases) EXPECT_EQ(fb.QuoteName(c.name), c.quoted) << c.name;
  // The reserved words were loaded once.
  EXPECT_EQ(lookup->keyword_loads, 1);

  // Dialect 1: nothing is quoted, and a name that would need quotes is refused.
  fb.Dialect = 1;
  // In dialect 1 a reserved word passes bare, as ORDER and select do. A name is refused for its
  // characters, such as a blank or a leading digit.
  EXPECT_EQ(fb.QuoteName("EmpNo"), "EmpNo");
  EXPECT_EQ(fb.QuoteName("ORDER"), "ORDER");
  EXPECT_EQ(fb.TSQLDatabase::QuoteName("select"), "select");
  EXPECT_EQ(Failure([&] { fb.QuoteName("my col"); }),
            "Name \"my col\" needs quotes, which SQL dialect 1 does not have");
  EXPECT_EQ(Failure([&] { fb.TSQLDatabase::QuoteName("1ST"); }),
            "Name \"1ST\" needs quotes, which SQL dialect 1 does not have");
  fb.Dialect = 3;
  EXPECT_EQ(Failure([&] { fb.QuoteName(std::string(101, 'N').c_str()); }),
            "Name \"" + std::string(101, 'N') + "\" is too long: at most 100 characters");
}

TEST(JoinConditions, JoinsWithAnd) {
  EXPECT_EQ(JoinConditions("", ""), "");
  EXPECT_EQ(JoinConditions("A > 1", ""), "A > 1");
  EXPECT_EQ(JoinConditions("", "B < 2"), "B < 2");
  // The parentheses appear only when both sides are present. They are needed because AND binds
  // tighter than OR: "X = 1 OR Y = 2" joined bare with "B < 2" would test B for the second half
  // alone.
  EXPECT_EQ(JoinConditions("A > 1", "B < 2"), "(A > 1) AND (B < 2)");
}

// ---- the target-condition list ----

TEST_F(RecordTest, TargetConditionsOfASchema) {
  // Rows are schema, target and condition. For schema 1, target 3 has an empty condition and adds
  // no entry, and the row of schema 2 is passed over, which leaves targets 2 and 4.
  lookup->targets = {{1, 2, "AMOUNT > :LIMIT"}, {1, 3, ""}, {2, 4, "X = 1"}, {1, 4, "REGION = 5"}};
  TFBDatabase fb;
  CollectTargetConditions(*lookup, 1, fb);
  auto& list = TargetConditions();
  // An assertion that stops the test, since front() and the step to the second entry need both
  // entries to exist.
  ASSERT_EQ(std::distance(list.begin(), list.end()), 2);
  // Newest first.
  EXPECT_EQ(list.front().Target, 4);
  EXPECT_EQ(list.front().Combined, "REGION = 5");
  EXPECT_EQ(std::next(list.begin())->Target, 2);
  EXPECT_EQ(std::next(list.begin())->Combined, "(AMOUNT > NEW.LIMIT) OR (AMOUNT > OLD.LIMIT)");
  {
    // The scope empties the shared list on entry and again on exit. It does not put the earlier
    // entries back: after the block the two conditions of schema 1 are gone as well.
    TargetConditionScope scope;
    EXPECT_TRUE(TargetConditions().empty());
    CollectTargetConditions(*lookup, 2, fb);
    EXPECT_FALSE(TargetConditions().empty());
  }
  EXPECT_TRUE(TargetConditions().empty());
}

// A condition that cannot be made stops the collection; the conditions collected before it must not stay for the
// next command's triggers (before, the first target's node was left on the list).
TEST_F(RecordTest, TargetConditionsAreEmptiedWhenCollectingFails) {
  std::string too_long;
  // 85 parameters expand to 510 characters, past the 399 a form holds. The valid target stands
  // first, so there is something on the list when the second one fails.
  for (int i = 0; i < 85; ++i) too_long += ":A+";
  lookup->targets = {{1, 2, "AMOUNT > :LIMIT"}, {1, 3, too_long}};
  TFBDatabase fb;
  EXPECT_NE(Failure([&] { CollectTargetConditions(*lookup, 1, fb); }), "(no failure)");
  EXPECT_TRUE(TargetConditions().empty());
}

TEST_F(RecordTest, TableTriggerFailureNamesTheTable) {
  // The look-up store refuses to list the key fields: that refusal is the failure the table is named for.
  TIBDatabase fb;
  RelationInfo table(1, 2);
  table.SourceSchema = "SALES";
  table.SourceName = "ORDERS";
  std::string failure;
  // Failure sits inside Printed so that the exception is caught before it reaches the capture of
  // the output. That way one call yields both the printed line, which names the table, and the
  // original failure, which is passed on with its text unchanged.
  std::string printed = Printed([&] { failure = Failure([&] { OnTableTriggers(table, &fb); }); });
  EXPECT_EQ(printed, "Unable to create loging trigger on table SALES.ORDERS, schema 1, target database 2\n");
  EXPECT_EQ(failure, "not available in the look-up store");
}

TEST_F(RecordTest, CreatorsMakeTheirKinds) {
  // Fills the shared DatabaseCreators table, indexed by kind. The entries used below are checked
  // for null first, because calling an empty one would end the whole test program.
  RegisterDatabaseCreators();
  ASSERT_NE(DatabaseCreators[DBMS_FILE], nullptr);
  ASSERT_NE(DatabaseCreators[DBMS_ODBC], nullptr);
  ASSERT_NE(DatabaseCreators[DBMS_FIREBIRD], nullptr);
  std::unique_ptr<TDatabase> file(DatabaseCreators[DBMS_FILE]());
  EXPECT_EQ(file->Type, DBMS_FILE);
  std::unique_ptr<TDatabase> odbc(DatabaseCreators[DBMS_ODBC]());
  EXPECT_EQ(odbc->Type, DBMS_ODBC);
  std::unique_ptr<TDatabase> fb(DatabaseCreators[DBMS_FIREBIRD]());  // binds the Firebird client first
  EXPECT_EQ(fb->Type, DBMS_FIREBIRD);
  EXPECT_EQ(dynamic_cast<TSQLDatabase&>(*fb).KeySize, 128);
  EXPECT_EQ(fb->Charset, "NONE");
  EXPECT_EQ(fb->Priority, 10);
  // Made by calling the creator directly, not through the table, so this checks the object's
  // starting values and not its registration.
  std::unique_ptr<TDatabase> ib(CreateIBDatabase());
  EXPECT_EQ(ib->Type, DBMS_INTERBASE);
  EXPECT_EQ(ib->Dialect, 0);
  // The table outlives this test. Clearing it keeps later tests in the same process from depending
  // on whether this one ran; the objects already made do not need it.
  for (auto& entry : DatabaseCreators) entry = nullptr;

  // A File or ODBC registration has no capture objects: making and removing them does nothing and succeeds.
  SchemaInfo schema;
  // The null pointers and arbitrary numbers are deliberate: a kind that began to use its arguments
  // would no longer get through these calls.
  EXPECT_EQ(Failure([&] {
              file->CreateSystemObjects(schema, nullptr, nullptr, false);
              file->RemoveSystemObjects(0, 0, 0);
              odbc->CreateSystemObjects(schema, nullptr, nullptr, true);
              odbc->RemoveSystemObjects(1, 2, 3);
            }),
            "(no failure)");
}

}  // namespace
}  // namespace editor::test
