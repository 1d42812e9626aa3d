// The editor's registered databases: one object per row of REPL$DATABASES, of the class of the database's kind.
// The object holds the registration's settings; it reads them from the words of ADD DATABASE and MODIFY DATABASE
// (ParseParameterList), prints them for SHOW DATABASE, writes them as an ADD DATABASE command for EXTRACT, and
// writes and reads the further settings the store keeps in the MOREPARAMS text. The SQL kinds also build the
// pieces of the capture triggers (conditions, key expressions, quoted names).
//
// Class tree: TDatabase; TSQLDatabase : TDatabase; TFIBDatabase : TSQLDatabase; TFBDatabase (kind 3) and
// TIBDatabase (kind 0) : TFIBDatabase; TFileDatabase (kind 4) and TODBCDatabase (kind 2) : TDatabase. Objects are
// made by the creators of the editor's database table and live for one command.
//
// Failures: every refusal is a ReplException without a tag and with the message the user sees; a failed command
// stores nothing. SHOW never prints a password; EXTRACT writes passwords in clear, since its script recreates the
// registration.
//
// Threads: the editor is single-threaded; the target-condition list is process-wide.
#pragma once

#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>

#include "core/exceptions.h"
#include "editor/state.h"

namespace editor {

class TConfiguration;
struct SchemaInfo;
struct TargetInfo;
struct RelationInfo;
struct TFIBSession;
struct TFIBCaptureClient;

// The editor's display name of a kind (DbmsTypeNames of the session state); "unknown" outside the five kinds.
const char* DatabaseKindName(int32_t kind);
// The widest KEY_SIZE the log tables of a source of the kind can be made with.
int32_t MaxKeySize(int32_t kind);

// Limits of the registration's texts, in characters (the columns of REPL$DATABASES).
inline constexpr size_t kMaxDatabaseName = 100;
inline constexpr size_t kMaxDatabaseComment = 1000;
inline constexpr size_t kMaxConnectionString = 254;
inline constexpr size_t kMaxUserName = 50;
// The stores keep a scrambled password of at most 31 characters: a longer one is refused, never cut.
inline constexpr size_t kMaxAdminPassword = 31;
inline constexpr size_t kMaxRoleName = 50;
inline constexpr size_t kMaxDialName = 20;
inline constexpr size_t kMaxTimeField = 100;
inline constexpr size_t kMaxCharset = 20;
inline constexpr size_t kMaxFolder = 1023;
// Capacity of a trigger condition's old-row and new-row forms, and of their combination.
inline constexpr size_t kMaxConditionForm = 399;
inline constexpr size_t kMaxCombinedCondition = 807;
// Capacity of a key expression.
inline constexpr size_t kMaxKeyExpression = 999;
// Longest name the quoting functions take.
inline constexpr size_t kMaxQuotedName = 100;

// A capture removal whose triggers and log rows are gone, but whose log tables could not be dropped: capture of the
// scope has ended, and the message says which tables are left and why.
class TCaptureTablesLeft : public repl::ReplAutoException {
 public:
  using repl::ReplAutoException::ReplAutoException;
};

class TDatabase {
 public:
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;
  virtual ~TDatabase();

  // One parameter of ADD DATABASE or MODIFY DATABASE: the keyword (upper-case) is given, the value words are read
  // here. A class tries its own keywords and hands the others to its base; "Unrecognized database parameter %s"
  // at the end.
  virtual void ParseParameter(const char* keyword);
  // One key=value line of the MOREPARAMS text.
  virtual void ApplyMoreParam(const char* key, const char* value);
  // Appends the MOREPARAMS text through the store's AppendText.
  virtual void WriteMoreParams(TConfiguration& store);
  // The SHOW DATABASE text, on standard output.
  virtual void PrintParameters();
  // Capture objects in the source database (0 = every schema, target or table). The removal of the triggers and
  // log rows of the scope is all or nothing: a failure there leaves capture as it was. Dropping the log tables,
  // when nothing uses them any more, comes after; its failure throws TCaptureTablesLeft.
  virtual void RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) = 0;
  virtual void CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) = 0;
  // Whether a capture trigger of the scope (0 = every schema, target or table) exists in this source database.
  // Connects when needed; a database that cannot be reached throws. Kinds without capture objects answer false.
  virtual bool HasCaptureObjects(int32_t schema, int32_t target, int32_t table);
  // Appends the words of the ADD DATABASE command that recreates the registration.
  virtual void ExtractParameters();

  // Reads parameter keywords until the end of the command and hands each to ParseParameter.
  void ParseParameterList();

  int32_t Number = 0;
  std::string Name;
  std::string Comment;
  int32_t Priority = 10;
  bool KeepConnection = false;
  std::string AdminUser;
  std::string AdminPassword;  // clear text in memory; the stores scramble it
  std::string Role;
  std::string RasName;
  std::string DialUser;
  std::string DialPassword;
  int32_t Dialect = 0;  // a File registration keeps its structure database here
  std::string ConnectionString;
  std::string TimeField;
  std::string Charset = "NONE";
  int32_t Type;

 protected:
  explicit TDatabase(int32_t kind) : Type(kind) {}
};

class TSQLDatabase : public TDatabase {
 public:
  void ParseParameter(const char* keyword) override;
  // "Key size" sets the key size; a value that is not a positive number is reported and ignored.
  void ApplyMoreParam(const char* key, const char* value) override;
  // "Key size=<n>", without a line end.
  void WriteMoreParams(TConfiguration& store) override;
  void PrintParameters() override;
  void ExtractParameters() override;

  // The three forms of a row condition for the capture triggers: the old-row form, the new-row form and their
  // combination. A condition whose forms would not fit is refused.
  virtual void MakeTriggerCondition(const char* condition, std::string& old_form, std::string& new_form,
                                    std::string& combined) = 0;
  virtual void CreateTableTriggers(RelationInfo& table) = 0;
  // Appends one key column to the new-row and old-row key expressions.
  virtual void AppendKeyExpression(int32_t number, const char* column, const char* target) = 0;

  // A name as SQL text for every kind: below dialect 3 the name itself (a name that only quotes could carry is
  // refused there); from dialect 3 a name holding anything but letters, digits (not first), '_' and '$', or whose
  // upper-case form is a reserved word of the kind, between double quotes with its case kept and an embedded
  // double quote doubled; any other name as given.
  std::string QuoteName(const char* name) const;

  int32_t KeySize = 128;
  std::string NewKeyExpression;
  std::string OldKeyExpression;
  char Separator = '\t';

 protected:
  explicit TSQLDatabase(int32_t kind) : TDatabase(kind) {}
};

class TFIBDatabase : public TSQLDatabase {
 public:
  ~TFIBDatabase() override;
  void ParseParameter(const char* keyword) override;
  // "Use2PC" is ignored; every other key as the SQL kinds.
  void ApplyMoreParam(const char* key, const char* value) override;
  void PrintParameters() override;
  void ExtractParameters() override;

  // Outside quotes, each ':' becomes "OLD." in the old-row form and "NEW." in the new-row form; the combination
  // is "(new) OR (old)" when a ':' was replaced, else the new-row form.
  void MakeTriggerCondition(const char* condition, std::string& old_form, std::string& new_form,
                            std::string& combined) override;
  // Appends ||'s'|| (s the separator, an apostrophe doubled) when an expression is not empty, then NEW.<column>
  // and OLD.<column>, the column through QuoteName.
  void AppendKeyExpression(int32_t number, const char* column, const char* target) override;

  // A Firebird or InterBase name as SQL text: below dialect 3 the name itself (a name that only quotes could
  // carry is refused there); from dialect 3 a name of upper-case letters, digits (not first), '_' and '$' that is
  // not a reserved word comes back as it is, any other between double quotes with an embedded double quote
  // doubled.
  std::string QuoteName(const char* name) const;

  // The capture operations' connection (fib_capture.h), owned by the object and released with it: the status
  // vector, the attachment, the open transaction and the statements kept between calls.
  std::unique_ptr<TFIBSession> Session;

 protected:
  // `client` is the kind's client of the capture operations (fib_capture.h).
  TFIBDatabase(int32_t kind, const TFIBCaptureClient& client);
};

// A Firebird source: its capture operations make and drop the log tables, the generator, the sequence trigger
// and the capture trigger of every replicated table in the source database (fb_capture.cpp). The object attaches
// on its first capture operation, runs every operation in transactions of its own, and detaches when it goes.
class TFBDatabase : public TFIBDatabase {
 public:
  TFBDatabase();
  ~TFBDatabase() override;
  void RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) override;
  bool HasCaptureObjects(int32_t schema, int32_t target, int32_t table) override;
  void CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) override;
  void CreateTableTriggers(RelationInfo& table) override;

  // Attaches as the administrator user and learns the dialect and on-disk structure; failures throw with "FBD".
  void Attach();
  // Detaches; a failure is reported as "Firebird detach error" and the handle is cleared anyway.
  void Detach();

  int32_t OdsVersion = 0;
  // The schema's separator code, for tables that use the schema's (set by CreateSystemObjects).
  int32_t SchemaSeparator = 9;
};

// An InterBase source: its capture operations make and drop the log table REPL_LOG (which holds the rows of
// every publishing database, PUBDBNO being this database's number), the manual log MANUAL_LOG, the separator
// table REPL_SEPARATOR (one row per captured table: a table is captured only while its row exists), the
// generator REPL_GENERATOR with the sequence trigger REPL$GEN_SEQNO, and up to three capture triggers
// REPL$<target>_<table>_<I|U|D>_<schema>_<database> per replicated table (ib_capture.cpp). Every client call goes
// through the InterBase binding; failures throw with the tag "IBD". The object attaches on its first capture
// operation, runs each operation in transactions of its own, and detaches when it goes.
class TIBDatabase : public TFIBDatabase {
 public:
  TIBDatabase();
  ~TIBDatabase() override;
  // DIALECT AUTO (0, detected on connection) or a number; every other word as the Firebird kinds.
  void ParseParameter(const char* keyword) override;
  void PrintParameters() override;
  void ExtractParameters() override;
  void RemoveSystemObjects(int32_t schema, int32_t target, int32_t table) override;
  bool HasCaptureObjects(int32_t schema, int32_t target, int32_t table) override;
  void CreateSystemObjects(SchemaInfo& schema, TargetInfo* target, RelationInfo* table, bool force) override;
  void CreateTableTriggers(RelationInfo& table) override;

  // Attaches as the administrator user. The registered dialect (0: automatic) becomes the database's when it is
  // 0 or higher than the database's (then with "Warning: invalid SQL dialect is reset to %d").
  void Attach();
  // Detaches; a failure is reported as "Interbase detach error" and the handle is cleared anyway.
  void Detach();
  // Revokes and drops the three capture triggers of the table (removal).
  void DropTableTriggers(const RelationInfo& table);

  int32_t OdsVersion = 0;
  int32_t SchemaSeparator = 9;
  // The schema's user as SQL text, for the grants of the running creation.
  std::string SchemaUser;
};

// A pair of change-file folders exchanged with the server's File database. Its own settings live in MOREPARAMS;
// the structure database (the registration whose metadata the File database uses, -1 for none) in Dialect.
class TFileDatabase : public TDatabase {
 public:
  TFileDatabase() : TDatabase(DBMS_FILE) { Dialect = -1; }
  void ParseParameter(const char* keyword) override;
  void ApplyMoreParam(const char* key, const char* value) override;
  void WriteMoreParams(TConfiguration& store) override;
  void PrintParameters() override;
  void RemoveSystemObjects(int32_t, int32_t, int32_t) override {}
  void CreateSystemObjects(SchemaInfo&, TargetInfo*, RelationInfo*, bool) override {}
  void ExtractParameters() override;

  int32_t StructureDatabase() const { return Dialect; }

  std::string InboundFolder;
  std::string OutboundFolder;
  int32_t AfterApply = 0;  // 0 delete the applied file, 1 rename it
  bool AutoRegistration = false;
};

// An ODBC data source as a target: the data-source name is the connection string.
class TODBCDatabase : public TDatabase {
 public:
  TODBCDatabase() : TDatabase(DBMS_ODBC) {}
  void ParseParameter(const char* keyword) override;
  void PrintParameters() override;
  void RemoveSystemObjects(int32_t, int32_t, int32_t) override {}
  void CreateSystemObjects(SchemaInfo&, TargetInfo*, RelationInfo*, bool) override {}
  void ExtractParameters() override;
};

// The creators of the editor's database table. The Firebird creator binds the Firebird client first and passes
// its error on when the library is missing.
TDatabase* CreateFBDatabase();
TDatabase* CreateIBDatabase();
TDatabase* CreateFileDatabase();
TDatabase* CreateODBCDatabase();
// Enters the Firebird, File and ODBC creators in DatabaseCreators, as the program does at start-up.
void RegisterDatabaseCreators();

// The longest text the engine makes of a value of a column of this type (RDB$FIELD_TYPE, length, scale) when it
// concatenates it into a key text; -1 for a type without a text form of bounded length.
int32_t KeyTextWidth(int32_t type, int32_t length, int32_t scale, int32_t dialect);

// The three forms of a row condition for the capture triggers. Outside quotes each ':' becomes `old_prefix` in
// the old-row form and `new_prefix` in the new-row form; the combination is "(new) OR (old)" when a ':' was
// replaced, else the new-row form. The kinds hold the forms against their trigger's limits.
struct TriggerConditionForms {
  std::string OldForm;
  std::string NewForm;
  std::string Combined;
};
TriggerConditionForms RewriteTriggerCondition(const char* condition, const char* old_prefix, const char* new_prefix);

// "(a) AND (b)"; a alone when b is empty, b alone when a is empty.
std::string JoinConditions(const std::string& a, const std::string& b);

// The row conditions of a source's targets while the capture triggers of one command are built, newest first.
struct TargetCondition {
  int32_t Target = 0;
  std::string OldForm;
  std::string NewForm;
  std::string Combined;
};
std::forward_list<TargetCondition>& TargetConditions();
void ClearTargetConditions();

// Fills the target-condition list with the conditions of the schema's targets (OnTargetCondition through the
// store's EnumerateTargets), after emptying it. A failure empties the list before it passes on.
void CollectTargetConditions(TConfiguration& store, int32_t schema, TSQLDatabase& database);

// Empties the target-condition list when it is left, however: the capture operations hold one while they build a
// command's triggers, so that no condition outlives the command that collected it.
class TargetConditionScope {
 public:
  TargetConditionScope() { ClearTargetConditions(); }
  ~TargetConditionScope() { ClearTargetConditions(); }
  TargetConditionScope(const TargetConditionScope&) = delete;
  TargetConditionScope& operator=(const TargetConditionScope&) = delete;
};

// The enumeration callbacks of the capture operations. OnTargetCondition's context is the TSQLDatabase whose
// MakeTriggerCondition makes the forms (an empty condition adds nothing); OnTableTriggers runs CreateTableTriggers
// and reports "Unable to create loging trigger on table %s.%s, schema %d, target database %d" before it passes a
// failure on; OnKeyField hands one key column to AppendKeyExpression.
void OnTargetCondition(int32_t target, const char* target_name, const char* condition, void* database);
void OnTableTriggers(RelationInfo& table, void* database);
void OnKeyField(void* database, int32_t number, const char* column, const char* target);

}  // namespace editor
