/*
 * Answers the editor's HELP command from texts held in the program. The words after HELP are
 * gathered into one topic name, short forms are replaced by the full name, and the name is looked
 * up among the topics, then among the group texts for a first word such as ADD or SHOW; ALL prints
 * every topic and an unknown name raises an error. Topic texts are put together from lists of
 * lines, while the group texts are cut by line number out of the general text, so the order of its
 * lines must stay in step with those cuts. Both tables are built on first use and then kept, and
 * the lookup walks them by the fixed counts kHelpTopicCount and kHelpGroupCount, which must equal
 * the rows built here.
 */
#include "editor/help.h"

#include <cstdio>
#include <initializer_list>
#include <vector>

#include "core/exceptions.h"
#include "editor/reader.h"

namespace editor {
namespace {

// The general text, line by line; the group texts are runs of these lines.
const char* const kGeneral[] = {
    "Common rules:",
    "\tA Command is ended by the end of a line, unless there is separate",
    "\tbackslash at the end which will act as a sign of continuation onto ",
    "\tthe next line. ",
    "\tWords in commands are separated by white spaces.",
    "\tIf any word contains white spaces it must be surrounded by",
    "\tsingle or double quotes or square brackets.",
    "\tWhite space between quoted words can be ignored.",
    "\tThe final quote may also be ignored.",
    "\tKeywords are case insensitive, parameters may be case sensitive or",
    "\t\tnot depending on the purpose and usage.",
    "\tBoolean parameters are accepted in the form of \"true/false\", \"yes/no\",",
    "\t\t\"on/off\", \"y/n\" or \"1/0\".",
    "",
    "Examples:",
    "\tTHIS \"is\" a quite [good]'command' \"line",
    "\tThis\"is\" a bad command line because of no space before\"quote",
    "\tThis is an example of \\",
    "\t\ta multiline command",
    "",
    "Valid commands for the Ostrel tool:",
    "\tADD",
    "\t    DATABASE - register a database",
    "\t    DATA     - add a data field for a replicated table",
    "\t    KEY      - add a key field for a replicated table",
    "\t    SCHEDULE - add a replication schedule item",
    "\t    SCHEMA   - add a new replication schema",
    "\t    SEQUENCE - add a new replicated sequence",
    "\t    TABLE    - add a new replicated table",
    "\t    TARGET   - add a new target database to schema",
    "\tCLEAR   - remove a configuration structures",
    "\tCREATE",
    "\t    CONFIGURATION  - create a new configuration database",
    "\t    SYSTEM OBJECTS - create log tables, triggers, etc.",
    "\tDROP    - drop a configuration database",
    "\tEXIT    - exit from a configuration editor",
    "\tEXTRACT - export a configuration into a file",
    "\tHELP    - show help",
    "\tINIT    - create configuration structures",
    "\tMODIFY",
    "\t    DATABASE - modify database registration info",
    "\t    DATA     - modify a data field for a replicated table",
    "\t    GLOBAL  - modify global settings",
    "\t    KEY      - modify a key field for a replicated table",
    "\t    SCHEDULE - modify a replication schedule item",
    "\t    SCHEMA   - modify the replication schema",
    "\t    SEQUENCE - modify a replicated sequence properties",
    "\t    TABLE    - modify replicated table properties",
    "\t    TARGET   - modify the target database",
    "\tOPEN    - open a configuration",
    "\tREMOVE",
    "\t    DATABASE - remove database registration information",
    "\t    DATA FIELD - remove a data field from a replicated table",
    "\t    SCHEDULE - remove a replication schedule item",
    "\t    SCHEMA   - remove a replication schema",
    "\t    SEQUENCE - remove a replicated sequence from a schema",
    "\t    SYSTEM OBJECTS - remove system objects from the source database",
    "\t    TABLE    - remove a replicated table from a schema",
    "\t    TARGET   - remove a target database",
    "\tSET",
    "\t    AS DEFAULT - set the currently opened configuration as the ",
    "\t\t\tdefault one",
    "\t    BAIL       - turn on or off immediate exit on error",
    "\t    CURRENT    - select current objects for other commands",
    "\t    ECHO       - turn on or off display of commands to execute",
    "\t    PROMPT     - turn on or off command prompt",
    "\tSHOW",
    "\t    CURRENT   - show numbers of the current database, schema, etc.",
    "\t    DATABASE  - show database registration information",
    "\t    DATABASES - list registered databases",
    "\t    FIELDS    - list replicated fields for a table",
    "\t    GLOBAL    - show global settings",
    "\t    SCHEDULE  - show the replication schedule",
    "\t    SCHEMA    - show schema information",
    "\t    SCHEMAS   - list replication schemas",
    "\t    SEQUENCES - list replicated sequences",
    "\t    TABLE     - show replicated table information",
    "\t    TABLES    - list replicated tables",
    "\t    TARGET    - show target database information",
    "\t    TARGETS   - list target databases",
    "\tSIGNAL SERVER - send a signal to the replication server",
    "\tUPGRADE - upgrade confguration structures to the current version",
};
// Taken from the array, so the topic that prints the whole general text follows its length by
// itself.
constexpr size_t kGeneralLines = sizeof kGeneral / sizeof kGeneral[0];
static_assert(kGeneralLines == 82);

using Lines = std::initializer_list<const char*>;

// Puts a line break between the lines and none after the last, since HelpCommand adds the final
// one when it prints. An empty string in the list becomes an empty line, which is how the callers
// space their paragraphs; an empty list gives an empty text.
std::string Join(Lines lines) {
  std::string text;
  bool first = true;
  for (const char* line : lines) {
    // The flag, not text.empty(), decides: for the lines "" and "a" the result is a line break and
    // then "a", whereas a test of the text would still see it empty at the second line and lose
    // the leading empty line.
    if (!first) text += '\n';
    text += line;
    first = false;
  }
  return text;
}

// Lines first to last (numbered from 1) of the general text.
std::string GeneralLines(size_t first, size_t last) {
  // Both ends are included, and the caller must keep first at 1 or more and last at kGeneralLines
  // or less, as neither is checked. GeneralLines(32, 34) gives the CREATE line and its two entries
  // with two line breaks between them and none at the end. With first above last the loop does not
  // run and the text is empty.
  std::string text;
  for (size_t i = first; i <= last; ++i) {
    if (i != first) text += '\n';
    text += kGeneral[i - 1];
  }
  return text;
}

// One command text: the topic, "Syntax:" and its lines, "Description:" and its lines, then further blocks
// (each a list of lines, after an empty line).
std::string Command(const char* topic, Lines syntax, Lines description, std::initializer_list<Lines> blocks = {},
                    const char* syntax_heading = "Syntax:", const char* description_heading = "Description:") {
  // The result for INIT is the topic, an empty line, "Syntax:", the line "\tINIT", an empty line,
  // "Description:" and its two lines. Everything is copied into the string before the call
  // returns, which it must be: the braced lists given by the callers live no longer than the
  // calling expression.
  std::string text = topic;
  text += "\n\n";
  // The headings are the last parameters, after the blocks, so a topic that passes its own heading
  // has to write {} for the blocks even when it has none.
  text += syntax_heading;
  // The parentheses make the line break go in first and the line after it, as += gives back the
  // string it changed. Without them the assignment would group from the right and try to add the
  // line to the character. Every line brings its own break in front, so an empty list leaves the
  // heading with nothing under it; ADD DATA and ADD KEY build on that.
  for (const char* line : syntax) (text += '\n') += line;
  text += "\n\n";
  text += description_heading;
  for (const char* line : description) (text += '\n') += line;
  for (Lines block : blocks) {
    // This break ends the last line written, and the one in front of the block's first line then
    // makes the empty line between them. The one-line note of EXTRACT therefore adds two line
    // breaks and its text.
    text += '\n';
    for (const char* line : block) (text += '\n') += line;
  }
  return text;
}

// The part of the syntax that ADD DATA and ADD KEY share; the line naming the command is left out
// because it differs. A Lines value only refers to its array, but an array made for a named object
// lives as long as that object, so this list stays valid for the whole run. MODIFY DATA and MODIFY
// KEY send the reader to the two ADD topics for their field parameters, so a change here reaches
// four topics.
const Lines kFieldSyntaxTail = {"\t<field parameters> ::= <field parameter> [<field parameters>]",
                                "\t<field parameter> ::= NUMBER <field number>",
                                "\t\t| FIELD <source field name>",
                                "\t\t| TO <target field name>",
                                "\t\t| [SCHEMA] <schema number or name>",
                                "\t\t| [TARGET] <target database number or name>",
                                "\t\t| [TABLE] <table number or name>"};

// Makes the rows that HelpTopics keeps, 55 with the general text; kHelpTopicCount has to be that
// number. The order of the rows is the order in which HELP ALL prints them and has no other effect
// on the lookup as long as names are unique: the first row with the exact name wins. Names are
// written in capitals with single blanks, the form HelpCommand compares with.
std::vector<HelpRow> BuildTopics() {
  std::vector<HelpRow> t;
  // HELP without a word leaves the topic name empty, and that equals the name of this row. Being
  // the first row, it also opens the output of HELP ALL.
  t.push_back({"", GeneralLines(1, kGeneralLines)});

  // Written out line by line, as Join adds neither the topic nor headings nor empty lines: each ""
  // is an empty line, and the two in a row before the Interbase and Firebird parameters leave two.
  // MODIFY DATABASE refers here for its parameters, so a parameter described here is promised for
  // that command too.
  t.push_back({"ADD DATABASE", Join({"ADD DATABASE",
                                     "",
                                     "Syntax:",
                                     "\tADD DATABASE [OF] TYPE <db type> <db params>",
                                     "\tdb type ::= INTERBASE | ORACLE | FIREBIRD | FILE | ODBC",
                                     "\tdb params ::= <param name> <param value> [<db params>]",
                                     "",
                                     "Description:",
                                     "\tRegister a database in a configuration. The set of allowed ",
                                     "\tparameters depends on the database type.",
                                     "",
                                     "Common parameters:",
                                     "\tNUMBER - database number. If not provided, set from the sequence.",
                                     "\tNAME - database name. Required.",
                                     "\tCOMMENT - comment.",
                                     "\tPRIORITY - database priority from 0 to 10. A higher number means",
                                     "\t\thigher priority.",
                                     "",
                                     "Parameters common for Interbase, Oracle and Firebird:",
                                     "\tKEEP_CONNECTION - whether to keep RAS connection after a database",
                                     "\t\tdisconnect.",
                                     "\tKEY_SIZE - the size of the field in the log tables to keep key ",
                                     "\t\tfield(s) values.",
                                     "\tPASSWORD - administrative user password.",
                                     "\tRAS_NAME - the name of the RAS connection to dial before connect.",
                                     "\tRAS_PASSWORD - the password for the RAS connection.",
                                     "\tRAS_USER - the RAS connection user name.",
                                     "\tSERVER - connection string.",
                                     "\tTIME_FIELD - the name of the timestamp field for TS-based conflict",
                                     "\t\tresolution strategy.",
                                     "\tUSER - administrative user name.",
                                     "",
                                     "",
                                     "Parameters common for Interbase and Firebird:",
                                     "\tROLE - administrative role.",
                                     "\tCHARSET - connection character set.",
                                     "",
                                     "Parameters specific to Interbase:",
                                     "\tDIALECT - connection SQL dialect.",
                                     "",
                                     "Parameters specific to file:",
                                     "\tINBOUND - the name of inbound directory.",
                                     "\tOUTBOUND - the name of outbound directory.",
                                     "\tSTRUCTURE - the number or name of the database to use as a source ",
                                     "\tof metadata information.",
                                     "\tAFTER [APPLY] - action done after successful apply of data file: DELETE",
                                     "\tit or RENAME to *.done",
                                     "\tAUTO [REGISTRATION] - set table auto-registration option to ENABLED",
                                     "\tor DISABLED",
                                     "",
                                     "Parameters specific to ODBC:",
                                     "\tDSN - name of system ODBC data source to use.",
                                     "\tUSER - administrative user name.",
                                     "\tPASSWORD - administrative user password."})});

  {
    // Built with an empty syntax list, so that "Syntax:" is followed directly by the empty line
    // and "Description:". The syntax lines are put in afterwards by with_syntax, because a braced
    // list cannot take in the lines of another list such as kFieldSyntaxTail.
    std::string data = Command("ADD DATA", {},
                               {"\tAdd a data field to a replicated table: a field whose value is copied",
                                "\tto the target. Without TO the target field has the name of the",
                                "\tsource field. Without SCHEMA, TARGET or TABLE the current ones are used."});
    // Same construction as for ADD DATA, with one more block. The steps in that block must keep
    // their order: REMOVE OBJECTS deletes the changes still pending, so replicating them has to be
    // named before it, and CREATE OBJECTS comes last because a trigger logs the key fields it was
    // made with.
    std::string key =
        Command("ADD KEY", {},
                {"\tAdd a key field to a replicated table: the fields that identify a row",
                 "\tin the source and in the target. Without TO the target field has the",
                 "\tname of the source field. Without SCHEMA, TARGET or TABLE the current", "\tones are used."},
                {{"Capture objects:", "\tA capture trigger logs the key fields it was made with. While the",
                  "\tcapture objects of the table exist (CREATE OBJECTS), adding a key",
                  "\tfield to it is refused, as is any change while its source database",
                  "\tcannot be searched for them. Let the server replicate the pending",
                  "\tchanges, run REMOVE OBJECTS FOR SCHEMA <s>",
                  "\tTARGET <t> TABLE <n> (it deletes the changes still pending), add the",
                  "\tfield and run CREATE OBJECTS FOR SCHEMA <s> TARGET <t> TABLE <n>."}});
    // The syntax of both: their first line, then the shared field parameters.
    auto with_syntax = [](const std::string& text, const char* first) {
      // Starts with a line break because the text goes in directly behind the heading; that puts
      // the command's own line on a line of its own. No break is needed at the end, as the text
      // already has one after the insertion point.
      std::string syntax = std::string("\n") + first;
      for (const char* line : kFieldSyntaxTail) (syntax += '\n') += line;
      std::string out = text;
      // The 7 is the length of "Syntax:", so the insertion point lies just behind the heading. For
      // ADD DATA the heading begins at 8 + 2 = 10, after the topic and two line breaks, and the
      // lines go in at 17; for ADD KEY it is 9 and 16. The search result is used unchecked, so the
      // text given must hold the heading exactly as Command writes it by default.
      out.insert(out.find("Syntax:") + 7, syntax);
      return out;
    };
    // The two rows differ in their first syntax line and share the seven that follow it from
    // kFieldSyntaxTail.
    t.push_back({"ADD DATA", with_syntax(data, "\tADD DATA <field parameters>")});
    t.push_back({"ADD KEY", with_syntax(key, "\tADD KEY <field parameters>")});
  }

  // MODIFY SCHEDULE names no item forms of its own and points here, so a new form of item is to be
  // described in this topic. As an example of the rules given, WEEKLY 1 08:00:00 means each Monday
  // at eight, since the week days count from 1 for Monday to 7 for Sunday.
  t.push_back({"ADD SCHEDULE",
               Command("ADD SCHEDULE",
                       {"\tADD SCHEDULE [NUMBER <item number>] <schedule item> [ENABLED|DISABLED]",
                        "\t<schedule item> ::= ONCE <date> <time>", "\t\t| PERIODICALLY [EVERY] <period> [SECONDS]",
                        "\t\t| HOURLY [AT] <minute number> [MINUTE]", "\t\t| DAILY <time>", "\t\t| WEEKDAYS <time>",
                        "\t\t| WEEKLY <week day> <time>", "\t\t| MONTHLY <day of month> <time>"},
                       {"\tAdd a schedule item. A new schedule is enabled by default.",
                        "\tThe date should be in the following format MM/DD/YYYY, and time ",
                        "\tin the format of HH:MM:SS. Week day may be in numeric (1 - Monday, ",
                        "\t7 - Sunday) or in literal form."})});

  // LOG stands twice among the parameters on purpose: once with the pair of levels, window first
  // and file second, or DEFAULT, and once with a file name. The last sentence of the description
  // ties the two together, since a file name alone is not taken. MODIFY SCHEMA relies on this list
  // for its own parameters.
  t.push_back(
      {"ADD SCHEMA",
       Command("ADD SCHEMA",
               {"\tADD SCHEMA <schema name> [<schema parameters>]",
                "\t<schema parameters> ::= <schema parameter> [<schema parameters>]",
                "\t<schema parameter> ::= NUMBER <schema number>", "\t\t| SOURCE <source database number or name>",
                "\t\t| ENABLED | DISABLED", "\t\t| COMMENT <schema comments>", "\t\t| USER <user name>",
                "\t\t| PASSWORD <user password>", "\t\t| ROLE <user role>", "\t\t| CRS <strategy number | DEFAULT>",
                "\t\t| LOG <log levels | DEFAULT>", "\t\t| LOG <log file name>",
                "\t\t| SEPARATOR <separator character code>", "\t\t| ORDER <number>", "\t\t| NAME <schema name>",
                "\t<log levels> ::= <level of window log> <level of file log>"},
               {"\tAdd a replication schema: a source database and the tables and",
                "\tsequences replicated from it to its target databases. Without",
                "\tNUMBER the number is taken from the sequence. CRS and LOG take the",
                "\tglobal settings when DEFAULT. The new schema becomes the current one.",
                "\tA LOG file name is taken only together with LOG <log levels>."})});

  // The rule for an Oracle target named without its owner is told here and again in ADD TABLE, so
  // a change of that rule touches both texts. MODIFY SEQUENCE takes its parameters from this
  // topic.
  t.push_back({"ADD SEQUENCE", Command("ADD SEQUENCE",
                                       {"\tADD SEQUENCE <sequence parameters>",
                                        "\t<sequence parameters> ::= <sequencee parameter> [<sequence parameters>]",
                                        "\t<sequence parameter> ::= [FROM] <source sequence name>",
                                        "\t\t| TO <target sequence name>", "\t\t| SCHEMA <schema number or name>",
                                        "\t\t| TARGET <target db number or name>", "\t\t| NUMBER <sequence number>"},
                                       {"\tAdd a replicated sequence (generator) to a schema and target",
                                        "\tdatabase. Without TO the target sequence has the name of the source",
                                        "\tsequence. Without SCHEMA or TARGET the current ones are used. An",
                                        "\tOracle target sequence named without its owner is the logged-on",
                                        "\tuser's, as Oracle resolves the name."},
                                       {}, "Syntax:", "Descrption:")});

  // The list of parameters serves MODIFY TABLE as well, which names the ones it refuses: NUMBER,
  // SCHEMA and TARGET. A parameter added here is therefore offered by that topic too unless it is
  // added to the exceptions there. The block on conditions has a counterpart in ADD TARGET, where
  // the condition holds for every table of the target instead of one.
  t.push_back(
      {"ADD TABLE",
       Command(
           "ADD TABLE",
           {"\tADD TABLE <table parameters>", "\t<table parameters> ::= <table parameter> [<table parameters>]",
            "\t<table parameter> ::= [FROM] <source table name>",
            "\t\t| TO [TABLE|PROCEDURE|VIEW] <target table, procedure or view name>", "\t\t| NUMBER <table number>",
            "\t\t| SCHEMA <schema number or name>", "\t\t| COMMENT <table comment>", "\t\t| DISABLED | ENABLED",
            "\t\t| TIME_FIELD <TS field name>", "\t\t| CONDITION <row-level replication condition>",
            "\t\t| TARGET <target db number or name>", "\t\t| SEPARATOR <separator character code>",
            "\t\t| KEEP_STATS <boolean value>", "\t\t| ORDER <number>", "\t\t| OPERATIONS <replicated operations list>",
            "\t\t| CRS <strategy number | DEFAULT>", "\t\t| FK [BEHAVIOR] {DEFAULT|ERROR|CONFLICT|IGNORE}"},
           {"\tAdd a replicated table to a schema and target database. The target",
            "\tmay be a table, a view or a stored procedure; without TO it has the",
            "\tname of the source table. Without SCHEMA or TARGET the current ones",
            "\tare used. An Oracle target table named without its owner is the",
            "\tlogged-on user's, as Oracle resolves the name. The new table becomes",
            "\tthe current one.",
            "\tThe TIME_FIELD may be nullable: a target row without a time is",
            "\ttaken as older than any change, and a change without a time is",
            "\tparked where the target row has one."},
           {{"Conditions:", "\tA CONDITION names the fields of the row with a colon, as in",
             "\t':ID > 100', and SHOW TABLE prints it so. The capture trigger tests",
             "\tit: it is checked and takes effect at CREATE OBJECTS."}})});

  // Describes two fallbacks that must not be mixed up: a missing DATABASE or SCHEMA is filled from
  // the current objects, while a missing USER of an Oracle target is filled from the registration
  // of the database, together with its PASSWORD and ROLE. MODIFY TARGET refers to this list.
  t.push_back(
      {"ADD TARGET", Command("ADD TARGET",
                             {"\tADD TARGET [<target DB parameters>]",
                              "\t<target DB parameters> ::= <target DB parameter> [<target DB parameters>]",
                              "\t<target DB parameter> ::= DATABASE <database name or number>",
                              "\t\t| [TO] [SCHEMA] <schema name or number>", "\t\t| USER <user name>",
                              "\t\t| PASSWORD <user password>", "\t\t| ROLE <user role>", "\t\t| COMMIT <commit count>",
                              "\t\t| CONDITION <row-level replication condition>", "\t\t| LOG <log levels | DEFAULT>",
                              "\t\t| LOG <log file name>", "\t\t| ORDER <number>"},
                             {"\tAdd a registered database as a target database of a schema.",
                              "\tWithout DATABASE the current database is used, without SCHEMA the",
                              "\tcurrent schema. Without USER an Oracle target logs on as the",
                              "\tdatabase's USER, with its PASSWORD and ROLE. The new target becomes",
                              "\tthe current one. A LOG file name is taken only together with",
                              "\tLOG <log levels>."},
                             {{"Conditions:", "\tA CONDITION names the fields of the row with a colon, as in",
                               "\t':ID > 100'. The capture trigger of every table of the target",
                               "\ttests it: it is checked and takes effect at CREATE OBJECTS."}})});

  // The counterpart of DROP: this command empties the configuration database and leaves it in
  // place, DROP removes the database itself. The sentence that the database stays is what tells
  // the two apart for a user.
  t.push_back({"CLEAR", Command("CLEAR", {"\tCLEAR"},
                                {"\tRemove the configuration structures (tables, generators and",
                                 "\tprocedures) from the open configuration database. The database",
                                 "\titself stays. With SILENTLY failing drop statements are ignored."})});

  // The name holds both words although CONFIGURATION may be left out of the command itself. HELP
  // CREATE alone does not come here; it finds no topic of that name and prints the group text with
  // both CREATE commands.
  t.push_back(
      {"CREATE CONFIGURATION", Command("CREATE CONFIGURATION",
                                       {"\tCREATE [CONFIGURATION] <cfg connection string> [TYPE <cfg type>]",
                                        "\t\t[USER <user name>] [PASSWORD <user password>]", "\t\t[ROLE <user role>]"},
                                       {"\tCreate a new configuration database with all its configuration",
                                        "\tstructures and open it. Whatever is not given is taken from the",
                                        "\tdefault connection (see SET AS DEFAULT)."})});

  // HELP CREATE OBJECTS also ends here, through kAliases. The text has to say plainly what
  // SILENTLY does in this command: pending changes are deleted and never replicated. In REMOVE
  // SCHEMA the same word only turns a failure into a warning.
  t.push_back(
      {"CREATE SYSTEM OBJECTS", Command("CREATE SYSTEM OBJECTS",
                                        {"\tCREATE [SYSTEM] OBJECTS [FOR] [[SCHEMA] <schema number or name>]",
                                         "\t\t[[TARGET] <target db number or name>]",
                                         "\t\t[[TABLE] <target table number or name>]", "\t\t[SILENTLY]"},
                                        {"\tCreate the log tables, generators and triggers that capture the",
                                         "\tchanges of the replicated tables in the source database of a schema,",
                                         "\tfor all its targets and tables or only for the given ones. Without",
                                         "\tSCHEMA the current schema is used. A TABLE without TARGET is the",
                                         "\ttable of that name in the one target of the schema that has it.",
                                         "\tChanges still pending in the log of the scope stop the command:",
                                         "\tlet the server replicate them first. SILENTLY deletes those pending",
                                         "\tchanges instead (they are never replicated) and goes on.",
                                         "\tFor an ODBC target the command then reads the target's columns and",
                                         "\tnames each field that is a column only in another letter case (the",
                                         "\tserver writes the column's own spelling), matches several such",
                                         "\tcolumns or none, a table the target lacks, and a target it cannot",
                                         "\treach; the server would stop the pair at such a table's first row."})});

  // The warning is a block of its own, so Command sets it off with an empty line below the
  // description.
  t.push_back({"DROP", Command("DROP", {"\tDROP"},
                               {"\tDrop the open configuration database. No configuration is open", "\tafterwards."},
                               {{"Beware:", "\tThe whole database is dropped, not only its configuration."}})});

  // The exit codes told here belong together with SET BAIL, which leaves with code 1 at the first
  // failed command; without it the session goes on and the code is settled at the end. The text
  // keeps apart a session at a terminal, which ends with 0 when its input ends, and a script or
  // pipe, which ends as EXIT does.
  t.push_back({"EXIT", Command("EXIT", {"\tEXIT"},
                               {"\tClose the open configuration and leave the editor. The exit code is",
                                "\t1 when any command has failed, else 0. The end of the input does the",
                                "\tsame when the commands do not come from a terminal (a script or a",
                                "\tpipe); a command whose continuation line never came has failed. A",
                                "\tsession at a terminal that ends with its input ends with 0."})});

  // The double braces are one list of blocks holding one block of one line. SHOW DATABASE and SHOW
  // TARGET say that passwords are not shown, so this note marks the exception: an extracted file
  // has them readable.
  t.push_back({"EXTRACT", Command("EXTRACT", {"\tEXTRACT [[INTO] <file name>]"},
                                  {"\tWrite the commands that recreate the open configuration into a",
                                   "\tfile, or to the screen when no file is given."},
                                  {{"Note: passwords are written in clear text."}})});

  // ALL is no topic name; HelpCommand deals with it after both look-ups have failed. HELP HELP
  // reaches this row like any other topic.
  t.push_back({"HELP", Command("HELP", {"\tHELP [<command>|ALL]"},
                               {"\tShow a description for the given command or a full documentation."})});

  // Unlike CREATE CONFIGURATION, which makes the database and its structures in one step, this
  // needs a configuration database that is already open.
  t.push_back({"INIT", Command("INIT", {"\tINIT"},
                               {"\tCreate the configuration structures in the open configuration", "\tdatabase."})});

  // Gives no parameter list, only the reference to ADD DATABASE, where the allowed set depends on
  // the database type. The last two lines name the three uses that keep a number fixed: source of
  // a schema, target of a schema, and STRUCTURE of a File database.
  t.push_back({"MODIFY DATABASE",
               Command("MODIFY DATABASE",
                       {"\tMODIFY DATABASE [<db number or name>] SET <db params>",
                        "\t<db params> ::= <param name> <param value> [<db params>]"},
                       {"\tChange the registration of a database. The parameters are those of",
                        "\tADD DATABASE for its type. Without a database the current one is", "\tmodified.",
                        "\tNUMBER is refused while a schema uses the database as its source or",
                        "\ttarget, or a File database uses it as its STRUCTURE."})});

  // Takes SCHEMA, TARGET and TABLE in two places with two meanings: before SET they find the
  // field, and the field parameters after SET are those of ADD DATA, which list the same words.
  // The closing sentence settles the second case, as a field cannot be moved to another table this
  // way.
  t.push_back({"MODIFY DATA",
               Command("MODIFY DATA",
                       {"\tMODIFY DATA [FIELD] <target field name or number>",
                        "\t\t[[OF] [SCHEMA] <schema number or name>]", "\t\t[[TARGET] <target db number or name>]",
                        "\t\t[[TABLE] <table number or target table name>]", "\t\tSET <field parameters>"},
                       {"\tChange a data field of a replicated table. The field parameters are",
                        "\tthose of ADD DATA. Without SCHEMA, TARGET or TABLE the current ones", "\tare used.",
                        "\tA field stays in its table: to move it, remove it and add it to the",
                        "\tother table."})});

  // No DEFAULT is offered for CRS, LOG or FK here, while ADD TABLE offers it for CRS and FK and
  // ADD SCHEMA for CRS and LOG: these are the settings that DEFAULT falls back on. MAIL is
  // optional before TO, HOST, FROM, NAME and PERIOD but is the word itself for ENABLED and
  // DISABLED.
  t.push_back(
      {"MODIFY GLOBAL", Command("MODIFY GLOBAL",
                                {"\tMODIFY GLOBAL SET <global parameters>",
                                 "\t\t<global parameters> ::= <global parameter> [<global parameters>]",
                                 "\t\t<global parameter> ::= CRS <strategy number>", "\t\t| LOG <log levels>",
                                 "\t\t| LOG <log file name>", "\t\t| SCHEDULER {ON|OFF}",
                                 "\t\t| MAIL {ENABLED|DISABLED}", "\t\t| [MAIL] TO <e-mail address>",
                                 "\t\t| [MAIL] HOST <SMTP server host name>", "\t\t| [MAIL] FROM <e-mail address>",
                                 "\t\t| [MAIL] NAME <visible name>", "\t\t| [MAIL] PERIOD <minimum time between mails>",
                                 "\t\t| BEEP <boolean value>", "\t\t| FK [BEHAVIOR] {ERROR|CONFLICT|IGNORE}"},
                                {"\tChange the global settings of the configuration: the default",
                                 "\tconflict resolution strategy and logging, the scheduler, the error",
                                 "\tmails and the foreign-key behaviour."})});

  // Differs from MODIFY DATA by the block on capture objects. A new FIELD or NUMBER is refused
  // because the trigger logs the key it was made with; TO names the field in the target, which the
  // trigger does not log, and so changes freely. The steps keep the order used in ADD KEY, with
  // the pending changes replicated before REMOVE OBJECTS deletes them.
  t.push_back({"MODIFY KEY",
               Command("MODIFY KEY",
                       {"\tMODIFY KEY [FIELD] <target field name or number>",
                        "\t\t[[OF] [SCHEMA] <schema number or name>]", "\t\t[[TARGET] <target db number or name>]",
                        "\t\t[[TABLE] <table number or target table name>]", "\t\tSET <field parameters>"},
                       {"\tChange a key field of a replicated table. The field parameters are",
                        "\tthose of ADD KEY. Without SCHEMA, TARGET or TABLE the current ones", "\tare used.",
                        "\tA field stays in its table: to move it, remove it and add it to the",
                        "\tother table."},
                       {{"Capture objects:", "\tWhile the capture objects of the table exist, a new FIELD or NUMBER",
                         "\tof a key field is refused, since its capture trigger logs the key it",
                         "\twas made with; TO changes freely. Let the server replicate the",
                         "\tpending changes, run REMOVE OBJECTS FOR SCHEMA <s> TARGET <t> TABLE",
                         "\t<n> (it deletes the changes still pending), change the field and run",
                         "\tCREATE OBJECTS FOR SCHEMA <s> TARGET <t> TABLE <n>."}})});

  // The item number cannot be left out, as there is no current schedule item to fall back on; SET
  // CURRENT knows databases, schemas, targets and tables.
  t.push_back({"MODIFY SCHEDULE",
               Command("MODIFY SCHEDULE", {"\tMODIFY SCHEDULE <schedule item number> SET <schedule params>"},
                       {"\tChange a schedule item. The schedule parameters are those of", "\tADD SCHEDULE."})});

  // The four parameters named in the block, FROM, OPERATIONS, CONDITION and SEPARATOR, are the
  // ones the capture trigger is made from. If the trigger comes to depend on another parameter, or
  // no longer on one of these, this list has to follow. The commands given are narrowed to one
  // table, so the other tables of the target keep their triggers.
  t.push_back(
      {"MODIFY TABLE",
       Command("MODIFY TABLE",
               {"\tMODIFY TABLE [<table number or target table name>]", "\t\t[[OF] [SCHEMA] <schema number or name>]",
                "\t\t[[TARGET] <target db number or name>]", "\t\tSET <table parameters>"},
               {"\tChange the properties of a replicated table. The table parameters",
                "\tare those of ADD TABLE but NUMBER, SCHEMA and TARGET, which are",
                "\trefused: remove the table and add it again instead. Without a table,",
                "\tSCHEMA or TARGET the current ones are used. DISABLED and ENABLED set",
                "\tthe table's batch synchronization switch, which the replication",
                "\tserver does not read: they do not pause the table's replication."},
               {{"Capture objects:", "\tWhile the capture objects of the table exist, a change of FROM,",
                 "\tOPERATIONS, CONDITION or SEPARATOR is refused, since its capture",
                 "\ttrigger is made from them. Let the server replicate the pending",
                 "\tchanges, run REMOVE OBJECTS FOR SCHEMA <s> TARGET <t> TABLE <n> (it",
                 "\tdeletes the changes still pending), change the table and run",
                 "\tCREATE OBJECTS FOR SCHEMA <s> TARGET <t> TABLE <n>."}})});

  // The braces in the syntax bind the schema and target to the second form only: a sequence is
  // given either by its number alone or by its target name, which SCHEMA and TARGET may narrow
  // down. REMOVE SEQUENCE has the same two forms.
  t.push_back(
      {"MODIFY SEQUENCE", Command("MODIFY SEQUENCE",
                                  {"\tMODIFY SEQUENCE <sequence number>",
                                   "\t    | {<target sequence name> [[OF] [SCHEMA] <schema number or name>]",
                                   "\t\t[[TARGET] <target db number or name>]}", "\t\tSET <sequence parameters>"},
                                  {"\tChange the properties of a replicated sequence. The sequence",
                                   "\tparameters are those of ADD SEQUENCE."})});

  // The commands in the block name the schema alone, as a change of SOURCE or SEPARATOR concerns
  // all its triggers; MODIFY TARGET narrows the same steps to a target and MODIFY TABLE to a
  // table. Each of these texts gives the scope that fits its change, so they should not be made
  // alike.
  t.push_back({"MODIFY SCHEMA",
               Command("MODIFY SCHEMA", {"\tMODIFY SCHEMA [<schema name or number>] SET <schema parameters>"},
                       {"\tChange the properties of a replication schema. The schema",
                        "\tparameters are those of ADD SCHEMA. Without a schema the current one", "\tis modified.",
                        "\tNUMBER is refused while the schema has targets or sequences."},
                       {{"Capture objects:", "\tWhile capture objects of the schema exist in its source database, a",
                         "\tchange of SOURCE or SEPARATOR is refused: the triggers are there and",
                         "\twrite the separator. Let the server replicate the pending changes,",
                         "\trun REMOVE OBJECTS FOR SCHEMA <s> (it deletes the changes still",
                         "\tpending), change the schema and run CREATE OBJECTS FOR SCHEMA <s>."}})});

  // The remedy covers the whole target, without a TABLE, because the condition of a target is
  // tested by every capture trigger it has. Changing the objects of a single table would leave the
  // others with the old condition.
  t.push_back(
      {"MODIFY TARGET",
       Command("MODIFY TARGET",
               {"\tMODIFY TARGET [DATABASE <db number or name>]", "\t\t[[OF] [SCHEMA] <schema number or name>]",
                "\t\tSET <target DB parameters>",
                "\ttarget DB parameters ::= <target DB parameter> [<target DB parameters>]"},
               {"\tChange the properties of a target database of a schema. The target",
                "\tparameters are those of ADD TARGET. Without DATABASE or SCHEMA the", "\tcurrent ones are used."},
               {{"Capture objects:", "\tWhile capture objects of the target exist, a change of its CONDITION",
                 "\tis refused, since every capture trigger of the target tests it. Let",
                 "\tthe server replicate the pending changes, run REMOVE OBJECTS FOR",
                 "\tSCHEMA <s> TARGET <t> (it deletes the changes still pending), change",
                 "\tthe target and run CREATE OBJECTS FOR SCHEMA <s> TARGET <t>."}})});

  // The last sentences tell two failures apart. A mistyped word is noticed before anything
  // happens, so the open configuration stays; a database that cannot be opened comes after the old
  // configuration was closed, so none is open. CREATE CONFIGURATION shares the rule that missing
  // values come from the default connection.
  t.push_back(
      {"OPEN", Command("OPEN",
                       {"\tOPEN <parameters>", "\t<parameters> ::= <parameter> [<parameters>]",
                        "\t<parameter> ::= <cfg connection string>", "\t\t| TYPE <cfg type>", "\t\t| USER <user name>",
                        "\t\t| PASSWORD <user password>", "\t\t| ROLE <user role>", "\t\t| SILENTLY"},
                       {"\tOpen a configuration database. Whatever is not given is taken from",
                        "\tthe default connection (see SET AS DEFAULT). Any open configuration",
                        "\tis closed first. SILENTLY suppresses the version warning. Without",
                        "\tTYPE and without a saved default the type is Interbase, and a",
                        "\twarning says so: give TYPE FIREBIRD for a Firebird configuration. A",
                        "\tmistyped word changes nothing; a database that cannot be opened",
                        "\tleaves no configuration open."})});

  t.push_back({"REMOVE DATABASE", Command("REMOVE DATABASE", {"\tREMOVE DATABASE [<db number or name>]"},
                                          {"\tRemove the registration of a database. Without a database the",
                                           "\tcurrent one is removed. A database that is not registered is an",
                                           "\terror."})});

  // FIELD is optional in the command but part of the topic name, so HELP REMOVE DATA gets here by
  // way of kAliases.
  t.push_back({"REMOVE DATA FIELD",
               Command("REMOVE DATA FIELD",
                       {"\tREMOVE DATA [FIELD] <field number or name>", "\t\t[[OF] [SCHEMA] <schema number or name>]",
                        "\t\t[[TARGET] <target db number or name>]", "\t\t[[TABLE] <target table number or name>]"},
                       {"\tRemove a data field from a replicated table. Without SCHEMA, TARGET",
                        "\tor TABLE the current ones are used."})});

  // Like MODIFY SCHEDULE this always needs the id, since no current item exists to stand in for
  // it.
  t.push_back({"REMOVE SCHEDULE",
               Command("REMOVE SCHEDULE", {"\tREMOVE SCHEDULE <schedule id>"},
                       {"\tRemove a schedule item. An id no item has is an error."})});

  // The full account of SILENTLY for removals: REMOVE TABLE and REMOVE TARGET only say "as for
  // REMOVE SCHEMA". A change of the last three lines therefore changes what those two promise. The
  // order matters to a user reading the error: the schema is already gone when the command fails,
  // and what is named as left are its capture objects.
  t.push_back({"REMOVE SCHEMA", Command("REMOVE SCHEMA", {"\tREMOVE SCHEMA [<schema number or name>] [SILENTLY]"},
                                        {"\tRemove a replication schema with its targets, tables and sequences.",
                                         "\tWithout a schema the current one is removed. Its capture objects",
                                         "\tare removed from the source database first; when they cannot be,",
                                         "\tthe command fails after removing the schema, naming what was left.",
                                         "\tWith SILENTLY that is a warning instead."})});

  // The number stands alone, while the name may be followed by schema and target, as in MODIFY
  // SEQUENCE; the linking word is FROM here and OF there.
  t.push_back({"REMOVE SEQUENCE", Command("REMOVE SEQUENCE",
                                          {"\tREMOVE SEQUENCE <sequence number>",
                                           "\t    | {<target sequence name> [[FROM] [SCHEMA] <schema number or name>]",
                                           "\t\t[[TARGET] <target db number or name>]}"},
                                          {"\tRemove a replicated sequence from a schema. A sequence that is not",
                                           "\tthere is an error."})});

  // HELP REMOVE OBJECTS is led here by kAliases. The meaning of a TABLE without TARGET is the one
  // given in CREATE SYSTEM OBJECTS, so that both commands reach the same scope with the same
  // words.
  t.push_back({"REMOVE SYSTEM OBJECTS",
               Command("REMOVE SYSTEM OBJECTS",
                       {"\tREMOVE [SYSTEM] OBJECTS [FOR] [[SCHEMA] <schema number or name>]",
                        "\t\t[[TARGET] <target db number or name>]", "\t\t[[TABLE] <target table number or name>]"},
                       {"\tRemove the log tables, generators and triggers of a schema from its",
                        "\tsource database, for all its targets and tables or only for the",
                        "\tgiven ones. Without SCHEMA the current schema is used. A TABLE",
                        "\twithout TARGET is the table of that name in the one target of the",
                        "\tschema that has it."})});

  // SILENTLY is explained by reference only, so the text of REMOVE SCHEMA has to stay true for a
  // single table as well.
  t.push_back({"REMOVE TABLE", Command("REMOVE TABLE",
                                       {"\tREMOVE TABLE [<target table name or number>]",
                                        "\t\t[[FROM] [SCHEMA] <schema number or name>]",
                                        "\t\t[[TARGET] <target db number or name>] [SILENTLY]"},
                                       {"\tRemove a replicated table with its fields from a schema. Without a",
                                        "\ttable, SCHEMA or TARGET the current ones are used. SILENTLY: as for",
                                        "\tREMOVE SCHEMA."})});

  // Removing a target takes its tables and sequences with it. SILENTLY again rests on the wording
  // in REMOVE SCHEMA.
  t.push_back({"REMOVE TARGET", Command("REMOVE TARGET",
                                        {"\tREMOVE TARGET [[DATABASE] <db name or number>]",
                                         "\t\t[[FROM] [SCHEMA] <schema number or name>] [SILENTLY]"},
                                        {"\tRemove a target database from a schema, with its replicated tables",
                                         "\tand sequences. Without DATABASE or SCHEMA the current ones are used.",
                                         "\tSILENTLY: as for REMOVE SCHEMA."})});

  // OPEN and CREATE CONFIGURATION point to this topic by name, so a new name would have to be
  // carried into their texts and into the second column of kAliases, through which HELP SET
  // DEFAULT arrives.
  t.push_back({"SET AS DEFAULT", Command("SET AS DEFAULT", {"\tSET [AS] DEFAULT"},
                                         {"\tSave the connection of the open configuration as the default",
                                          "\tone, used by OPEN, CREATE and the replication server for whatever",
                                          "\tthey are not given."})});

  // Belongs with the exit codes in EXIT: with this switched on, the first failed command ends the
  // session with 1 instead of only being remembered until the end.
  t.push_back(
      {"SET BAIL", Command("SET BAIL", {"\tSET BAIL <boolean value>"},
                           {"\tTurn on or off the immediate exit with code 1 on the first failed", "\tcommand."})});

  // Uses Join and so brings its topic, headings and empty lines itself, in the same layout that
  // Command produces. The note warns of a number that is taken unchecked: the mistake then shows
  // only in a later command that uses the current object.
  t.push_back({"SET CURRENT", Join({"SET CURRENT", "", "Syntax:", "\tSET CURRENT <object> [TO] <object number or name>",
                                    "\t<object> ::= DATABASE | SCHEMA | TARGET | TABLE", "",
                                    "Description:", "\tSet selected object to be a current one. Read description of",
                                    "\tother commands for information about usage of current objects.", "",
                                    "Note:", "\tIf object number is provided, no existence check is performed.",
                                    "\tAlso it is not checked whether selected target database or table",
                                    "\tbelongs to current schema."})});

  t.push_back({"SET ECHO", Command("SET ECHO", {"\tSET ECHO <boolean value>"},
                                   {"\tTurn on or off the display of every command line read."})});

  // The switch covers two things, the prompt and the messages about the current objects; SET ECHO
  // is separate and concerns the command lines read.
  t.push_back({"SET PROMPT",
               Command("SET PROMPT", {"\tSET PROMPT <boolean value>"},
                       {"\tTurn on or off the command prompt and the messages about the", "\tcurrent objects."})});

  // The four numbers shown are those of the four objects that SET CURRENT can set; a further kind
  // of current object belongs in both texts.
  t.push_back({"SHOW CURRENT",
               Command("SHOW CURRENT", {"\tSHOW CURRENT"},
                       {"\tShow the numbers of the current database, schema, target", "\tdatabase and table."})});

  // The remark on passwords sets this apart from EXTRACT, which writes them.
  t.push_back({"SHOW DATABASE", Command("SHOW DATABASE", {"\tSHOW DATABASE [<db number or name>]"},
                                        {"\tShow the registration of a database. Without a database the",
                                         "\tcurrent one is shown. Passwords are not shown."})});

  // A topic of its own beside SHOW DATABASE. The lookup compares whole names, so the shorter name
  // never catches the longer one, and each plural form needs its own row.
  t.push_back(
      {"SHOW DATABASES", Command("SHOW DATABASES", {"\tSHOW DATABASES"}, {"\tList the registered databases."})});

  // One command lists both kinds of fields, those of ADD KEY and those of ADD DATA, so there is no
  // separate topic for either.
  t.push_back({"SHOW FIELDS",
               Command("SHOW FIELDS",
                       {"\tSHOW FIELDS [[OF] [SCHEMA] <schema number or name>]",
                        "\t\t[[TARGET] <target db number or name>]", "\t\t[[TABLE] <target table/SP number or name>]"},
                       {"\tList the key and data fields of a replicated table. Without SCHEMA,",
                        "\tTARGET or TABLE the current ones are used."})});

  t.push_back(
      {"SHOW GLOBAL", Command("SHOW GLOBAL", {"\tSHOW GLOBAL"}, {"\tShow the global settings of the configuration."})});

  t.push_back({"SHOW SCHEDULE",
               Command("SHOW SCHEDULE", {"\tSHOW SCHEDULE"}, {"\tList the items of the replication schedule."})});

  t.push_back({"SHOW SCHEMA", Command("SHOW SCHEMA", {"\tSHOW SCHEMA [<schema number or name>]"},
                                      {"\tShow the properties of a replication schema. Without a schema the",
                                       "\tcurrent one is shown."})});

  t.push_back({"SHOW SCHEMAS", Command("SHOW SCHEMAS", {"\tSHOW SCHEMAS"}, {"\tList the replication schemas."})});

  t.push_back({"SHOW SEQUENCES", Command("SHOW SEQUENCES",
                                         {"\tSHOW SEQUENCES [[FOR] [SCHEMA] <schema number or name>]",
                                          "\t\t[[TARGET] <target db number or name>]"},
                                         {"\tList the replicated sequences of a schema and target database.",
                                          "\tWithout SCHEMA or TARGET the current ones are used."},
                                         {}, "Stntax:")});

  // ADD TABLE says that this command prints a condition with the colons in front of the field
  // names, so that text depends on what is shown here.
  t.push_back({"SHOW TABLE",
               Command("SHOW TABLE",
                       {"\tSHOW TABLE [<target table name or number>]", "\t\t[[OF] [SCHEMA] <schema number or name>]",
                        "\t\t[[TARGET] <target db number or name>]"},
                       {"\tShow the properties of a replicated table. Without a table, SCHEMA",
                        "\tor TARGET the current ones are used."})});

  t.push_back({"SHOW TABLES", Command("SHOW TABLES",
                                      {"\tSHOW TABLES [[FOR] [SCHEMA] <schema number or name>]",
                                       "\t\t[[TARGET] <target db number or name>]"},
                                      {"\tList the replicated tables of a schema and target database.",
                                       "\tWithout SCHEMA or TARGET the current ones are used."},
                                      {}, "Stntax:")});

  // Follows SHOW DATABASE in keeping passwords back; a target can have a USER and PASSWORD of its
  // own besides those of the registered database.
  t.push_back({"SHOW TARGET", Command("SHOW TARGET",
                                      {"\tSHOW TARGET [[DATABASE] <db number or name>]",
                                       "\t\t[[OF] [SCHEMA] <schema number or name>]"},
                                      {"\tShow the properties of a target database of a schema. Without",
                                       "\tDATABASE or SCHEMA the current ones are used. Passwords are not shown."})});

  t.push_back({"SHOW TARGETS",
               Command("SHOW TARGETS", {"\tSHOW TARGETS [[FOR [SCHEMA]] <schema number or name>]"},
                       {"\tList the target databases of a schema. Without a schema the", "\tcurrent one is used."})});

  // HELP SIGNAL comes here through kAliases, as SERVER may be left out of the command. The last
  // line matters for scripts: a signal is not kept for a server that starts later.
  t.push_back({"SIGNAL SERVER", Command("SIGNAL SERVER", {"\tSIGNAL [SERVER] [TO] {REPLICATE|RELOAD|EXIT}"},
                                        {"\tSend a signal to the replication server through the open",
                                         "\tconfiguration: REPLICATE starts a replication now, RELOAD makes it",
                                         "\treload the configuration, EXIT stops it.",
                                         "\tOnly a running server receives it: one posted while it is down is lost."})});

  // Completes the three commands for the structures in an open configuration database: INIT
  // creates them, CLEAR removes them and this one brings existing ones up to date.
  t.push_back({"UPGRADE", Command("UPGRADE", {"\tUPGRADE"},
                                  {"\tUpgrade the configuration structures of the open configuration",
                                   "\tdatabase to the current version."})});
  return t;
}

// Makes the answers for a first word given alone, such as HELP SHOW, by cutting the matching run
// out of the general text. There are six rows, and kHelpGroupCount has to agree with that.
// Commands of one form, such as OPEN or DROP, have no row, since their word alone is already a
// topic.
std::vector<HelpRow> BuildGroups() {
  std::string modify =
      GeneralLines(40, 47) + "\n\t    TABLE    - modify a replicated table properties\n" + GeneralLines(49, 49);
  return {
      {"ADD", GeneralLines(22, 30)},    {"CREATE", GeneralLines(32, 34)}, {"MODIFY", modify},
      {"REMOVE", GeneralLines(51, 59)}, {"SET", GeneralLines(60, 66)},    {"SHOW", GeneralLines(67, 80)},
  };
}

// Longest topic: the 200-byte topic buffer with its terminator.
constexpr size_t kMaxTopic = 199;

}  // namespace

// Begins with a line break so that HELP ALL has an empty line between the end of one topic and the
// cutting line.
const char HelpSeparator[] = "\n-8<-------------------------------------------------------------------------";
// The sizeof of the array counts the terminator, hence the 1 taken off. The 77 are the line break
// and 76 visible characters: "-8<" and 73 dashes.
static_assert(sizeof HelpSeparator - 1 == 77);

// Builds the table at the first call and gives the same rows from then on. The static vector is
// const and never grows, so the pointer and the texts behind it stay valid while the program runs.
// The length is not handed over: a caller has to stop at kHelpTopicCount.
const HelpRow* HelpTopics() {
  static const std::vector<HelpRow> topics = BuildTopics();
  return topics.data();
}

// Works as HelpTopics does, with kHelpGroupCount as the bound. The groups are built apart from the
// topics, so they cost nothing until a name is not found among the topics.
const HelpRow* HelpGroups() {
  static const std::vector<HelpRow> groups = BuildGroups();
  return groups.data();
}

namespace {

// The other forms a command takes answer with its topic.
const char* const kAliases[][2] = {{"CREATE OBJECTS", "CREATE SYSTEM OBJECTS"},
                                   {"REMOVE OBJECTS", "REMOVE SYSTEM OBJECTS"},
                                   {"REMOVE DATA", "REMOVE DATA FIELD"},
                                   {"SET DEFAULT", "SET AS DEFAULT"},
                                   {"SIGNAL", "SIGNAL SERVER"}};

}  // namespace

// Reads the rest of the command as a topic name and prints the first match, trying topics, then
// groups, then ALL. Comparisons are exact, so the words must come from NextKeyword in the letter
// case of the tables. HELP ADD TABLE prints the topic, HELP ADD the group, HELP alone the general
// text. Nothing is printed before the name is complete, so a name that is too long or unknown
// raises an error without partial output.
void HelpCommand() {
  std::string topic;
  // An empty word marks the end of the command. The words are joined by one blank each, whatever
  // stood between them in the input, and so match the names in the tables.
  for (std::string word = NextKeyword(); !word.empty(); word = NextKeyword()) {
    // The length the name would have with this word, with one for the blank unless it is the first
    // word: "ADD" and then "TABLE" give 3 + 1 + 5 = 9. It is worked out before the word is added,
    // so the name never grows beyond the limit; 199 characters pass and 200 raise the error.
    size_t length = topic.size() + (topic.empty() ? 0 : 1) + word.size();
    if (length > kMaxTopic) throw repl::ReplException("", "Too long topic name");
    if (!topic.empty()) topic += ' ';
    topic += word;
  }
  // The loop goes on after a replacement, but none of the full names is itself a short form, so a
  // name is replaced at most once. A new pair whose second name is another pair's first would be
  // replaced twice or once depending on their order.
  for (const auto& alias : kAliases) {
    if (topic == alias[0]) topic = alias[1];
  }
  // Topics come before groups, so a name present in both would print the topic. The empty name of
  // a plain HELP is found here too, in the first row.
  const HelpRow* topics = HelpTopics();
  for (size_t i = 0; i < kHelpTopicCount; ++i) {
    if (topics[i].topic == topic) {
      // The text is passed as an argument, not as the format, so a percent sign in a help text is
      // printed as it stands. The line break after it is the one that the builders leave out.
      printf("%s\n", topics[i].text.c_str());
      return;
    }
  }
  // Reached when no topic has the name, as with HELP MODIFY, which is only the first word of
  // several topics.
  const HelpRow* groups = HelpGroups();
  for (size_t i = 0; i < kHelpGroupCount; ++i) {
    if (groups[i].topic == topic) {
      printf("%s\n", groups[i].text.c_str());
      return;
    }
  }
  // Tested last, as no topic or group is called ALL. The groups are not printed, since the general
  // text that comes first already lists their commands.
  if (topic == "ALL") {
    for (size_t i = 0; i < kHelpTopicCount; ++i) {
      // Printed before each topic but the first, so the output neither begins nor ends with a
      // cutting line.
      if (i > 0) printf("%s\n", HelpSeparator);
      printf("%s\n", topics[i].text.c_str());
    }
    return;
  }
  // Reached by a name that is in neither table and is not ALL, for example HELP ADD followed by a
  // word that names no object. The message quotes the name as it was put together from the words.
  repl::RaiseError("HELP", "No help for topic \"%s\"", topic.c_str());
}

}  // namespace editor
