/*
 * Turns the words of a database registration command into object fields, and those fields into a
 * printed listing, a command that can be read again, or the text of extra parameters kept in the
 * store. Each class in the hierarchy handles its own keywords and passes the rest to its parent,
 * and the listing and extraction call the parent first so the common part leads. The second half
 * builds trigger text: row conditions and key columns are rewritten into OLD. and NEW. forms.
 * Those conditions gather in one shared list, which has to be collected for a schema before its
 * triggers use it.
 */
#include "editor/databases.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "editor/configuration.h"
#include "editor/creators.h"
#include "editor/extract.h"
#include "editor/reader.h"
#include "editor/record_words.h"
#include "editor/records.h"
#include "editor/state.h"

namespace editor {

namespace {

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The ranges are spelled out instead of using isalpha, so the locale has no say and an accented
// letter or other byte above 127 makes a name need quotes.
bool IsPlainStart(char c, bool either_case) {
  return (c >= 'A' && c <= 'Z') || (either_case && c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

// Whether the name is an identifier the SQL text can carry without quotes: letters (upper-case only unless
// either_case), digits (not first), '_' and '$'.
bool IsPlainName(const char* name, bool either_case) {
  // An empty name is not plain: below dialect 3 it is refused, and from dialect 3 on it comes out
  // as a pair of quotes with nothing between.
  if (!*name) return false;
  if (!IsPlainStart(name[0], either_case)) return false;
  for (const char* c = name + 1; *c; ++c) {
    // Digits are accepted from the second character on: A1 is plain, 1A is not.
    if (!IsPlainStart(*c, either_case) && !(*c >= '0' && *c <= '9')) return false;
  }
  return true;
}

// A quote inside the name is doubled so that it does not end the identifier early: a"b becomes
// "a""b".
std::string Quoted(const char* name) {
  std::string text = "\"";
  for (const char* c = name; *c; ++c) {
    text += *c;
    if (*c == '"') text += '"';
  }
  text += '"';
  return text;
}

// Declared ahead because both QuoteName methods call it; the definition further down sits in the
// same unnamed namespace.
bool IsKeywordOfOpenStore(const char* word, int32_t kind);

// Below dialect 3 there are no quoted identifiers: a name that needs them cannot be written at all.
void RequireUnquotedName(const char* name, int32_t dialect) {
  // Either case passes here, since the name goes into the SQL without quotes and its case needs no
  // protection.
  if (!IsPlainName(name, true)) {
    repl::RaiseError(kNoTag, "Name \"%s\" needs quotes, which SQL dialect %d does not have", name, dialect);
  }
}

// Counts the bare name in bytes, without the surrounding quotes or any doubled ones. Both
// QuoteName methods call it before looking at the dialect, so the limit also holds for names that
// end up unquoted.
void CheckQuotedLength(const char* name) {
  if (std::strlen(name) > kMaxQuotedName) {
    repl::RaiseError(kNoTag, "Name \"%s\" is too long: at most %zu characters", name, kMaxQuotedName);
  }
}

}  // namespace

// Upper bound for the KEY_SIZE parameter. Kind 1 has its own limit; all other values of kind,
// known or not, share the second.
int32_t MaxKeySize(int32_t kind) {
  // Oracle: a VARCHAR2 holds at most 4,000 bytes. Firebird and InterBase: both key columns of a log row must fit
  // the engine's 64 KB record with the log's other columns (the manual log's message among them); 32,618 is the
  // widest that does.
  return kind == 1 ? 4000 : 32618;
}

// The range check comes before the table lookup, so a bad type number read from elsewhere yields
// "unknown" instead of an index outside DbmsTypeNames.
const char* DatabaseKindName(int32_t kind) {
  return kind >= 0 && kind < kDatabaseTypes ? DbmsTypeNames[kind] : "unknown";
}

// ---- TDatabase ----

TDatabase::~TDatabase() = default;

// The answer for a kind of database that does not override this: no capture objects, whatever the
// arguments.
bool TDatabase::HasCaptureObjects(int32_t, int32_t, int32_t) { return false; }

// Last stop of the keyword chain: a word that no derived class took and that is not listed here is
// reported as unrecognized. The comparison is case-sensitive, so keywords must arrive in upper
// case.
void TDatabase::ParseParameter(const char* keyword) {
  if (std::strcmp(keyword, "NUMBER") == 0) {
    Number = get_integer();
  } else if (std::strcmp(keyword, "PRIORITY") == 0) {
    // Held in a local so that the range is checked before Priority changes; both 0 and 10 are
    // accepted.
    int32_t priority = get_integer();
    if (priority < 0 || priority > 10) Fail("Priority value must be between 0 and 10");
    Priority = priority;
  } else if (std::strcmp(keyword, "NAME") == 0) {
    std::string name = NextToken();
    if (name.empty()) Fail("Database name cannot be empty");
    CheckLength(name, kMaxDatabaseName, "Database name is too long");
    Name = name;
  } else if (std::strcmp(keyword, "COMMENT") == 0) {
    Comment = NextValue(kMaxDatabaseComment, "Database comment is too long");
  } else {
    repl::RaiseError(kNoTag, "Unrecognized database parameter %s", keyword);
  }
}

// Extra parameters mean nothing at this level: keys are ignored without a message and
// WriteMoreParams adds none. A class that overrides one of the pair needs the other, or its values
// are lost between saving and loading.
void TDatabase::ApplyMoreParam(const char*, const char*) {}

void TDatabase::WriteMoreParams(TConfiguration&) {}

void TDatabase::PrintParameters() {
  std::printf("type\t\t\t%s\n", DatabaseKindName(Type));
  std::printf("number\t\t\t%d\n", Number);
  std::printf("name\t\t\t%s\n", Name.c_str());
  std::printf("comment\t\t\t%s\n", Comment.c_str());
  std::printf("priority\t\t%d\n", Priority);
}

// Writes the command that would register this database again, for example ADD DATABASE OF TYPE,
// the kind, NUMBER 2 NAME SALES. Derived classes call this before adding their own words, because
// the parameters must follow this opening.
void TDatabase::ExtractParameters() {
  ExtractToken("ADD");
  ExtractToken("DATABASE");
  ExtractToken("OF");
  ExtractToken("TYPE");
  ExtractToken(DatabaseKindName(Type));
  ExtractToken("NUMBER");
  ExtractInteger(Number);
  ExtractToken("NAME");
  ExtractToken(Name);
  if (!Comment.empty()) {
    ExtractToken("COMMENT");
    ExtractToken(Comment);
  }
  // Leaving out 10 gives the same database back only while a new object starts with priority 10;
  // change the two together. The other omitted values in the ExtractParameters methods follow the
  // same rule.
  if (Priority != 10) {
    ExtractToken("PRIORITY");
    ExtractInteger(Priority);
  }
}

// ParseParameter must consume the whole value of its keyword, because whatever token follows is
// taken as the next keyword. An empty keyword ends the list.
void TDatabase::ParseParameterList() {
  for (;;) {
    std::string keyword = NextKeyword();
    if (keyword.empty()) return;
    ParseParameter(keyword.c_str());
  }
}

// ---- TSQLDatabase ----

void TSQLDatabase::ParseParameter(const char* keyword) {
  if (std::strcmp(keyword, "CHARSET") == 0) {
    Charset = NextValue(kMaxCharset, "Character set name is too long");
  } else if (std::strcmp(keyword, "KEEP_CONNECTION") == 0) {
    KeepConnection = get_boolean();
  } else if (std::strcmp(keyword, "KEY_SIZE") == 0) {
    int32_t size = get_integer();
    // The key size is the width of the log tables' two key columns: nothing fits in a column of no width, and a
    // width the engine cannot make would only fail later, in CREATE OBJECTS, with the engine's own words.
    const int32_t largest = MaxKeySize(Type);
    if (size <= 0 || size > largest) {
      repl::RaiseError(kNoTag, "Key size must be between 1 and %d for %s, not %d", largest,
                       DatabaseKindName(Type), size);
    }
    KeySize = size;
  } else if (std::strcmp(keyword, "PASSWORD") == 0) {
    AdminPassword = NextValue(kMaxAdminPassword, "Password is too long");
  } else if (std::strcmp(keyword, "RAS_NAME") == 0) {
    RasName = NextValue(kMaxDialName, "RAS connection name is too long");
  } else if (std::strcmp(keyword, "RAS_PASSWORD") == 0) {
    DialPassword = NextValue(kMaxDialName, "RAS connection password is too long");
  } else if (std::strcmp(keyword, "RAS_USER") == 0) {
    DialUser = NextValue(kMaxDialName, "RAS connection user name is too long");
  } else if (std::strcmp(keyword, "SERVER") == 0) {
    ConnectionString = NextValue(kMaxConnectionString, "Connection string is too long");
  } else if (std::strcmp(keyword, "TIME_FIELD") == 0) {
    TimeField = NextValue(kMaxTimeField, "Timestamp field name is too long");
  } else if (std::strcmp(keyword, "USER") == 0) {
    AdminUser = NextValue(kMaxUserName, "User name is too long");
  } else {
    TDatabase::ParseParameter(keyword);
  }
}

// Reads back what WriteMoreParams stored, so the key text has to match there letter for letter.
// Other keys are passed over silently.
void TSQLDatabase::ApplyMoreParam(const char* key, const char* value) {
  if (std::strcmp(key, "Key size") != 0) return;
  // A size of no width (or no number at all) would make log tables that hold no key: keep the size there is.
  char* end = nullptr;
  // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would
  // otherwise condemn a good number.
  errno = 0;
  long size = std::strtol(value, &end, 10);
  // Refuses an empty value, trailing characters as in "128x", zero and negatives. 99999999999 is
  // caught by ERANGE where long has 32 bits and by the INT32_MAX test where it has 64.
  if (end == value || *end != '\0' || errno == ERANGE || size <= 0 || size > INT32_MAX) {
    std::printf("Bad key size \"%s\" in database parameters. Ignored.\n", value);
    return;
  }
  KeySize = static_cast<int32_t>(size);
}

// The longest text is 9 characters of key plus 11 for the smallest int32_t and the terminator, 21
// bytes in all, so 32 suffice. No line end is written: an override that adds another parameter
// after this one must supply it.
void TSQLDatabase::WriteMoreParams(TConfiguration& store) {
  char text[32];
  std::snprintf(text, sizeof text, "Key size=%d", KeySize);
  store.AppendText(text);
}

// Neither AdminPassword nor DialPassword appears in the listing; keep it so when adding fields.
void TSQLDatabase::PrintParameters() {
  TDatabase::PrintParameters();
  std::printf("connection string\t%s\n", ConnectionString.c_str());
  std::printf("admin user name\t\t%s\n", AdminUser.c_str());
  std::printf("character set\t\t%s\n", Charset.c_str());
  std::printf("keep connection\t\t%s\n", YesNo(KeepConnection));
  std::printf("timestamp field\t\t%s\n", TimeField.c_str());
  std::printf("key size\t\t%d\n", KeySize);
  std::printf("RAS connection name\t%s\n", RasName.c_str());
  std::printf("RAS user name\t\t%s\n", DialUser.c_str());
}

void TSQLDatabase::ExtractParameters() {
  TDatabase::ExtractParameters();
  // An empty value drops its keyword too. A keyword standing alone would make the parser take the
  // next keyword as its value.
  auto word = [](const char* keyword, const std::string& value) {
    if (value.empty()) return;
    ExtractToken(keyword);
    ExtractToken(value);
  };
  word("SERVER", ConnectionString);
  word("USER", AdminUser);
  word("PASSWORD", AdminPassword);
  if (KeepConnection) {
    ExtractToken("KEEP_CONNECTION");
    ExtractToken("true");
  }
  word("TIME_FIELD", TimeField);
  // 128 is the size taken for granted when KEY_SIZE is absent, so it must stay equal to the
  // initial value of KeySize.
  if (KeySize != 128) {
    ExtractToken("KEY_SIZE");
    ExtractInteger(KeySize);
  }
  word("RAS_NAME", RasName);
  word("RAS_USER", DialUser);
  word("RAS_PASSWORD", DialPassword);
}

std::string TSQLDatabase::QuoteName(const char* name) const {
  CheckQuotedLength(name);
  // A name that passes the check is returned exactly as given, even if it is a keyword, since
  // quotes are not available here.
  if (Dialect <= 2) {
    RequireUnquotedName(name, Dialect);
    return name;
  }
  std::string upper = name;
  // Upper-cased only for the keyword lookup. With dialect 3, order is looked up as ORDER and, if
  // that is a keyword, returned as "order" in its own case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The case of a quoted name is kept: upper-casing "my col" would name another column.
  if (!IsPlainName(name, true) || IsKeywordOfOpenStore(upper.c_str(), Type)) return Quoted(name);
  return name;
}

// ---- TFIBDatabase ----

void TFIBDatabase::ParseParameter(const char* keyword) {
  if (std::strcmp(keyword, "ROLE") == 0) {
    Role = NextValue(kMaxRoleName, "Role name is too long");
  } else {
    TSQLDatabase::ParseParameter(keyword);
  }
}

void TFIBDatabase::ApplyMoreParam(const char* key, const char* value) {
  // A stored Use2PC setting is accepted and has no effect.
  if (std::strcmp(key, "Use2PC") == 0) return;
  TSQLDatabase::ApplyMoreParam(key, value);
}

void TFIBDatabase::PrintParameters() {
  TSQLDatabase::PrintParameters();
  std::printf("admin role\t\t%s\n", Role.c_str());
}

void TFIBDatabase::ExtractParameters() {
  TSQLDatabase::ExtractParameters();
  if (!Role.empty()) {
    ExtractToken("ROLE");
    ExtractToken(Role);
  }
  // CHARSET is parsed by TSQLDatabase but written here, where NONE in any case counts as the value
  // that need not be mentioned.
  if (!EqualsNoCase(Charset, "NONE")) {
    ExtractToken("CHARSET");
    ExtractToken(Charset);
  }
}

// Fills the three outputs only after both length checks have passed, so a condition that is too
// long leaves the caller's strings untouched.
void TFIBDatabase::MakeTriggerCondition(const char* condition, std::string& old_form, std::string& new_form,
                                        std::string& combined) {
  TriggerConditionForms forms = RewriteTriggerCondition(condition, "OLD.", "NEW.");
  // OldForm needs no check of its own: "OLD." and "NEW." are equally long, so both forms have the
  // same size.
  if (forms.NewForm.size() > kMaxConditionForm) {
    repl::RaiseError(kNoTag, "Row condition \"%s\" is too long for the capture trigger (%zu characters, at most %zu)",
                     condition, forms.NewForm.size(), kMaxConditionForm);
  }
  // With a column marker present, the combined form is both forms plus 8 characters of brackets
  // and OR: two forms of 100 characters give 208.
  if (forms.Combined.size() > kMaxCombinedCondition) {
    repl::RaiseError(kNoTag, "Row condition \"%s\" is too long for the capture trigger (%zu characters, at most %zu)",
                     condition, forms.Combined.size(), kMaxCombinedCondition);
  }
  old_form = std::move(forms.OldForm);
  new_form = std::move(forms.NewForm);
  combined = std::move(forms.Combined);
}

// Adds one column to both key expressions. With ';' as Separator, ID followed by CODE gives
// NEW.ID||';'||NEW.CODE and the same with OLD. Key parts stand in the order of the calls, since
// the number is not used. Nothing here empties the expressions, so they must be empty before the
// first column of a table.
void TFIBDatabase::AppendKeyExpression(int32_t, const char* column, const char* /*target*/) {
  std::string name = QuoteName(column);
  std::string separator;
  if (!NewKeyExpression.empty() || !OldKeyExpression.empty()) {
    separator = "||'";
    separator += Separator;
    // A quote as Separator is doubled, giving ||''''|| in the trigger, a literal that holds one
    // quote.
    if (Separator == '\'') separator += '\'';  // inside the trigger's string literal
    separator += "'||";
  }
  std::string new_key = NewKeyExpression.empty() ? "" : NewKeyExpression + separator;
  std::string old_key = OldKeyExpression.empty() ? "" : OldKeyExpression + separator;
  new_key += "NEW." + name;
  old_key += "OLD." + name;
  // Both new texts are built aside and measured first, so a failure leaves the two members as they
  // were and still matching each other.
  if (new_key.size() > kMaxKeyExpression || old_key.size() > kMaxKeyExpression) {
    repl::RaiseError(kNoTag, "Key expression is too long for the capture trigger (at most %zu characters)",
                     kMaxKeyExpression);
  }
  NewKeyExpression = std::move(new_key);
  OldKeyExpression = std::move(old_key);
}

std::string TFIBDatabase::QuoteName(const char* name) const {
  CheckQuotedLength(name);
  // Dialect 0, the automatic setting of TIBDatabase, also falls under this branch: until a real
  // dialect is stored, names that need quotes are refused.
  if (Dialect < 3) {
    RequireUnquotedName(name, Dialect);
    return name;
  }
  // Unlike TSQLDatabase, a lower-case letter is enough to require quotes: these engines fold
  // unquoted names to upper case, so a column created as "Name" would be looked up as NAME. The
  // keyword lookup therefore needs no upper-casing; a name that reaches it has no lower-case
  // letters.
  if (!IsPlainName(name, false) || IsKeywordOfOpenStore(name, Type)) return Quoted(name);
  return name;
}

// ---- TFBDatabase, TIBDatabase ----

void TIBDatabase::ParseParameter(const char* keyword) {
  if (std::strcmp(keyword, "DIALECT") != 0) {
    TFIBDatabase::ParseParameter(keyword);
    return;
  }
  std::string value = NextToken();
  if (EqualsNoCase(value, "AUTO")) {
    // 0 stands for automatic detection; PrintParameters shows it as such and ExtractParameters
    // leaves the keyword out.
    Dialect = 0;
  } else if (IsIntegerWord(value.c_str())) {
    Dialect = IntegerWord(value.c_str());
  } else {
    repl::RaiseError(kNoTag, "Invalid dialect value \"%s\"", value.c_str());
  }
}

void TIBDatabase::PrintParameters() {
  TFIBDatabase::PrintParameters();
  if (Dialect == 0) {
    std::printf("connection dialect\tauto detected\n");
  } else {
    std::printf("connection dialect\t%d\n", Dialect);
  }
}

void TIBDatabase::ExtractParameters() {
  TFIBDatabase::ExtractParameters();
  if (Dialect != 0) {
    ExtractToken("DIALECT");
    ExtractInteger(Dialect);
  }
}

// ---- TFileDatabase ----

void TFileDatabase::ParseParameter(const char* keyword) {
  if (std::strcmp(keyword, "STRUCTURE") == 0) {
    std::string ref = NextToken();
    // For a file database, Dialect holds the number of the database whose structure is used, with
    // -1 for none. An integer is taken as that number directly, so a database whose name is itself
    // an integer cannot be referred to by name here.
    Dialect = IsIntegerWord(ref.c_str()) ? IntegerWord(ref.c_str()) : Store().GetDatabaseNumberByName(ref.c_str());
  } else if (std::strcmp(keyword, "INBOUND") == 0) {
    InboundFolder = NextValue(kMaxFolder, "Inbound directory name is too long");
  } else if (std::strcmp(keyword, "OUTBOUND") == 0) {
    OutboundFolder = NextValue(kMaxFolder, "Outbound directory name is too long");
  } else if (std::strcmp(keyword, "AFTER") == 0) {
    std::string word = NextKeyword();
    // APPLY is optional: AFTER APPLY RENAME and AFTER RENAME do the same. REGISTRATION after AUTO
    // is treated likewise.
    if (word == "APPLY") word = NextKeyword();
    if (word == "DELETE") {
      AfterApply = 0;
    } else if (word == "RENAME") {
      AfterApply = 1;
    } else {
      Fail("After apply action must be either \"DELETE\" or \"RENAME\"");
    }
  } else if (std::strcmp(keyword, "AUTO") == 0) {
    std::string word = NextKeyword();
    if (word == "REGISTRATION") word = NextKeyword();
    if (word == "ENABLED") {
      AutoRegistration = true;
    } else if (word == "DISABLED") {
      AutoRegistration = false;
    } else {
      Fail("Auto-registration option must be either \"ENABLED\" or \"DISABLED\"");
    }
  } else {
    TDatabase::ParseParameter(keyword);
  }
}

void TFileDatabase::ApplyMoreParam(const char* key, const char* value) {
  auto folder = [&](std::string& field, const char* what) {
    // A folder this long was not written by the editor; cutting it would name another folder.
    if (std::strlen(value) > kMaxFolder) {
      std::printf("%s folder in database parameters is longer than %zu characters. Ignored.\n", what, kMaxFolder);
      return;
    }
    field = value;
  };
  if (std::strcmp(key, "Inbound folder") == 0) {
    folder(InboundFolder, "Inbound");
  } else if (std::strcmp(key, "Outbound folder") == 0) {
    folder(OutboundFolder, "Outbound");
  } else if (std::strcmp(key, "After apply") == 0) {
    // Only Rename changes the field. Delete, or any other text, keeps the value already there, so
    // loading relies on a new object starting with 0.
    if (std::strcmp(value, "Rename") == 0) AfterApply = 1;
  } else if (std::strcmp(key, "Table auto-registration") == 0) {
    // Here, by contrast, every value other than exactly Enabled switches the option off.
    AutoRegistration = std::strcmp(value, "Enabled") == 0;
  }
}

// Writes one key=value line per parameter. The keys and the words Rename and Enabled must match
// the comparisons in ApplyMoreParam exactly, including case.
void TFileDatabase::WriteMoreParams(TConfiguration& store) {
  store.AppendText("Inbound folder=");
  store.AppendText(InboundFolder.c_str());
  store.AppendText("\n");
  store.AppendText("Outbound folder=");
  store.AppendText(OutboundFolder.c_str());
  store.AppendText("\n");
  store.AppendText(AfterApply == 1 ? "After apply=Rename\n" : "After apply=Delete\n");
  // No line is written when the option is off, so a loaded object then keeps its initial setting.
  if (AutoRegistration) store.AppendText("Table auto-registration=Enabled\n");
}

void TFileDatabase::PrintParameters() {
  TDatabase::PrintParameters();
  std::printf("inbound folder\t\t%s\n", InboundFolder.c_str());
  std::printf("outbound folder\t\t%s\n", OutboundFolder.c_str());
  std::printf("structure from db\t%d\n", Dialect);
  std::printf("after apply file is %s\n", AfterApply == 1 ? "renamed" : "deleted");
  std::printf("table auto-registration is %s\n", AutoRegistration ? "enabled" : "disabled");
}

void TFileDatabase::ExtractParameters() {
  TDatabase::ExtractParameters();
  if (!InboundFolder.empty()) {
    ExtractToken("INBOUND");
    ExtractToken(InboundFolder);
  }
  if (!OutboundFolder.empty()) {
    ExtractToken("OUTBOUND");
    ExtractToken(OutboundFolder);
  }
  if (Dialect != -1) {
    ExtractToken("STRUCTURE");
    ExtractInteger(Dialect);
  }
  // Deleting is the unspoken case: only a value of 1 produces words.
  if (AfterApply == 1) {
    ExtractToken("AFTER");
    ExtractToken("APPLY");
    ExtractToken("RENAME");
  }
  if (AutoRegistration) {
    ExtractToken("AUTO");
    ExtractToken("REGISTRATION");
    ExtractToken("ENABLED");
  }
}

// ---- TODBCDatabase ----

void TODBCDatabase::ParseParameter(const char* keyword) {
  if (std::strcmp(keyword, "DSN") == 0) {
    ConnectionString = NextValue(kMaxConnectionString, "DSN name is too long");
  } else if (std::strcmp(keyword, "PASSWORD") == 0) {
    AdminPassword = NextValue(kMaxAdminPassword, "Password is too long");
  } else if (std::strcmp(keyword, "USER") == 0) {
    AdminUser = NextValue(kMaxUserName, "User name is too long");
  } else {
    // Goes straight to TDatabase, so keywords such as SERVER, CHARSET and KEY_SIZE are reported as
    // unrecognized for ODBC. The data source name is kept in ConnectionString.
    TDatabase::ParseParameter(keyword);
  }
}

void TODBCDatabase::PrintParameters() {
  TDatabase::PrintParameters();
  std::printf("DSN name\t\t%s\n", ConnectionString.c_str());
  std::printf("admin user name\t\t%s\n", AdminUser.c_str());
}

void TODBCDatabase::ExtractParameters() {
  TDatabase::ExtractParameters();
  auto word = [](const char* keyword, const std::string& value) {
    if (value.empty()) return;
    ExtractToken(keyword);
    ExtractToken(value);
  };
  word("DSN", ConnectionString);
  word("USER", AdminUser);
  word("PASSWORD", AdminPassword);
}

// ---- creators ----

TDatabase* CreateFileDatabase() { return new TFileDatabase(); }
TDatabase* CreateODBCDatabase() { return new TODBCDatabase(); }

// Entries for InterBase and Oracle are left as they are. This has to run before a registration of
// one of these three kinds is turned into an object.
void RegisterDatabaseCreators() {
  DatabaseCreators[DBMS_FIREBIRD] = CreateFBDatabase;
  DatabaseCreators[DBMS_FILE] = CreateFileDatabase;
  DatabaseCreators[DBMS_ODBC] = CreateODBCDatabase;
}

// ---- trigger pieces ----

TriggerConditionForms RewriteTriggerCondition(const char* condition, const char* old_prefix, const char* new_prefix) {
  TriggerConditionForms forms;
  bool replaced = false;
  char quote = 0;
  for (const char* c = condition; *c; ++c) {
    // Inside quotes a colon is ordinary text. A doubled quote closes and at once reopens the
    // literal, so 'it''s' is followed correctly without a special case.
    if (quote) {
      if (*c == quote) quote = 0;
    } else if (*c == '\'' || *c == '"') {
      quote = *c;
    } else if (*c == ':') {
      // The prefix takes the place of the colon: :QTY > 5 becomes OLD.QTY > 5 and NEW.QTY > 5.
      forms.OldForm += old_prefix;
      forms.NewForm += new_prefix;
      replaced = true;
      continue;
    }
    forms.OldForm += *c;
    forms.NewForm += *c;
  }
  // For that example the result is (NEW.QTY > 5) OR (OLD.QTY > 5), true if the row matches before
  // or after the change. With no marker both forms are identical and one is enough.
  forms.Combined = replaced ? "(" + forms.NewForm + ") OR (" + forms.OldForm + ")" : forms.NewForm;
  return forms;
}

// The brackets keep an OR inside either side from being split by the AND: A=1 OR B=2 joined with
// C=3 gives (A=1 OR B=2) AND (C=3). An empty side means no condition, so the other is returned
// unchanged.
std::string JoinConditions(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return "(" + a + ") AND (" + b + ")";
}

namespace {

// With no configuration open, no word counts as a keyword and QuoteName decides by the characters
// alone.
bool IsKeywordOfOpenStore(const char* word, int32_t kind) {
  return CurrentConfiguration && CurrentConfiguration->IsKeyword(word, kind);
}

std::forward_list<TargetCondition>* target_conditions = nullptr;

}  // namespace

// Created on first use and then kept, so a reference stays valid across ClearTargetConditions,
// although the entries in it do not.
std::forward_list<TargetCondition>& TargetConditions() {
  // Never destroyed at exit: every command empties it before it ends.
  if (!target_conditions) target_conditions = new std::forward_list<TargetCondition>();
  return *target_conditions;
}

void ClearTargetConditions() {
  if (target_conditions) target_conditions->clear();
}

// Callback of EnumerateTargets. A null or empty condition adds no entry, so a target missing from
// the list has no row condition. Entries are pushed at the front and stand in reverse order of
// enumeration; look them up by Target, not by position.
void OnTargetCondition(int32_t target, const char*, const char* condition, void* database) {
  if (!condition || !*condition) return;
  TargetCondition node;
  node.Target = target;
  // The pointer must have been passed as a TSQLDatabase*, as CollectTargetConditions does: a cast
  // from void* cannot adjust the address of another class.
  static_cast<TSQLDatabase*>(database)->MakeTriggerCondition(condition, node.OldForm, node.NewForm, node.Combined);
  TargetConditions().push_front(std::move(node));
}

// Replaces whatever an earlier schema left behind. If one condition fails, the entries already
// gathered are dropped before the error goes on, so no trigger can be built from half a set.
void CollectTargetConditions(TConfiguration& store, int32_t schema, TSQLDatabase& database) {
  ClearTargetConditions();
  try {
    store.EnumerateTargets(schema, OnTargetCondition, &database);
  } catch (...) {
    ClearTargetConditions();
    throw;
  }
}

// The error is passed on after the message, which adds the table, schema and target it happened
// on. The pointer must be a TSQLDatabase*.
void OnTableTriggers(RelationInfo& table, void* database) {
  try {
    static_cast<TSQLDatabase*>(database)->CreateTableTriggers(table);
  } catch (...) {
    std::printf("Unable to create loging trigger on table %s.%s, schema %d, target database %d\n",
                table.SourceSchema.c_str(), table.SourceName.c_str(), table.Schema, table.Target);
    throw;
  }
}

// Callback for the key columns of a table; it must be called in key order, because each call
// appends to the expressions built so far.
void OnKeyField(void* database, int32_t number, const char* column, const char* target) {
  static_cast<TSQLDatabase*>(database)->AppendKeyExpression(number, column, target);
}

}  // namespace editor
