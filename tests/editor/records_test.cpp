// The records of schemata, targets, tables, fields, sequences, schedule items and global settings: the words of
// their commands to the parsed fields, the printed and extracted texts, and the round trip of every extract
// through the command reader back to the same record.
#include <gtest/gtest.h>

#include <string>

#include "tests/editor/record_commands.h"

namespace editor::test {
namespace {

// Feeds command texts through the editor's reader into records, compares each record with one
// built by hand, then writes the record with its Extract and parses that text again to get the
// same record. A suite per record kind runs this path over a table of cases; a case with a failure
// text stops after comparing the message. RecordTest sets the current database, schema, target and
// table, which new records copy, so the bodies set them again before an extract that leaves them
// out is read back. Plain tests beside the suites cover Validate, Print, the current selections
// and the cached schema of tables.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// ---- schemata ----

struct SchemaCase {
  // The whole command, because AddSchema takes the words ADD SCHEMA and the name itself before
  // Parse sees the rest. Those words are matched through NextKeyword, so a case may write them in
  // lower case.
  std::string command;
  std::string failure;          // empty: the parse passes
  // A plain function pointer, so the lambdas in the table can capture nothing and must call Repeat
  // again for long values. Rows that expect a failure pass nullptr, which holds because the test
  // body returns before it would call it.
  void (*expect)(SchemaInfo&);  // turns the record ADD SCHEMA S1 makes into the expected one
  std::string extract;          // empty: not checked
};

// RecordTest is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base. SetUp runs for each case, which gives each row
// a new store and the same current database 1, schema 1 and target 2.
class SchemaRecordTest : public RecordTest, public testing::WithParamInterface<SchemaCase> {};

// Three comparisons build on each other: the parsed record against the expected one, the written
// text against the case's text, and the record read back from that text against the first. A field
// that Parse and Extract treat differently shows up in the last one even where no text is given.
TEST_P(SchemaRecordTest, ParsesExtractsAndReadsBack) {
  const SchemaCase& c = GetParam();
  // Failure gives "(no failure)" when nothing is thrown, so a command that is wrongly accepted
  // fails the comparison too. AddSchema does not call Validate; the messages in these rows come
  // from reading and parsing alone.
  if (!c.failure.empty()) {
    EXPECT_EQ(Failure([&] { AddSchema(c.command); }), c.failure);
    return;
  }
  SchemaInfo parsed = AddSchema(c.command);
  // Starts from a default record plus the two values AddSchema sets before Parse: the name and the
  // current database, 1. Whatever else the command changes must be set by the case's function, so
  // a side effect of Parse on another field breaks the comparison.
  SchemaInfo expected;
  expected.Name = "S1";
  expected.Source = 1;
  c.expect(expected);
  EXPECT_EQ(parsed, expected);

  // The text may run over several lines, each continued one ending in a backslash. FeedCommand
  // hands the first line to SetCommandLine and the remainder to the reader as standard input, so a
  // long extract also tests the line breaking.
  std::string text = Extracted([&] { parsed.Extract(); });
  // An empty expected text skips this comparison and nothing more: the text is still read back
  // below.
  if (!c.extract.empty()) {
    EXPECT_EQ(text, c.extract);
  }
  // The number is the store's; default settings keep whatever dormant values they had.
  SchemaInfo back = AddSchema(text);
  back.Number = parsed.Number;
  // CRS DEFAULT leaves the method given earlier in the record, but the extract then has no CRS
  // clause. After CRS 2 CRS DEFAULT the second record therefore never hears of the 2, and the
  // value is copied over before the comparison.
  if (parsed.UseDefaultConflict) back.ConflictMethod = parsed.ConflictMethod;
  // The same holds for logging. After LOG 3 4 LOG default the first record keeps 3 and 4, while
  // the text is just ADD SCHEMA S1 SOURCE 1 ORDER -1, so the second record has the default levels.
  // With logging of its own nothing is copied, and the text must carry the levels and the file
  // name.
  if (parsed.UseDefaultLogging) {
    back.WindowLogLevel = parsed.WindowLogLevel;
    back.FileLogLevel = parsed.FileLogLevel;
    back.LogFileName = parsed.LogFileName;
  }
  // The extract is added to the failure message, since a difference here can come from the writer
  // or from the parser and the text tells which.
  EXPECT_EQ(back, parsed) << text;
}

// Each row becomes a test of its own. A new clause needs a row with its value in the expected
// record, and a row for each value it refuses; leave the extract empty where its exact layout is
// not the point.
INSTANTIATE_TEST_SUITE_P(
    Clauses, SchemaRecordTest,
    testing::Values(
        SchemaCase{"ADD SCHEMA S1", "", [](SchemaInfo&) {}, "ADD SCHEMA S1 SOURCE 1 ORDER -1\n"},
        SchemaCase{"ADD SCHEMA S1 NUMBER 7 DISABLED COMMENT 'main one' USER repl PASSWORD secret ROLE rdb CRS 1 "
                   "LOG 3 4 LOG replic.log SEPARATOR 44 ORDER 2 SOURCE BRANCH",
                   "",
                   [](SchemaInfo& s) {
                     s.Number = 7;
                     s.Disabled = true;
                     s.Comment = "main one";
                     s.UserName = "repl";
                     s.Password = "secret";
                     s.UserRole = "rdb";
                     s.ConflictMethod = 1;
                     // Giving a method by number also switches the default off. Both fields are
                     // set here because the method alone would not be used, nor written, while the
                     // flag stays on.
                     s.UseDefaultConflict = false;
                     s.WindowLogLevel = 3;
                     s.FileLogLevel = 4;
                     s.UseDefaultLogging = false;
                     s.LogFileName = "replic.log";
                     s.Separator = 44;
                     s.Order = 2;
                     // SOURCE BRANCH is looked up by name in the fixture's store, where BRANCH is
                     // database 2. The number replaces the current database 1 that AddSchema put
                     // in first, and the extract writes SOURCE 2, not the name.
                     s.Source = 2;
                   },
                   "ADD SCHEMA S1 NUMBER 7 DISABLED SOURCE 2 COMMENT 'main one' USER repl PASSWORD \\\n"
                   "  secret ROLE rdb CRS 1 LOG 3 4 LOG replic.log SEPARATOR 44 ORDER 2\n"},
        // Keywords in any case; CRS default and DEFAULT both select the default method.
        SchemaCase{"add schema S1 crs 2 crs default enabled", "", [](SchemaInfo& s) { s.UseDefaultConflict = true; },
                   "ADD SCHEMA S1 SOURCE 1 ORDER -1\n"},
        SchemaCase{"ADD SCHEMA S1 CRS 0", "",
                   [](SchemaInfo& s) {
                     // Method 0 is a real choice, not a missing value: the flag goes off and the
                     // extract must write CRS 0. A writer that tested the number for zero would
                     // lose it on the way back.
                     s.ConflictMethod = 0;
                     s.UseDefaultConflict = false;
                   },
                   "ADD SCHEMA S1 SOURCE 1 CRS 0 ORDER -1\n"},
        SchemaCase{"ADD SCHEMA S1 CRS fast", "Invalid value \"FAST\" for conflict resolution method", nullptr, ""},
        // LOG 3 4 then LOG default: the levels stay, the default is used again.
        SchemaCase{"ADD SCHEMA S1 LOG 3 4 LOG default", "",
                   [](SchemaInfo& s) {
                     s.WindowLogLevel = 3;
                     s.FileLogLevel = 4;
                   },
                   "ADD SCHEMA S1 SOURCE 1 ORDER -1\n"},
        SchemaCase{"ADD SCHEMA S1 LOG 3 4", "",
                   [](SchemaInfo& s) {
                     // Two numbers after LOG are the window level and then the file level, and
                     // they switch the default off. Parse accepts them without a file name; it is
                     // Validate that refuses such a record with "Log file name is not set".
                     s.WindowLogLevel = 3;
                     s.FileLogLevel = 4;
                     s.UseDefaultLogging = false;
                   },
                   "ADD SCHEMA S1 SOURCE 1 LOG 3 4 ORDER -1\n"},
        SchemaCase{"ADD SCHEMA S1 NAME S9 SOURCE 4", "",
                   [](SchemaInfo& s) {
                     // The NAME clause overrides the name that AddSchema read as the first word.
                     // The extract then begins with ADD SCHEMA S9, so on the way back S9 arrives
                     // as that first word and no NAME clause is needed.
                     s.Name = "S9";
                     s.Source = 4;
                   },
                   "ADD SCHEMA S9 SOURCE 4 ORDER -1\n"},
        SchemaCase{"ADD SCHEMA S1 LOG 3 4 LOG " + Repeat('l', 255), "",
                   [](SchemaInfo& s) {
                     // 255 characters is the longest log file name taken; the row with 256 is
                     // refused. LOG 3 4 has to be there, because a name without levels of its own
                     // fails whatever its length.
                     s.LogFileName = Repeat('l', 255);
                     s.UseDefaultLogging = false;
                     s.WindowLogLevel = 3;
                     s.FileLogLevel = 4;
                   },
                   ""},
        // A file name without levels of its own would never be written to.
        SchemaCase{"ADD SCHEMA S1 LOG replic.log",
                   "A schema's log file is used only with log levels of its own: give LOG <window level> <file "
                   "level> with the file name (or LOG DEFAULT without one)",
                   nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 LOG replic.log LOG 3 4 LOG DEFAULT",
                   "A schema's log file is used only with log levels of its own: give LOG <window level> <file "
                   "level> with the file name (or LOG DEFAULT without one)",
                   nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 LOG " + Repeat('l', 256), "Log file name is too long", nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 COMMENT " + Repeat('c', 1001), "Schema comment is too long", nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 USER " + Repeat('u', 32), "Source database user name is too long", nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 PASSWORD " + Repeat('p', 32), "Source database user password is too long", nullptr,
                   ""},
        SchemaCase{"ADD SCHEMA S1 ROLE " + Repeat('r', 51), "Source database user role is too long", nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 NAME " + Repeat('n', 101), "Schema name is too long", nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 SOURCE NOWHERE", "No database \"NOWHERE\" found in configuration", nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 SEPARATOR x", "Invalid symbol x in integer value", nullptr, ""},
        SchemaCase{"ADD SCHEMA S1 Bogus", "Unrecognized schema parameter \"BOGUS\"", nullptr, ""},
        // A keyword of 20 characters is compared by its first 19.
        SchemaCase{"ADD SCHEMA S1 DISABLEDXXXXXXXXXXXXX", "Unrecognized schema parameter \"DISABLEDXXXXXXXXXXX\"",
                   nullptr, ""}));

// Validate is tested apart from Parse, on records built by hand, so that states a command could
// not easily produce are reached as well.
TEST_F(RecordTest, SchemaChecksComeInTheirOrder) {
  struct Case {
    // Breaks one thing in a record that otherwise passes, so the message can come from that rule
    // alone. The separator rows stand at both edges: 0 and 256 are refused, 255 passes.
    void (*change)(SchemaInfo&);
    const char* failure;
  } cases[] = {
      {[](SchemaInfo& s) { s.Name.clear(); }, "Schema must have name"},
      {[](SchemaInfo& s) { s.Number = 0; }, "Schema number is not set"},
      {[](SchemaInfo& s) { s.ConflictMethod = 3; }, "Conflict resolution strategy must be between 0 and 2"},
      {[](SchemaInfo& s) { s.UseDefaultLogging = false; }, "Log file name is not set"},
      {[](SchemaInfo& s) { s.Separator = 0; }, "Separator code must be between 1 and 255"},
      {[](SchemaInfo& s) { s.Separator = 256; }, "Separator code must be between 1 and 255"},
      {[](SchemaInfo& s) { s.Separator = 255; }, "(no failure)"},
      {[](SchemaInfo& s) {
         // The counterpart of the row above that only switches the default off: with a file name
         // the same record passes.
         s.UseDefaultLogging = false;
         s.LogFileName = "replic.log";
       },
       "(no failure)"},
  };
  for (const Case& c : cases) {
    // A new record for each row; with a shared one, the name cleared by the first row would fail
    // the rows after it.
    SchemaInfo schema;
    schema.Name = "S1";
    // Needed for the rows that test something else, since number 0 is refused with "Schema number
    // is not set".
    schema.Number = 3;
    c.change(schema);
    EXPECT_EQ(Failure([&] { schema.Validate(); }), c.failure);
  }
  // CRS 3 passes the parse and fails in the check, also while the default would be used.
  SchemaInfo crs = AddSchema("ADD SCHEMA S1 NUMBER 3 CRS 3 CRS DEFAULT");
  EXPECT_EQ(Failure([&] { crs.Validate(); }), "Conflict resolution strategy must be between 0 and 2");
}

// The whole printed text is compared, so a line showing the password, or even one saying that it
// is set, would fail the test.
TEST_F(RecordTest, SchemaPrintShowsNoPassword) {
  SchemaInfo schema = AddSchema("ADD SCHEMA S1 NUMBER 4 PASSWORD secret USER repl CRS 1 LOG 3 4 LOG r.log");
  EXPECT_EQ(Printed([&] { schema.Print(); }),
            "Number:\t4\nName:\t\tS1\nSource DB:\t1\nSchema is enabled\nComment:\t\nUser name:\trepl\n"
            "User role:\t\nConflict resolution strategy is timestamp-based\nLog file:\t\"r.log\"\n"
            "Log detailedness: 3 (windows) / 4 (file)\nSeparator code:\t9\nOrder:\t\t-1\n");
  // Without NUMBER the record still has number 0, which Print shows as it is. Default logging
  // shrinks to a single line in place of the file name and level lines.
  SchemaInfo plain = AddSchema("ADD SCHEMA S1 DISABLED");
  EXPECT_EQ(Printed([&] { plain.Print(); }),
            "Number:\t0\nName:\t\tS1\nSource DB:\t1\nSchema is disabled\nComment:\t\nUser name:\t\n"
            "User role:\t\nConflict resolution strategy is default\nLog settings:\tdefault\n"
            "Separator code:\t9\nOrder:\t\t-1\n");
  // The flag has to go off first, because with it on the text above says the strategy is default.
  // Method 7 is outside the 0 to 2 that Validate allows; Print must still name it rather than
  // fail.
  plain.UseDefaultConflict = false;
  plain.ConflictMethod = 7;
  EXPECT_NE(Printed([&] { plain.Print(); }).find("Conflict resolution strategy is unknown (7)\n"), std::string::npos);
}

TEST_F(RecordTest, CurrentSchemaAndTargetRoutines) {
  SchemaInfo schema;
  schema.Name = "S1";
  schema.Number = 3;
  // The fixture switches PromptFlag off, and the two announcements print nothing in that state. It
  // is switched on for the first pair of checks and off again for the second pair, which expect
  // empty output.
  PromptFlag = true;
  EXPECT_EQ(Printed([&] { AnnounceCurrentSchema(schema); }), "Current schema set to \"S1\" (3)\n");
  CurrentTarget = 2;
  EXPECT_EQ(Printed([] { AnnounceCurrentTarget(); }), "Current target database is set to 2\n");
  PromptFlag = false;
  EXPECT_EQ(Printed([&] { AnnounceCurrentSchema(schema); }), "");
  EXPECT_EQ(Printed([] { AnnounceCurrentTarget(); }), "");
  ClearCurrentSchema();
  ClearCurrentTarget();
  EXPECT_EQ(CurrentSchema, 0);
  EXPECT_EQ(CurrentTarget, 0);
  EXPECT_EQ(Failure([] { RequireCurrentSchema(); }), "No schema is selected");
  // Schema and target have just been cleared to 0, and the table check still passes:
  // RequireCurrentRelation looks at the table alone and does not imply that a schema or target is
  // selected.
  CurrentRelation = 5;
  EXPECT_EQ(Failure([] { RequireCurrentRelation(); }), "(no failure)");
  ClearCurrentRelation();
  EXPECT_EQ(Failure([] { RequireCurrentRelation(); }), "No table is selected");
}

// ---- targets ----

struct TargetCase {
  std::string command;
  std::string failure;
  // Called with a record whose logging is still the default, so a case with levels of its own must
  // also switch UseDefaultLogging off.
  void (*expect)(TargetInfo&);  // turns the record ADD TARGET makes (schema 1, database 1) into the expected one
  std::string extract;
};

class TargetRecordTest : public RecordTest, public testing::WithParamInterface<TargetCase> {};

// Follows the same path as the schema cases, but the target's extract names no schema. The schema
// must be made current before the text is read back, or a target of schema 2 would return as one
// of schema 1.
TEST_P(TargetRecordTest, ParsesExtractsAndReadsBack) {
  const TargetCase& c = GetParam();
  if (!c.failure.empty()) {
    EXPECT_EQ(Failure([&] { AddTarget(c.command); }), c.failure);
    return;
  }
  TargetInfo parsed = AddTarget(c.command);
  // AddTarget takes the database from CurrentDatabase, which is 1, and not from CurrentTarget,
  // which is 2 in the fixture. ADD TARGET alone therefore means schema 1 and database 1.
  TargetInfo expected;
  expected.Schema = 1;
  expected.Database = 1;
  c.expect(expected);
  EXPECT_EQ(parsed, expected);

  std::string text = Extracted([&] { parsed.Extract(); });
  if (!c.extract.empty()) {
    EXPECT_EQ(text, c.extract);
  }
  // The target follows the ADD SCHEMA line that made its schema current.
  CurrentSchema = parsed.Schema;
  // For the row with TO SCHEMA S2 the text is ADD TARGET DATABASE 2 and so on, without the schema.
  // AddTarget copies the 2 from CurrentSchema, set just above.
  TargetInfo back = AddTarget(text);
  // While the default is used the extract leaves out LOG, so levels and file name the first record
  // may still hold cannot come back through the text and are copied.
  if (parsed.UseDefaultLogging) {
    back.WindowLogLevel = parsed.WindowLogLevel;
    back.FileLogLevel = parsed.FileLogLevel;
    back.LogFileName = parsed.LogFileName;
  }
  EXPECT_EQ(back, parsed) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, TargetRecordTest,
    testing::Values(
        TargetCase{"ADD TARGET", "", [](TargetInfo&) {}, "ADD TARGET DATABASE 1 ORDER -1\n"},
        TargetCase{"ADD TARGET DATABASE BRANCH TO SCHEMA S2 USER u PASSWORD p ROLE r COMMIT 100 "
                   "CONDITION 'AMOUNT > 10' LOG 1 2 LOG t.log ORDER 3",
                   "",
                   [](TargetInfo& t) {
                     // Both names are looked up in the fixture's store: BRANCH is database 2 and
                     // S2 is schema 2. The extract writes the database by its number.
                     t.Database = 2;
                     t.Schema = 2;
                     t.UserName = "u";
                     t.Password = "p";
                     t.UserRole = "r";
                     t.CommitCount = 100;
                     // The quotes belong to the command and not to the value. Extract has to put
                     // them back because of the blanks, and it moves the quoted value as a whole
                     // to the continuation line.
                     t.Condition = "AMOUNT > 10";
                     t.WindowLogLevel = 1;
                     t.FileLogLevel = 2;
                     t.UseDefaultLogging = false;
                     t.LogFileName = "t.log";
                     t.Order = 3;
                   },
                   "ADD TARGET DATABASE 2 USER u PASSWORD p ROLE r COMMIT 100 CONDITION \\\n"
                   "  'AMOUNT > 10' LOG 1 2 LOG t.log ORDER 3\n"},
        TargetCase{"ADD TARGET TO S2", "", [](TargetInfo& t) { t.Schema = 2; }, ""},
        TargetCase{"add target schema S2 database 4", "",
                   [](TargetInfo& t) {
                     t.Schema = 2;
                     t.Database = 4;
                   },
                   "ADD TARGET DATABASE 4 ORDER -1\n"},
        // A number is the schema itself, without a look-up.
        TargetCase{"ADD TARGET SCHEMA 7", "", [](TargetInfo& t) { t.Schema = 7; }, ""},
        TargetCase{"ADD TARGET LOG Default", "", [](TargetInfo&) {}, ""},
        // The target's log file column holds 255 characters.
        TargetCase{"ADD TARGET LOG " + Repeat('l', 255) + " LOG 3 4", "",
                   [](TargetInfo& t) {
                     // The name comes before the levels here and is accepted, while LOG t.log
                     // alone is refused. The rule that a name needs levels must therefore be
                     // judged when all clauses are read, not at the word LOG.
                     t.LogFileName = Repeat('l', 255);
                     t.UseDefaultLogging = false;
                     t.WindowLogLevel = 3;
                     t.FileLogLevel = 4;
                   },
                   ""},
        TargetCase{"ADD TARGET LOG t.log",
                   "A target's log file is used only with log levels of its own: give LOG <window level> <file "
                   "level> with the file name (or LOG DEFAULT without one)",
                   nullptr, ""},
        TargetCase{"ADD TARGET LOG " + Repeat('l', 256), "Log file name is too long", nullptr, ""},
        TargetCase{"ADD TARGET CONDITION " + Repeat('c', 256), "Row-level replication condition is too long", nullptr,
                   ""},
        TargetCase{"ADD TARGET USER " + Repeat('u', 32), "Target database user name is too long", nullptr, ""},
        TargetCase{"ADD TARGET PASSWORD " + Repeat('p', 32), "Target database user password is too long", nullptr, ""},
        TargetCase{"ADD TARGET ROLE " + Repeat('r', 51), "Target database user role is too long", nullptr, ""},
        TargetCase{"ADD TARGET TO NOSUCH", "No schema \"NOSUCH\" found in configuration", nullptr, ""},
        TargetCase{"ADD TARGET DATABASE NOSUCH", "No database \"NOSUCH\" found in configuration", nullptr, ""},
        TargetCase{"ADD TARGET FOR S1", "Unrecognized target database parameter \"FOR\"", nullptr, ""},
        TargetCase{"ADD TARGET COMMIT -", "Integer value expected but got \"-\"", nullptr, ""}));

// Parse takes values that Validate later refuses: COMMIT -1 is a well-formed number and LOG 3 4 a
// complete clause. Code that fills a target from a command needs both calls.
TEST_F(RecordTest, TargetChecksAndPrint) {
  TargetInfo negative = AddTarget("ADD TARGET COMMIT -1");
  EXPECT_EQ(Failure([&] { negative.Validate(); }), "Periodical commit count cannot be negative");
  TargetInfo no_file = AddTarget("ADD TARGET LOG 3 4");
  EXPECT_EQ(Failure([&] { no_file.Validate(); }), "Log file name is not set");
  // A default target has neither schema nor database. The first message is about the schema, and
  // setting it brings up the one about the database, which fixes the order of these two checks.
  TargetInfo no_schema;
  EXPECT_EQ(Failure([&] { no_schema.Validate(); }), "Schema is not set");
  no_schema.Schema = 1;
  EXPECT_EQ(Failure([&] { no_schema.Validate(); }), "Target database is not set");

  TargetInfo target = AddTarget("ADD TARGET PASSWORD secret USER u COMMIT 50 CONDITION 'A > 1'");
  EXPECT_EQ(Printed([&] { target.Print(); }),
            "Schema number:\t1\nDB number:\t1\nUser name:\tu\nUser role:\t\nCommit every 50 records\n"
            "Row-level replication condition is \"A > 1\"\nLog settings:\tdefault\nOrder:\t\t-1\n");
  // Without COMMIT the expected text has no line about committing at all, whereas a missing
  // condition gets a line saying so. Levels and file name take the place of the single default
  // line.
  TargetInfo plain = AddTarget("ADD TARGET LOG 1 2 LOG x.log");
  EXPECT_EQ(Printed([&] { plain.Print(); }),
            "Schema number:\t1\nDB number:\t1\nUser name:\t\nUser role:\t\n"
            "Row-level replicatin condition is not set\nLog file:\t\"x.log\"\n"
            "Log detailedness: 1 (windows) / 2 (file)\nOrder:\t\t-1\n");
}

// ---- tables ----

struct TableCase {
  std::string command;
  std::string failure;
  // May set the schema or target to another one; the test then makes those current before it reads
  // the extract, since the text names neither.
  void (*expect)(RelationInfo&);  // turns the defaults of ADD TABLE ORDERS in schema 1, target 2 into the expected
  std::string extract;
};

class TableRecordTest : public RecordTest, public testing::WithParamInterface<TableCase> {};

// The record that ADD TABLE ORDERS must give in this fixture. The target name repeats the source
// name, and the separator and time field are not in the command but come from the schema and its
// source database. The check tests also use it as a record that passes Validate.
RelationInfo OrdersDefaults() {
  RelationInfo r(1, 2);
  r.SourceName = "ORDERS";
  r.TargetName = "ORDERS";
  r.Separator = 9;             // schema 1's code
  r.TimeField = "CHANGED_AT";  // its source database's time field
  return r;
}

// Besides the round trip this covers the inherited values: what the schema or database supplies on
// the first parse must be supplied again, or be written in the text, for the second record to
// match.
TEST_P(TableRecordTest, ParsesExtractsAndReadsBack) {
  const TableCase& c = GetParam();
  // Made here and filled by reference, not returned by a helper, because the cached schema and
  // database are released when a table record is destroyed.
  RelationInfo parsed;
  if (!c.failure.empty()) {
    EXPECT_EQ(Failure([&] { AddTable(c.command, parsed); }), c.failure);
    return;
  }
  AddTable(c.command, parsed);
  RelationInfo expected = OrdersDefaults();
  c.expect(expected);
  EXPECT_EQ(parsed, expected);

  // Extract gets the table's own schema, which need not be the current one, to tell an inherited
  // separator from a given one. SEPARATOR 44 in schema 1, whose code is 9, is written; the same 44
  // in schema 2 is that schema's own and is left out.
  std::unique_ptr<SchemaInfo> schema = CurrentConfiguration->LoadSchemaByNumber(parsed.Schema);
  std::string text = Extracted([&] { parsed.Extract(*schema); });
  if (!c.extract.empty()) {
    EXPECT_EQ(text, c.extract);
  }
  // Neither SCHEMA nor TARGET is in the text. After ADD TABLE ORDERS TARGET 4 the second parse
  // would otherwise start from target 2 and give another record.
  CurrentSchema = parsed.Schema;
  CurrentTarget = parsed.Target;
  RelationInfo back;
  AddTable(text, back);
  back.Number = parsed.Number;  // not written: the store draws it
  EXPECT_EQ(back, parsed) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, TableRecordTest,
    testing::Values(
        TableCase{"ADD TABLE ORDERS", "", [](RelationInfo&) {}, "ADD TABLE ORDERS TIME_FIELD CHANGED_AT ORDER -1\n"},
        TableCase{"ADD TABLE FROM ORDERS", "", [](RelationInfo&) {}, ""},
        TableCase{"ADD TABLE ORDERS CUSTOMERS", "Unrecognized relation parameter \"CUSTOMERS\"", nullptr, ""},
        TableCase{"ADD TABLE FROM SALES.ORDERS", "",
                  [](RelationInfo& r) {
                    // Without a TO clause both parts of the source name are copied to the target,
                    // and the extract can leave TO out: reading SALES.ORDERS again fills the
                    // target in the same way.
                    r.SourceSchema = "SALES";
                    r.TargetSchema = "SALES";
                  },
                  "ADD TABLE SALES.ORDERS TIME_FIELD CHANGED_AT ORDER -1\n"},
        // A target name without a schema keeps an empty target schema.
        TableCase{"ADD TABLE FROM SALES.ORDERS TO ORD2", "",
                  [](RelationInfo& r) {
                    r.SourceSchema = "SALES";
                    r.TargetName = "ORD2";
                  },
                  "ADD TABLE SALES.ORDERS TO ORD2 TIME_FIELD CHANGED_AT ORDER -1\n"},
        TableCase{"ADD TABLE ORDERS TO PROCEDURE P1", "",
                  [](RelationInfo& r) {
                    // The word after TO selects the kind of target: PROCEDURE gives 'P' and VIEW
                    // gives 'V'. The extract must repeat it, as TO P1 alone would come back as a
                    // table.
                    r.TargetType = 'P';
                    r.TargetName = "P1";
                  },
                  "ADD TABLE ORDERS TO PROCEDURE P1 TIME_FIELD CHANGED_AT ORDER -1\n"},
        TableCase{"ADD TABLE ORDERS to view X.V1", "",
                  [](RelationInfo& r) {
                    r.TargetType = 'V';
                    r.TargetSchema = "X";
                    r.TargetName = "V1";
                  },
                  "ADD TABLE ORDERS TO VIEW X.V1 TIME_FIELD CHANGED_AT ORDER -1\n"},
        TableCase{"ADD TABLE ORDERS TO TABLE ORDERS", "", [](RelationInfo&) {}, ""},
        // Schema 2: its separator 44 and its source database 2, which has no time field.
        TableCase{"ADD TABLE ORDERS SCHEMA S2", "",
                  [](RelationInfo& r) {
                    r.Schema = 2;
                    r.Separator = 44;
                    r.TimeField.clear();
                  },
                  "ADD TABLE ORDERS ORDER -1\n"},
        TableCase{"ADD TABLE ORDERS SCHEMA 2 TIME_FIELD TS", "",
                  [](RelationInfo& r) {
                    r.Schema = 2;
                    r.Separator = 44;
                    // The given field wins over the empty one of database 2. A time field is
                    // written even when it equals the one of the source database, as CHANGED_AT in
                    // the first row shows, unlike a separator that equals the schema's.
                    r.TimeField = "TS";
                  },
                  "ADD TABLE ORDERS TIME_FIELD TS ORDER -1\n"},
        TableCase{"ADD TABLE ORDERS SEPARATOR 44", "", [](RelationInfo& r) { r.Separator = 44; },
                  "ADD TABLE ORDERS TIME_FIELD CHANGED_AT SEPARATOR 44 ORDER -1\n"},
        TableCase{"ADD TABLE ORDERS OPERATIONS iu", "", [](RelationInfo& r) { r.Operations = "IU"; },
                  "ADD TABLE ORDERS TIME_FIELD CHANGED_AT ORDER -1 OPERATIONS IU\n"},
        TableCase{"ADD TABLE ORDERS OPERATIONS ''", "", [](RelationInfo& r) { r.Operations.clear(); },
                  "ADD TABLE ORDERS TIME_FIELD CHANGED_AT ORDER -1 OPERATIONS ''\n"},
        TableCase{"ADD TABLE ORDERS OPERATIONS IUDX", "List of operations is too long", nullptr, ""},
        TableCase{"ADD TABLE ORDERS CRS DEFAULT", "", [](RelationInfo&) {}, ""},
        TableCase{"ADD TABLE ORDERS CRS 1", "", [](RelationInfo& r) { r.ConflictMethod = 1; },
                  "ADD TABLE ORDERS TIME_FIELD CHANGED_AT ORDER -1 CRS 1\n"},
        TableCase{"ADD TABLE ORDERS CRS some", "Invalid value \"SOME\" for conflict resolution method", nullptr, ""},
        TableCase{"ADD TABLE ORDERS FK BEHAVIOR IGNORE", "", [](RelationInfo& r) { r.FKBehavior = 2; },
                  "ADD TABLE ORDERS TIME_FIELD CHANGED_AT ORDER -1 FK BEHAVIOR IGNORE\n"},
        TableCase{"ADD TABLE ORDERS fk ignore", "", [](RelationInfo& r) { r.FKBehavior = 2; }, ""},
        TableCase{"ADD TABLE ORDERS FK ERROR", "", [](RelationInfo& r) { r.FKBehavior = 0; }, ""},
        TableCase{"ADD TABLE ORDERS FK CONFLICT FK DEFAULT", "", [](RelationInfo&) {}, ""},
        TableCase{"ADD TABLE ORDERS FK NONE", "Unrecognized FK violation behavior \"NONE\"", nullptr, ""},
        TableCase{"add table orders comment 'two words' time_field TS condition 'A > :B' target BRANCH "
                  "keep_stats yes order 4 disabled number 9 enabled disabled",
                  "",
                  [](RelationInfo& r) {
                    // Clause words match in any case, but the table name keeps the case it was
                    // typed in, for the source and for the target copied from it.
                    r.SourceName = r.TargetName = "orders";
                    r.Comment = "two words";
                    r.TimeField = "TS";
                    r.Condition = "A > :B";
                    r.Target = 2;
                    // The command says yes and the extract says true; both are read as the same
                    // value, so the round trip holds although the words differ.
                    r.KeepStats = true;
                    r.Order = 4;
                    // The command ends with "disabled ... enabled disabled": a table takes the
                    // switch repeatedly and the last word counts. Schedule items refuse a second
                    // one.
                    r.Disabled = true;
                    r.Number = 9;
                  },
                  "ADD TABLE orders NUMBER 9 DISABLED COMMENT 'two words' TIME_FIELD TS CONDITION \\\n"
                  "  'A > :B' KEEP_STATS true ORDER 4\n"},
        TableCase{"ADD TABLE ORDERS TARGET 4", "", [](RelationInfo& r) { r.Target = 4; }, ""},
        TableCase{"ADD TABLE ORDERS COMMENT " + Repeat('c', 1001), "Relation comment is too long", nullptr, ""},
        TableCase{"ADD TABLE ORDERS TIME_FIELD " + Repeat('t', 101), "Timestamp field value is too long", nullptr, ""},
        TableCase{"ADD TABLE ORDERS CONDITION " + Repeat('c', 256), "Condition is too long", nullptr, ""},
        TableCase{"ADD TABLE " + Repeat('s', 101) + ".T", "Schema name is too long", nullptr, ""},
        TableCase{"ADD TABLE S." + Repeat('t', 101), "Object name is too long", nullptr, ""},
        TableCase{"ADD TABLE ORDERS KEEP_STATS maybe", "Unrecognized boolean value string MAYBE", nullptr, ""},
        TableCase{"ADD TABLE ORDERS SCHEMA NOSUCH", "No schema \"NOSUCH\" found in configuration", nullptr, ""},
        // Names that are clause words: the extract writes FROM before the source and TABLE before the target.
        TableCase{"ADD TABLE FROM Comment TO TABLE View", "",
                  [](RelationInfo& r) {
                    r.SourceName = "Comment";
                    r.TargetName = "View";
                  },
                  "ADD TABLE FROM Comment TO TABLE View TIME_FIELD CHANGED_AT ORDER -1\n"}));

TEST_F(RecordTest, TableChecksComeInTheirOrder) {
  struct Case {
    void (*change)(RelationInfo&);
    const char* failure;
  } cases[] = {
      {[](RelationInfo& r) { r.Schema = 0; }, "Schema is not set"},
      {[](RelationInfo& r) { r.Target = 0; }, "Target database is not set"},
      {[](RelationInfo& r) { r.Operations = "IX"; }, "Unknown operation X"},
      {[](RelationInfo& r) { r.Separator = 256; }, "Separator code must be between 1 and 255"},
      {[](RelationInfo& r) { r.ConflictMethod = 5; }, "Conflict resolution strategy must be between 0 and 2"},
      {[](RelationInfo& r) { r.ConflictMethod = -2; }, "Conflict resolution strategy must be between 0 and 2"},
      {[](RelationInfo& r) { r.Operations.clear(); }, "(no failure)"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so that a schema or target set to 0 does not hide the messages
    // expected later.
    RelationInfo table = OrdersDefaults();
    c.change(table);
    EXPECT_EQ(Failure([&] { table.Validate(); }), c.failure);
  }
}

// A table takes its separator and time field from its schema, so none can be parsed without one.
// The second command shows that giving the separator outright does not lift this.
TEST_F(RecordTest, TableWithoutSchemaIsRefused) {
  CurrentSchema = 0;
  RelationInfo table;
  EXPECT_EQ(Failure([&] { AddTable("ADD TABLE ORDERS", table); }), "Schema number or name is required");
  RelationInfo with_separator;
  EXPECT_EQ(Failure([&] { AddTable("ADD TABLE ORDERS SEPARATOR 5", with_separator); }),
            "Schema number or name is required");
}

TEST_F(RecordTest, TablePrint) {
  RelationInfo table;
  // The printed text also shows values the command does not give: CHANGED_AT and separator 9 come
  // from schema 1 and its database, UID from the record's defaults.
  AddTable("ADD TABLE SALES.ORDERS TO PROCEDURE P1 CRS DEFAULT FK IGNORE COMMENT c", table);
  EXPECT_EQ(Printed([&] { table.Print(); }),
            "Schema number:\t\t1\nTarget DB number:\t2\nTable number:\t\t0\nComment:\t\tc\n"
            "Synchronization is enabled (the batch synchronization switch; the replication server does not read it)\n"
            "Source table:\t\tSALES.ORDERS\nTarget procedure:\tP1\n"
            "Replication condition:\t\nTimestamp field:\tCHANGED_AT\nReplicated operations:\tUID\n"
            "Separator char code:\t9\nStatistics are not kept\nConflict resolution strategy is default\n"
            "FK violation behavior is ignore\nOrder:\t\t\t-1\n");
  // The record is changed by hand from here on to reach the other wordings without parsing again.
  // The texts are then searched for single lines, since the full layout has been compared above.
  table.TargetType = 'V';
  table.ConflictMethod = 1;
  // For the behaviour on foreign keys -1 prints as default, while 0 is ERROR and 2 is IGNORE in
  // the parse cases. A default must thus not be taken for 0.
  table.FKBehavior = -1;
  table.KeepStats = true;
  std::string text = Printed([&] { table.Print(); });
  EXPECT_NE(text.find("Target view:\t\tP1\n"), std::string::npos);
  EXPECT_NE(text.find("Conflict resolution strategy is timestamp-based\n"), std::string::npos);
  EXPECT_NE(text.find("FK violation behavior is default\n"), std::string::npos);
  EXPECT_NE(text.find("Statistics are kept\n"), std::string::npos);
  table.FKBehavior = 9;
  table.TargetType = 'T';
  table.TargetSchema.clear();
  text = Printed([&] { table.Print(); });
  EXPECT_NE(text.find("FK violation behavior is unknown (9)\n"), std::string::npos);
  EXPECT_NE(text.find("Target table:\t\tP1\n"), std::string::npos);
}

// A table record that outlives a failed command must not hand its cached schema to the next table: before, the
// second table took schema 2's separator 44 and the first table's source database.
TEST_F(RecordTest, TableCachesAreReleasedWhenAParseFails) {
  // Stays in scope until the end of the test on purpose: its destructor cannot have released the
  // caches, so the null checks below prove that the failed Parse did.
  RelationInfo failed;
  // SCHEMA S2 comes before the bad word, so schema 2 has been selected by the time the parse
  // fails.
  EXPECT_EQ(Failure([&] { AddTable("ADD TABLE ORDERS SCHEMA S2 CUSTOMERS", failed); }),
            "Unrecognized relation parameter \"CUSTOMERS\"");
  EXPECT_EQ(CachedRelationSchema(), nullptr);
  EXPECT_EQ(CachedRelationDatabase(), nullptr);

  RelationInfo next;
  AddTable("ADD TABLE ITEMS", next);  // schema 1, current
  EXPECT_EQ(next.Separator, 9);
  EXPECT_EQ(next.TimeField, "CHANGED_AT");
  // ASSERT and not EXPECT, because the next line reads through the pointer and a null one would
  // end the whole test program.
  ASSERT_NE(CachedRelationSchema(), nullptr);
  EXPECT_EQ(CachedRelationSchema()->Number, 1);
}

// After a successful parse the caches stay filled, with the table's schema and that schema's
// source database, here 2 for S2. The inner block ends the record's life before the last two
// checks; without it they would run while the record still holds the caches.
TEST_F(RecordTest, TableCachesLiveUntilTheRecordIsDestroyed) {
  {
    RelationInfo table;
    AddTable("ADD TABLE ORDERS SCHEMA S2", table);
    ASSERT_NE(CachedRelationSchema(), nullptr);
    EXPECT_EQ(CachedRelationSchema()->Name, "S2");
    ASSERT_NE(CachedRelationDatabase(), nullptr);
    EXPECT_EQ(CachedRelationDatabase()->Number, 2);
  }
  EXPECT_EQ(CachedRelationSchema(), nullptr);
  EXPECT_EQ(CachedRelationDatabase(), nullptr);
}

// ---- fields ----

struct FieldCase {
  std::string command;
  // Becomes CurrentRelation before the command is read. 0 means no current table, so such a
  // command must name its table or fail with "Table name or number expected".
  int32_t current_table;
  std::string failure;
  void (*expect)(FieldInfo&);  // turns a new field of schema 1, target 2, the current table, into the expected
  std::string extract;
};

class FieldRecordTest : public RecordTest, public testing::WithParamInterface<FieldCase> {};

// No number is patched after the second parse, unlike for tables and sequences: the extract writes
// NUMBER, even as -1, so the whole record must match.
TEST_P(FieldRecordTest, ParsesExtractsAndReadsBack) {
  const FieldCase& c = GetParam();
  // Has to come before AddField and before the expected record is made, as both start from the
  // current table.
  CurrentRelation = c.current_table;
  if (!c.failure.empty()) {
    EXPECT_EQ(Failure([&] { AddField(c.command); }), c.failure);
    return;
  }
  FieldInfo parsed = AddField(c.command);
  // true makes a key field; the case for ADD DATA sets Key to false itself. AddField chooses the
  // same argument from the word after ADD.
  FieldInfo expected(true);
  c.expect(expected);
  EXPECT_EQ(parsed, expected);

  std::string text = Extracted([&] { parsed.Extract(); });
  if (!c.extract.empty()) {
    EXPECT_EQ(text, c.extract);
  }
  // The field lines follow the ADD TABLE line that made their table current.
  CurrentSchema = parsed.Schema;
  // The field's text names no schema, target or table. All three are set from the parsed record,
  // so that ADD KEY NUMBER -1 FIELD ID for table 9 finds table 9 again, though the case began with
  // no current table.
  CurrentTarget = parsed.Target;
  CurrentRelation = parsed.Table;
  EXPECT_EQ(AddField(text), parsed) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, FieldRecordTest,
    testing::Values(
        FieldCase{"ADD KEY FIELD ID", 5, "",
                  [](FieldInfo& f) {
                    // Without TO the target name stays open in Parse and is filled by
                    // DefaultTargetName, which AddField calls afterwards. The extract then leaves
                    // TO out because the names are equal.
                    f.Name = "ID";
                    f.TargetName = "ID";
                  },
                  "ADD KEY NUMBER -1 FIELD ID\n"},
        FieldCase{"ADD KEY FIELD ID TO ID2 NUMBER 3", 5, "",
                  [](FieldInfo& f) {
                    f.Name = "ID";
                    f.TargetName = "ID2";
                    f.Number = 3;
                  },
                  "ADD KEY NUMBER 3 FIELD ID TO ID2\n"},
        // Differing in case only is a different target column.
        FieldCase{"ADD KEY FIELD Id TO ID", 5, "",
                  [](FieldInfo& f) {
                    f.Name = "Id";
                    f.TargetName = "ID";
                  },
                  "ADD KEY NUMBER -1 FIELD Id TO ID\n"},
        FieldCase{"ADD DATA field 'Full Name' table SALES.ITEMS", 0, "",
                  [](FieldInfo& f) {
                    // The quoted name holds a blank and counts as one word; the extract quotes it
                    // again. SALES.ITEMS is looked up in schema 1 and target 2, where the store
                    // has it as table 6.
                    f.Key = false;
                    f.Name = f.TargetName = "Full Name";
                    f.Table = 6;
                  },
                  "ADD DATA NUMBER -1 FIELD 'Full Name'\n"},
        // Positional schema, target and table.
        FieldCase{"ADD KEY S1 BRANCH ORDERS FIELD ID", 0, "",
                  [](FieldInfo& f) {
                    // Words without a keyword are taken in the order schema, target, table: S1 is
                    // 1, BRANCH is 2 and ORDERS is table 5. A fourth one has no place left and is
                    // refused, as the EXTRA row shows.
                    f.Name = f.TargetName = "ID";
                    f.Table = 5;
                  },
                  ""},
        FieldCase{"ADD KEY FIELD ID S1 2 9", 0, "",
                  [](FieldInfo& f) {
                    // The positional words may also follow the field, and names and numbers can be
                    // mixed. Table 9 is not in the fixture's store: a table number is taken as it
                    // is, whereas a table name must be found.
                    f.Name = f.TargetName = "ID";
                    f.Table = 9;
                  },
                  ""},
        FieldCase{"ADD KEY SCHEMA 1 TARGET BRANCH TABLE 9 FIELD ID", 0, "",
                  [](FieldInfo& f) {
                    f.Name = f.TargetName = "ID";
                    f.Table = 9;
                  },
                  ""},
        FieldCase{"ADD KEY S1 BRANCH ORDERS EXTRA FIELD ID", 0, "Unknown token \"EXTRA\"", nullptr, ""},
        FieldCase{"ADD KEY FIELD ID", 0, "Table name or number expected", nullptr, ""},
        FieldCase{"ADD KEY TABLE ORDERS", 0, "Field name expected", nullptr, ""},
        FieldCase{"ADD KEY TABLE NOSUCH FIELD ID", 0, "No table NOSUCH in schema 1 for target database 2", nullptr, ""},
        FieldCase{"ADD KEY SCHEMA 7 FIELD ID", 5, "No schema number 7 found in configuration", nullptr, ""},
        FieldCase{"ADD KEY FIELD " + Repeat('f', 101), 5, "Field name is too long", nullptr, ""},
        FieldCase{"ADD KEY FIELD ID TO " + Repeat('f', 101), 5, "Target field name is too long", nullptr, ""},
        FieldCase{"ADD KEY FIELD ID TABLE " + Repeat('t', 202), 5, "Table name is too long", nullptr, ""}));

// Schema, target and table are asked for in that order. In the second half the table is missing
// too, as the fixture sets it to 0, but the message is about the target.
TEST_F(RecordTest, FieldWithoutSchemaOrTarget) {
  CurrentSchema = 0;
  EXPECT_EQ(Failure([] { AddField("ADD KEY FIELD ID"); }), "Schema name or number expected");
  CurrentSchema = 1;
  CurrentTarget = 0;
  EXPECT_EQ(Failure([] { AddField("ADD KEY FIELD ID"); }), "Target database name or number expected");
}

// ---- sequences ----

struct SequenceCase {
  std::string command;
  std::string failure;
  // Runs on the result of SequenceInfo::New, so schema and target need setting only where the
  // command changes them.
  void (*expect)(SequenceInfo&);  // turns a new sequence of schema 1, target 2 into the expected one
  std::string extract;
};

class SequenceRecordTest : public RecordTest, public testing::WithParamInterface<SequenceCase> {};

// AddSequence also calls Validate, so the failure rows can hold messages from either step, and a
// record that is read back has passed the check a second time.
TEST_P(SequenceRecordTest, ParsesExtractsAndReadsBack) {
  const SequenceCase& c = GetParam();
  if (!c.failure.empty()) {
    EXPECT_EQ(Failure([&] { AddSequence(c.command); }), c.failure);
    return;
  }
  SequenceInfo parsed = AddSequence(c.command);
  // New takes the current schema and target. It must run before those are changed further down, or
  // the expected record would belong to the wrong ones.
  SequenceInfo expected = SequenceInfo::New();
  c.expect(expected);
  EXPECT_EQ(parsed, expected);

  std::string text = Extracted([&] { parsed.Extract(); });
  if (!c.extract.empty()) {
    EXPECT_EQ(text, c.extract);
  }
  // A sequence's text gives only its names. The row with schema S2 and target 3 would otherwise
  // come back as schema 1 and target 2.
  CurrentSchema = parsed.Schema;
  CurrentTarget = parsed.Target;
  SequenceInfo back = AddSequence(text);
  back.Number = parsed.Number;  // not written: the store draws it
  EXPECT_EQ(back, parsed) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, SequenceRecordTest,
    testing::Values(
        SequenceCase{"ADD SEQUENCE GEN1", "", [](SequenceInfo& s) { s.SourceName = s.TargetName = "GEN1"; },
                     "ADD SEQUENCE GEN1\n"},
        SequenceCase{"ADD SEQUENCE S.GEN1 TO GEN2", "",
                     [](SequenceInfo& s) {
                       // With TO GEN2 the target has no schema and does not inherit S from the
                       // source. The row without TO copies both parts.
                       s.SourceSchema = "S";
                       s.SourceName = "GEN1";
                       s.TargetName = "GEN2";
                     },
                     "ADD SEQUENCE S.GEN1 TO GEN2\n"},
        SequenceCase{"ADD SEQUENCE FROM S.Gen1", "",
                     [](SequenceInfo& s) {
                       s.SourceSchema = s.TargetSchema = "S";
                       s.SourceName = s.TargetName = "Gen1";
                     },
                     "ADD SEQUENCE S.Gen1\n"},
        SequenceCase{"add sequence gen1 number 4 schema S2 target 3 to T.gen9", "",
                     [](SequenceInfo& s) {
                       s.SourceName = "gen1";
                       // The number is parsed into the record, but the expected text has no NUMBER
                       // clause even here, which is why the test copies it before comparing.
                       s.Number = 4;
                       s.Schema = 2;
                       s.Target = 3;
                       s.TargetSchema = "T";
                       s.TargetName = "gen9";
                     },
                     "ADD SEQUENCE gen1 TO T.gen9\n"},
        SequenceCase{"ADD SEQUENCE FROM Target", "", [](SequenceInfo& s) { s.SourceName = s.TargetName = "Target"; },
                     "ADD SEQUENCE FROM Target\n"},
        SequenceCase{"ADD SEQUENCE TO GEN2", "Source sequence name is not set", nullptr, ""},
        SequenceCase{"ADD SEQUENCE GEN1 GEN2", "Unrecognized sequence parameter \"GEN2\"", nullptr, ""},
        SequenceCase{"ADD SEQUENCE GEN1 SCHEMA 9", "No schema number 9 found in configuration", nullptr, ""}));

// Starts from a plain SequenceInfo, which has nothing set, and fills just the field the last
// message asked for. The steps thereby fix the order of the checks: schema, target, source name,
// target name.
TEST_F(RecordTest, SequenceChecks) {
  SequenceInfo s;
  EXPECT_EQ(Failure([&] { s.Validate(); }), "Schema is not set");
  s.Schema = 1;
  EXPECT_EQ(Failure([&] { s.Validate(); }), "Target database is not set");
  s.Target = 2;
  EXPECT_EQ(Failure([&] { s.Validate(); }), "Source sequence name is not set");
  s.SourceName = "G";
  EXPECT_EQ(Failure([&] { s.Validate(); }), "Target sequence name is not set");
  s.TargetName = "G";
  EXPECT_EQ(Failure([&] { s.Validate(); }), "(no failure)");
  CurrentTarget = 0;
  EXPECT_EQ(Failure([] { AddSequence("ADD SEQUENCE GEN1"); }), "Target database is not set");
}

// ---- schedule items ----

struct ScheduleCase {
  std::string command;
  std::string failure;
  // Gets a default item, whose number is -1 and which is enabled. Neither needs setting unless the
  // command gives NUMBER or DISABLED.
  void (*expect)(ScheduleItem&);
  // An empty text skips the check of Print, and likewise an empty extract skips only the text
  // comparison. The round trip runs for all rows that parse.
  std::string printed;
  std::string extract;
};

class ScheduleRecordTest : public RecordTest, public testing::WithParamInterface<ScheduleCase> {};

// Schedule items depend on no current schema or target, so nothing has to be selected before the
// text is read back.
TEST_P(ScheduleRecordTest, ParsesPrintsExtractsAndReadsBack) {
  const ScheduleCase& c = GetParam();
  if (!c.failure.empty()) {
    EXPECT_EQ(Failure([&] { AddSchedule(c.command); }), c.failure);
    return;
  }
  ScheduleItem parsed = AddSchedule(c.command);
  ScheduleItem expected;
  c.expect(expected);
  EXPECT_EQ(parsed, expected);
  if (!c.printed.empty()) {
    EXPECT_EQ(Printed([&] { parsed.Print(); }), c.printed);
  }

  std::string text = Extracted([&] { parsed.Extract(); });
  if (!c.extract.empty()) {
    EXPECT_EQ(text, c.extract);
  }
  ScheduleItem back = AddSchedule(text);
  back.Id = parsed.Id;  // not written: recreated items take new numbers
  EXPECT_EQ(back, parsed) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, ScheduleRecordTest,
    testing::Values(
        ScheduleCase{"ADD SCHEDULE DAILY 08:30:00", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_DAILY;
                       s.Time = "08:30:00";
                     },
                     "-1  Every day at 08:30:00\n", "ADD SCHEDULE DAILY 08:30:00\n"},
        ScheduleCase{"ADD SCHEDULE DAILY 8:30:00", "Time in format HH:MM:SS expected but got \"8:30:00\"", nullptr, "",
                     ""},
        ScheduleCase{"ADD SCHEDULE once 12/31/2024 23:59:59", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_ONCE;
                       // Date and time are kept as the text that was typed, not converted, and are
                       // written back unchanged. That is why the parser insists on the full form:
                       // 8:30:00 is refused where 08:30:00 passes.
                       s.Date = "12/31/2024";
                       s.Time = "23:59:59";
                     },
                     "-1  Once 12/31/2024 23:59:59\n", "ADD SCHEDULE ONCE 12/31/2024 23:59:59\n"},
        // The server takes a date or time to the calendar as it is: one out of range would run at another time.
        ScheduleCase{"ADD SCHEDULE ONCE 02/29/2028 00:00:00", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_ONCE;
                       // 2028 is a leap year, so February has a 29th. The same day in 2027 is
                       // refused below; the pair shows that the day is checked against the month
                       // and year, not just against 31.
                       s.Date = "02/29/2028";
                       s.Time = "00:00:00";
                     },
                     "", ""},
        ScheduleCase{"ADD SCHEDULE ONCE 31/12/2024 00:00:00",
                     "Date 31/12/2024 is out of range: month 01 to 12, day 01 to the last day of that month", nullptr,
                     "", ""},
        ScheduleCase{"ADD SCHEDULE ONCE 13/45/2027 00:00:00",
                     "Date 13/45/2027 is out of range: month 01 to 12, day 01 to the last day of that month", nullptr,
                     "", ""},
        ScheduleCase{"ADD SCHEDULE ONCE 02/29/2027 00:00:00",
                     "Date 02/29/2027 is out of range: month 01 to 12, day 01 to the last day of that month", nullptr,
                     "", ""},
        ScheduleCase{"ADD SCHEDULE ONCE 04/31/2027 00:00:00",
                     "Date 04/31/2027 is out of range: month 01 to 12, day 01 to the last day of that month", nullptr,
                     "", ""},
        ScheduleCase{"ADD SCHEDULE ONCE 00/10/2027 00:00:00",
                     "Date 00/10/2027 is out of range: month 01 to 12, day 01 to the last day of that month", nullptr,
                     "", ""},
        ScheduleCase{"ADD SCHEDULE ONCE 12/00/2027 00:00:00",
                     "Date 12/00/2027 is out of range: month 01 to 12, day 01 to the last day of that month", nullptr,
                     "", ""},
        ScheduleCase{"ADD SCHEDULE ONCE 12/31/2027 24:00:00",
                     "Time 24:00:00 is out of range: hours 00 to 23, minutes and seconds 00 to 59", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE DAILY 99:99:99",
                     "Time 99:99:99 is out of range: hours 00 to 23, minutes and seconds 00 to 59", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE DAILY 12:60:00",
                     "Time 12:60:00 is out of range: hours 00 to 23, minutes and seconds 00 to 59", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE WEEKDAYS 12:00:60",
                     "Time 12:00:60 is out of range: hours 00 to 23, minutes and seconds 00 to 59", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE MONTHLY 31 25:00:00",
                     "Time 25:00:00 is out of range: hours 00 to 23, minutes and seconds 00 to 59", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE WEEKLY 1 23:60:00",
                     "Time 23:60:00 is out of range: hours 00 to 23, minutes and seconds 00 to 59", nullptr, "", ""},
        // A period of no time gives the server no next run; a sign without digits is a value left out, not 0.
        ScheduleCase{"ADD SCHEDULE PERIODICALLY EVERY 0 SECONDS",
                     "Number of seconds must be between 1 and 2147483647, not 0", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE PERIODICALLY -30", "Number of seconds must be between 1 and 2147483647, not -30",
                     nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE PERIODICALLY 1", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_PERIODICALLY;
                       // 1 is the smallest period taken; the rows above refuse 0 and -30.
                       s.Value = 1;
                     },
                     "-1  Periodically every 1 seconds\n", ""},
        ScheduleCase{"ADD SCHEDULE PERIODICALLY -", "Integer value expected but got \"-\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE HOURLY AT -", "Integer value expected but got \"-\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE WEEKLY + 10:00:00", "Integer value expected but got \"+\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE MONTHLY - 10:00:00", "Integer value expected but got \"-\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE ONCE 12-31-2024 00:00:00",
                     "Date in format MM/DD/YYYY expected but got \"12-31-2024\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE PERIODICALLY EVERY 600 SECONDS", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_PERIODICALLY;
                       s.Value = 600;
                     },
                     "-1  Periodically every 600 seconds\n", "ADD SCHEDULE PERIODICALLY EVERY 600 SECONDS\n"},
        ScheduleCase{"ADD SCHEDULE PERIODICALLY 600", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_PERIODICALLY;
                       // EVERY and SECONDS may both be left out: the record is the same as in the
                       // row before, whose extract shows the full form that is written.
                       s.Value = 600;
                     },
                     "", ""},
        ScheduleCase{"ADD SCHEDULE PERIODICALLY 600 SECONDS NUMBER 4", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_PERIODICALLY;
                       s.Value = 600;
                       // SECONDS must be consumed as part of the period, so that NUMBER is seen as
                       // the next clause. Print pads the number to four places: "4" gets three
                       // blanks where "-1" gets two.
                       s.Id = 4;
                     },
                     "4   Periodically every 600 seconds\n", ""},
        ScheduleCase{"ADD SCHEDULE PERIODICALLY 600 MINUTE", "Unknown token \"MINUTE\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE PERIODICALLY often", "Number of seconds expected but got \"OFTEN\"", nullptr, "",
                     ""},
        ScheduleCase{"ADD SCHEDULE HOURLY AT 15 MINUTE", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_HOURLY;
                       // The minute runs from 0 to 59, so 60 and -1 are refused. AT and MINUTE are
                       // optional, as the row HOURLY 1 shows.
                       s.Value = 15;
                     },
                     "-1  Every hour at 15th minute\n", "ADD SCHEDULE HOURLY AT 15 MINUTE\n"},
        ScheduleCase{"ADD SCHEDULE HOURLY 1", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_HOURLY;
                       s.Value = 1;
                     },
                     "-1  Every hour at 1st minute\n", ""},
        ScheduleCase{"ADD SCHEDULE HOURLY 60", "There is only 60 (0..59) minutes in hour, not 60", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE HOURLY -1", "There is only 60 (0..59) minutes in hour, not -1", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE HOURLY AT x", "Number of minute expected but got \"x\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE WEEKLY sunday 18:00:00", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_WEEKLY;
                       // Days are counted from monday as 1, so sunday is 7; wednesday prints for 3
                       // in the modify test. A full day name is accepted in any case, the short
                       // SUN is not, and the extract writes the number.
                       s.Value = 7;
                       s.Time = "18:00:00";
                     },
                     "-1  Every sunday at 18:00:00\n", "ADD SCHEDULE WEEKLY 7 18:00:00\n"},
        ScheduleCase{"ADD SCHEDULE WEEKLY 7 18:00:00", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_WEEKLY;
                       s.Value = 7;
                       s.Time = "18:00:00";
                     },
                     "", ""},
        ScheduleCase{"ADD SCHEDULE WEEKLY 8 18:00:00", "Week has 7 days. 8 is not valid day of week", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE WEEKLY SUN 18:00:00", "Day of week is expected but got \"SUN\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE MONTHLY 31 00:00:00", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_MONTHLY;
                       // Days 1 to 31 are accepted, 0 and 32 refused. The item has no month to
                       // check against, so 31 is taken although some months are shorter.
                       s.Value = 31;
                       s.Time = "00:00:00";
                     },
                     "-1  31th day of every month at 00:00:00\n", "ADD SCHEDULE MONTHLY 31 00:00:00\n"},
        ScheduleCase{"ADD SCHEDULE MONTHLY 2 00:00:00 DISABLED", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_MONTHLY;
                       s.Value = 2;
                       s.Time = "00:00:00";
                       // DISABLED after the time changes nothing but the switch. It does not show
                       // in the printed line, but the extract must write it, or the item would
                       // come back enabled.
                       s.Enabled = false;
                     },
                     "-1  2nd day of every month at 00:00:00\n", "ADD SCHEDULE MONTHLY 2 00:00:00 DISABLED\n"},
        ScheduleCase{"ADD SCHEDULE MONTHLY 0 00:00:00", "No month has day number 0", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE MONTHLY 32 00:00:00", "No month has day number 32", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE WEEKDAYS 07:00:00", "",
                     [](ScheduleItem& s) {
                       s.Frequency = SCHEDULE_WEEKDAYS;
                       s.Time = "07:00:00";
                     },
                     "-1  Every week-day at 07:00:00\n", "ADD SCHEDULE WEEKDAYS 07:00:00\n"},
        ScheduleCase{"ADD SCHEDULE DAILY 10:00:00 WEEKDAYS 10:00:00", "Unknown token \"WEEKDAYS\"", nullptr, "", ""},
        // The clauses come in any order around the kind.
        ScheduleCase{"ADD SCHEDULE NUMBER 5 DAILY 10:00:00 DISABLED", "",
                     [](ScheduleItem& s) {
                       // NUMBER comes before the kind here and DISABLED after it. Each clause is
                       // taken once: a second NUMBER, a second kind or ENABLED followed by
                       // DISABLED is an unknown token, so the last word does not win.
                       s.Id = 5;
                       s.Frequency = SCHEDULE_DAILY;
                       s.Time = "10:00:00";
                       s.Enabled = false;
                     },
                     "", "ADD SCHEDULE DAILY 10:00:00 DISABLED\n"},
        ScheduleCase{"ADD SCHEDULE DISABLED NUMBER 5 DAILY 10:00:00", "",
                     [](ScheduleItem& s) {
                       s.Id = 5;
                       s.Frequency = SCHEDULE_DAILY;
                       s.Time = "10:00:00";
                       s.Enabled = false;
                     },
                     "", ""},
        ScheduleCase{"ADD SCHEDULE NUMBER 1 NUMBER 2 DAILY 10:00:00", "Unknown token \"NUMBER\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE DAILY 10:00:00 ENABLED DISABLED", "Unknown token \"DISABLED\"", nullptr, "", ""},
        ScheduleCase{"ADD SCHEDULE SOMETIMES", "Unknown token \"SOMETIMES\"", nullptr, "", ""},
        // A new item given no kind would have no frequency at all.
        ScheduleCase{"ADD SCHEDULE",
                     "Schedule kind expected: ONCE, PERIODICALLY, HOURLY, DAILY, WEEKDAYS, WEEKLY or MONTHLY", nullptr,
                     "", ""},
        ScheduleCase{"ADD SCHEDULE NUMBER 3 DISABLED",
                     "Schedule kind expected: ONCE, PERIODICALLY, HOURLY, DAILY, WEEKDAYS, WEEKLY or MONTHLY", nullptr,
                     "", ""}));

// Parse is run twice on one item. A new item without a kind is refused, but this one has a
// frequency from the first command, so DISABLED alone is enough and leaves day and time as they
// were.
TEST_F(RecordTest, ScheduleModifyKeepsTheStoredKind) {
  ScheduleItem item = AddSchedule("ADD SCHEDULE NUMBER 8 WEEKLY 3 06:00:00");
  // Only the clauses are fed, without the words of a MODIFY command, because Parse is called
  // directly and no ExpectWords takes them off first.
  FeedCommand("DISABLED");
  item.Parse();
  EXPECT_EQ(item.Frequency, SCHEDULE_WEEKLY);
  EXPECT_EQ(item.Value, 3);
  EXPECT_FALSE(item.Enabled);
  EXPECT_EQ(Printed([&] { item.Print(); }), "8   Every wednesday at 06:00:00\n");
  // Day 9 cannot be parsed, so it is set by hand. Print has no name for it and falls back to the
  // number instead of reading past its seven days.
  item.Value = 9;
  EXPECT_EQ(Printed([&] { item.Print(); }), "8   Every day 9 at 06:00:00\n");
  item.Value = 23;
  item.Frequency = SCHEDULE_MONTHLY;
  EXPECT_EQ(Printed([&] { item.Print(); }), "8   23th day of every month at 06:00:00\n");
  // A frequency that is none of the known kinds still prints one line with the item's number and
  // the unknown value.
  item.Frequency = 9;
  EXPECT_EQ(Printed([&] { item.Print(); }), "8   WTF 9??? 8-O\n");
}

// ---- global settings ----

struct GlobalCase {
  std::string command;
  std::string failure;
  void (*expect)(GlobalSettings&);
  // Compared in all rows that parse, also when empty. Empty means here that no setting differs
  // from the defaults and no command is written.
  std::string extract;
};

class GlobalRecordTest : public RecordTest, public testing::WithParamInterface<GlobalCase> {};

TEST_P(GlobalRecordTest, ParsesExtractsAndReadsBack) {
  const GlobalCase& c = GetParam();
  // ModifyGlobal changes settings that already exist, so the record is made first; here it holds
  // the defaults, which makes the expected record the defaults plus the case's changes.
  GlobalSettings parsed;
  if (!c.failure.empty()) {
    EXPECT_EQ(Failure([&] { ModifyGlobal(c.command, parsed); }), c.failure);
    return;
  }
  ModifyGlobal(c.command, parsed);
  GlobalSettings expected;
  c.expect(expected);
  EXPECT_EQ(parsed, expected);

  std::string text = Extracted([&] { parsed.Extract(); });
  EXPECT_EQ(text, c.extract);
  GlobalSettings back;
  // An empty extract has no MODIFY GLOBAL SET for ExpectWords to find. Skipping the command leaves
  // the defaults in place, and these must equal the parsed record.
  if (!text.empty()) ModifyGlobal(text, back);
  EXPECT_EQ(back, parsed) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Clauses, GlobalRecordTest,
    testing::Values(
        GlobalCase{"MODIFY GLOBAL SET", "", [](GlobalSettings&) {}, ""},
        GlobalCase{"MODIFY GLOBAL SET SCHEDULER ON", "", [](GlobalSettings& g) { g.SchedulerEnabled = true; },
                   "MODIFY GLOBAL SET SCHEDULER on\n"},
        // The defaults are those of a new configuration's row, so a script that leaves them out rebuilds it.
        GlobalCase{"MODIFY GLOBAL SET scheduler on scheduler off LOG Replicate.log CRS 0 LOG 2 2 PERIOD 10 FK ERROR",
                   "", [](GlobalSettings&) {}, ""},
        GlobalCase{"MODIFY GLOBAL SET CRS 2 LOG REPLICATE.LOG LOG 3 3 PERIOD 0", "",
                   [](GlobalSettings& g) {
                     g.ConflictMethod = 2;
                     // Differs from the default Replicate.log in case alone, and still counts as
                     // another name that has to be written.
                     g.LogFileName = "REPLICATE.LOG";
                     g.WindowLogLevel = 3;
                     g.FileLogLevel = 3;
                     // The default period is 10, so 0 is a changed value and must be written. Were
                     // it taken for unset, the script would bring back 10.
                     g.MailPeriod = 0;
                   },
                   "MODIFY GLOBAL SET CRS 2 LOG REPLICATE.LOG LOG 3 3 PERIOD 0\n"},
        GlobalCase{"MODIFY GLOBAL SET LOG 2 5", "", [](GlobalSettings& g) { g.FileLogLevel = 5; },
                   "MODIFY GLOBAL SET LOG 2 5\n"},
        GlobalCase{"MODIFY GLOBAL SET LOG 5 5", "",
                   [](GlobalSettings& g) {
                     // The default levels are 2 and 2. The row before changes the file level
                     // alone, yet its text is LOG 2 5, since the clause takes both numbers
                     // together.
                     g.WindowLogLevel = 5;
                     g.FileLogLevel = 5;
                   },
                   "MODIFY GLOBAL SET LOG 5 5\n"},
        GlobalCase{"MODIFY GLOBAL SET LOG ''", "Log file name is not set", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET LOG " + Repeat('l', 256), "Log file name is too long", nullptr, ""},
        // The log file name is compared with its default case-sensitively.
        GlobalCase{"MODIFY GLOBAL SET LOG replicate.log", "",
                   [](GlobalSettings& g) { g.LogFileName = "replicate.log"; }, "MODIFY GLOBAL SET LOG replicate.log\n"},
        GlobalCase{"MODIFY GLOBAL SET MAIL PERIOD 30", "", [](GlobalSettings& g) { g.MailPeriod = 30; },
                   "MODIFY GLOBAL SET PERIOD 30\n"},
        GlobalCase{"MODIFY GLOBAL SET PERIOD 30", "", [](GlobalSettings& g) { g.MailPeriod = 30; },
                   "MODIFY GLOBAL SET PERIOD 30\n"},
        GlobalCase{"MODIFY GLOBAL SET MAIL TO admin@example.org", "",
                   [](GlobalSettings& g) { g.MailTo = "admin@example.org"; },
                   "MODIFY GLOBAL SET TO admin@example.org\n"},
        GlobalCase{"MODIFY GLOBAL SET CRS -1", "Conflict resolution strategy must be between 0 and 2", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET CRS 3", "Conflict resolution strategy must be between 0 and 2", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET CRS -", "Integer value expected but got \"-\"", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET LOG - 3", "Integer value expected but got \"-\"", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET MAIL ENABLED", "Mail recepient address is not set", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET MAIL ENABLED TO a@b", "Mail sender address is not set", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET MAIL ENABLED TO a@b FROM c@d", "Mail sender name is not set", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET MAIL ENABLED TO a@b FROM c@d NAME n", "SMTP server host name is not set", nullptr,
                   ""},
        GlobalCase{"MODIFY GLOBAL SET CRS 1 LOG other.log LOG 4 6 SCHEDULER ON BEEP yes MAIL ENABLED MAIL HOST smtp "
                   "TO a@b FROM c@d NAME 'Repl Server' PERIOD 30 FK BEHAVIOR IGNORE",
                   "",
                   [](GlobalSettings& g) {
                     g.ConflictMethod = 1;
                     g.LogFileName = "other.log";
                     g.WindowLogLevel = 4;
                     g.FileLogLevel = 6;
                     g.SchedulerEnabled = true;
                     g.Beep = true;
                     // MAIL ENABLED stands before the host, the addresses and the name. It is
                     // accepted because the check waits until all clauses are read; the rows above
                     // leave out one value more each to bring up its message.
                     g.MailEnabled = true;
                     g.MailHost = "smtp";
                     g.MailTo = "a@b";
                     g.MailFrom = "c@d";
                     g.MailName = "Repl Server";
                     g.MailPeriod = 30;
                     // IGNORE is 2, as for tables. The expected text breaks the line between FK
                     // and BEHAVIOR, so the reader has to go on to the next line in the middle of
                     // a clause.
                     g.FKBehavior = 2;
                   },
                   "MODIFY GLOBAL SET CRS 1 LOG other.log LOG 4 6 SCHEDULER on BEEP yes MAIL \\\n"
                   "  enabled MAIL HOST smtp TO a@b FROM c@d NAME 'Repl Server' PERIOD 30 FK \\\n"
                   "  BEHAVIOR ignore\n"},
        // Mail settings without mail on are kept and written, and need no check.
        GlobalCase{"MODIFY GLOBAL SET HOST smtp MAIL DISABLED FK conflict", "",
                   [](GlobalSettings& g) {
                     // With mail off, a host without addresses passes and is kept. The extract
                     // writes MAIL HOST smtp and no switch, since disabled is the default.
                     g.MailHost = "smtp";
                     g.FKBehavior = 1;
                   },
                   "MODIFY GLOBAL SET MAIL HOST smtp FK BEHAVIOR conflict\n"},
        GlobalCase{"MODIFY GLOBAL SET HOST " + Repeat('h', 256), "SMTP server host name is too long", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET TO " + Repeat('t', 256), "Mail recepient address is too long", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET FROM " + Repeat('f', 256), "Mail sender address is too long", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET NAME " + Repeat('n', 256), "Mail sender name is too long", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET SCHEDULER MAYBE", "Unrecognized scheduler state \"MAYBE\"", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET MAIL SOMETIMES", "Unrecognized mail setting \"SOMETIMES\"", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET FK DEFAULT", "Unrecognized FK violation behavior \"DEFAULT\"", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET BEEP perhaps", "Unrecognized boolean value string PERHAPS", nullptr, ""},
        GlobalCase{"MODIFY GLOBAL SET COLOUR red", "Unknown token \"COLOUR\"", nullptr, ""}));

// A stored empty log file name (set outside the editor) has no word MODIFY GLOBAL takes: it is left out, and the
// rest of the settings are still written.
TEST_F(RecordTest, AnEmptyStoredLogFileNameIsLeftOutOfTheScript) {
  GlobalSettings settings;
  settings.LogFileName.clear();
  // The empty name does differ from the default, but nothing is written for it, and as no other
  // setting was changed the whole command is absent.
  EXPECT_EQ(Extracted([&] { settings.Extract(); }), "");
  settings.Beep = true;
  const std::string text = Extracted([&] { settings.Extract(); });
  EXPECT_EQ(text, "MODIFY GLOBAL SET BEEP yes\n");
  GlobalSettings back;
  ModifyGlobal(text, back);
  EXPECT_TRUE(back.Beep);
  // The second record has the default name and not the empty one, so this is a state that the
  // extract does not carry over. The test therefore compares single fields and not the whole
  // records.
  EXPECT_EQ(back.LogFileName, "Replicate.log");
}

// The command gives nothing but MAIL ENABLED, which fails on default settings for want of a
// recipient. Here the values are in the record beforehand, so the check must look at the stored
// settings and not just at the words of the command.
TEST_F(RecordTest, GlobalMailCheckRunsOnTheWholeRecord) {
  GlobalSettings settings;
  settings.MailTo = "a@b";
  settings.MailFrom = "c@d";
  settings.MailName = "n";
  settings.MailHost = "smtp";
  ModifyGlobal("MODIFY GLOBAL SET MAIL ENABLED", settings);
  EXPECT_TRUE(settings.MailEnabled);
}

TEST_F(RecordTest, GlobalPrint) {
  GlobalSettings settings;
  EXPECT_EQ(Printed([&] { settings.Print(); }),
            "Conflict resolution strategy is priority-based\nLog file: \"Replicate.log\"\n"
            "Log detailedness: 2 (windows) / 2 (file)\nScheduler is disabled\nBeep on replicate is disabled\n"
            "Mail to SYSDBA is disabled\nFK violation behavior is error\n");
  // With mail enabled Print adds the host, recipient, sender and interval lines that were absent
  // above. CRS and BEEP change their wording, while log and scheduler lines keep the defaults the
  // command does not touch.
  ModifyGlobal("MODIFY GLOBAL SET CRS 1 MAIL ENABLED TO a@b FROM c@d NAME 'Repl Server' HOST smtp PERIOD 5 BEEP on",
               settings);
  EXPECT_EQ(Printed([&] { settings.Print(); }),
            "Conflict resolution strategy is timestamp-based\nLog file: \"Replicate.log\"\n"
            "Log detailedness: 2 (windows) / 2 (file)\nScheduler is disabled\nBeep on replicate is enabled\n"
            "Mail to SYSDBA is enabled\nSMTP host name:\tsmtp\nRecipient:\ta@b\nSender:\t\t\"Repl Server\" <c@d>\n"
            "Mail interval:\t5 min\nFK violation behavior is error\n");
  // Both values are outside what MODIFY GLOBAL accepts and can only be set directly. Print shows
  // them with their numbers, so an odd stored row can still be displayed.
  settings.FKBehavior = 4;
  settings.ConflictMethod = 6;
  std::string text = Printed([&] { settings.Print(); });
  EXPECT_NE(text.find("FK violation behavior is unknown (4)\n"), std::string::npos);
  EXPECT_NE(text.find("Conflict resolution strategy is unknown (6)\n"), std::string::npos);
}

}  // namespace
}  // namespace editor::test
