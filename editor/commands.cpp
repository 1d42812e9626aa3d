#include "editor/commands.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "editor/configuration.h"
#include "editor/creators.h"
#include "editor/default_connection.h"
#include "editor/help.h"
#include "editor/reader.h"
#include "editor/state.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace editor {

const CommandRow CommandTable[] = {
    {"ADD", AddCommand},       {"CLEAR", ClearCommand},     {"CREATE", CreateCommand}, {"DROP", DropCommand},
    {"EXIT", ExitCommand},     {"EXTRACT", ExtractCommand}, {"HELP", HelpCommand},     {"INIT", InitCommand},
    {"MODIFY", ModifyCommand}, {"OPEN", OpenCommand},       {"REMOVE", RemoveCommand}, {"SET", SetCommand},
    {"SIGNAL", SignalCommand}, {"SHOW", ShowCommand},       {"TST", TstCommand},       {"UPGRADE", UpgradeCommand},
    {nullptr, nullptr},
};

const CommandRow AddCommands[] = {
    {"DATABASE", AddDatabaseCommand}, {"DATA", AddDataCommand},     {"KEY", AddKeyCommand},
    {"SCHEDULE", AddScheduleCommand}, {"SCHEMA", AddSchemaCommand}, {"SEQUENCE", AddSequenceCommand},
    {"TABLE", AddTableCommand},       {"TARGET", AddTargetCommand}, {nullptr, nullptr},
};

const CommandRow ModifyCommands[] = {
    {"DATABASE", ModifyDatabaseCommand}, {"DATA", ModifyDataCommand},
    {"GLOBAL", ModifyGlobalCommand},     {"KEY", ModifyKeyCommand},
    {"SCHEDULE", ModifyScheduleCommand}, {"SCHEMA", ModifySchemaCommand},
    {"SEQUENCE", ModifySequenceCommand}, {"TABLE", ModifyTableCommand},
    {"TARGET", ModifyTargetCommand},     {nullptr, nullptr},
};

const CommandRow RemoveCommands[] = {
    {"DATABASE", RemoveDatabaseCommand}, {"DATA", RemoveDataCommand},
    {"OBJECTS", RemoveObjectsCommand},   {"SCHEDULE", RemoveScheduleCommand},
    {"SCHEMA", RemoveSchemaCommand},     {"SEQUENCE", RemoveSequenceCommand},
    {"SYSTEM", RemoveSystemCommand},     {"TABLE", RemoveTableCommand},
    {"TARGET", RemoveTargetCommand},     {nullptr, nullptr},
};

const CommandRow ShowCommands[] = {
    {"CURRENT", ShowCurrentCommand},     {"DATABASE", ShowDatabaseCommand},
    {"DATABASES", ShowDatabasesCommand}, {"FIELDS", ShowFieldsCommand},
    {"GLOBAL", ShowGlobalCommand},       {"SCHEDULE", ShowScheduleCommand},
    {"SCHEMA", ShowSchemaCommand},       {"SCHEMAS", ShowSchemasCommand},
    {"SEQUENCES", ShowSequencesCommand}, {"TABLE", ShowTableCommand},
    {"TABLES", ShowTablesCommand},       {"TARGET", ShowTargetCommand},
    {"TARGETS", ShowTargetsCommand},     {nullptr, nullptr},
};

CommandHandler FindCommand(const CommandRow* table, const std::string& word) {
  for (const CommandRow* row = table; row->word; ++row) {
    if (word == row->word) return row->handler;
  }
  return nullptr;
}

namespace {

// The verb dispatchers: an open configuration first, then the object word in the verb's sub-table.
void Dispatch(const CommandRow* table, const char* verb) {
  RequireConfiguration();
  const std::string word = NextKeyword();
  CommandHandler handler = FindCommand(table, word);
  if (!handler) repl::RaiseError("", "unrecognized thing to %s %s", verb, word.c_str());
  handler();
}

bool SameWord(const std::string& word, const char* keyword) { return strcasecmp(word.c_str(), keyword) == 0; }

// Capacities of the connection arguments.
constexpr size_t kMaxConnection = 1023;
constexpr size_t kMaxArgument = 255;

std::string ArgumentValue(const char* what) {
  std::string value = NextToken();
  if (value.size() > kMaxArgument) repl::RaiseError("", "Too long %s (at most %zu characters)", what, kMaxArgument);
  return value;
}

// How the editor ends a store it made: whatever transaction is left open is rolled back, then the connection is
// closed unless the database is gone (DROP), then the object is deleted.
void EndStore(TConfiguration* store, bool finalize) {
  store->Rollback();
  if (finalize) store->Finalize();
  delete store;
}

// The store of the configuration type becomes the current one, not yet connected. A type outside the table (a
// registry value no kind has) is refused before it indexes anything.
TConfiguration& MakeStore() {
  const int32_t type = ConnectionArguments.Type;
  if (type < 0 || type > DBMS_FIREBIRD) {
    repl::RaiseError("", "configuration type %u is not recognized (the configuration kinds are 0 to %d)",
                     static_cast<uint32_t>(type), DBMS_FIREBIRD);
  }
  if (!ConfigurationCreators[type]) {
    repl::RaiseError("", "no driver for configuration type %s", DbmsTypeNames[type]);
  }
  TConfiguration* store = ConfigurationCreators[type]();
  if (!store) repl::RaiseError("", "configuration driver for %s is not implemented", DbmsTypeNames[type]);
  // A new store may take the address of one ended before: the tables added to that one are not this one's.
  ForgetTablesAddedInSession();
  CurrentConfiguration = store;
  CurrentConfigurationEnd = EndStore;
  return *store;
}

}  // namespace

void AddCommand() { Dispatch(AddCommands, "add"); }
void ModifyCommand() { Dispatch(ModifyCommands, "modify"); }
void RemoveCommand() { Dispatch(RemoveCommands, "remove"); }
void ShowCommand() { Dispatch(ShowCommands, "show"); }

namespace {
// Set by ParseConnectionParams when the type came from neither a TYPE word nor a saved default.
bool g_type_by_default = false;
}  // namespace

void ParseConnectionParams() {
  ConnectionArguments.Type = static_cast<int32_t>(DefaultConnection.Type);
  g_type_by_default = !DefaultConnection.TypeSaved;
  ConnectionArguments.User.clear();
  ConnectionArguments.Role.clear();
  ConnectionArguments.Password.clear();
  ConnectionArguments.Silently = false;
  bool user_given = false;
  bool role_given = false;
  bool password_given = false;
  for (std::string word = NextToken(); !word.empty(); word = NextToken()) {
    if (SameWord(word, "TYPE")) {
      const std::string name = NextToken();
      int32_t found = -1;
      for (int32_t i = 0; i <= DBMS_FIREBIRD; ++i) {
        if (SameWord(name, DbmsTypeNames[i])) {
          found = i;
          break;
        }
      }
      if (found < 0) repl::RaiseError("", "configuration type %s is not recognized", name.c_str());
      ConnectionArguments.Type = found;
      g_type_by_default = false;
    } else if (SameWord(word, "SILENTLY")) {
      ConnectionArguments.Silently = true;
    } else if (SameWord(word, "USER")) {
      ConnectionArguments.User = ArgumentValue("user name");
      user_given = true;
    } else if (SameWord(word, "PASSWORD")) {
      ConnectionArguments.Password = ArgumentValue("password");
      password_given = true;
    } else if (SameWord(word, "ROLE")) {
      ConnectionArguments.Role = ArgumentValue("role name");
      role_given = true;
    } else if (ConnectionArguments.Connection.empty()) {
      if (word.size() > kMaxConnection) throw repl::ReplException("", "Too long configuration connection string");
      ConnectionArguments.Connection = word;
    } else {
      repl::RaiseError("", "Unknown token \"%s\"", word.c_str());
    }
  }
  if (ConnectionArguments.Connection.empty()) {
    if (DefaultConnection.Connection.empty()) {
      throw repl::ReplException("", "Configuration connection string expected");
    }
    // The default user, role and password belong to the default server: they are sent only there, never to a
    // server the command names itself.
    ConnectionArguments.Connection = DefaultConnection.Connection;
    if (!user_given) ConnectionArguments.User = DefaultConnection.UserName;
    if (!role_given) ConnectionArguments.Role = DefaultConnection.Role;
    if (!password_given) ConnectionArguments.Password = DefaultConnection.Password;
  }
}

void CreateCommand() {
  const std::string word = NextToken();
  if (SameWord(word, "CONFIGURATION")) {
    CreateConfigurationCommand("");
  } else if (SameWord(word, "SYSTEM")) {
    const std::string next = NextToken();
    if (!SameWord(next, "OBJECTS")) repl::RaiseError("", "Unknown token \"%s\", \"OBJECTS\" expected", next.c_str());
    CreateSystemObjectsCommand();
  } else if (SameWord(word, "OBJECTS")) {
    CreateSystemObjectsCommand();
  } else {
    CreateConfigurationCommand(word);
  }
}

namespace {

// The program-data folder is the programs' own: the server makes it at its start, but on a fresh machine the
// configuration is created before the server ever ran. A file the engine opens itself (a plain path) that is
// to lie directly in that folder gets the folder first; any other folder stays the DBA's to make.
void PrepareProgramDataFolder(const std::string& connection) {
  if (connection.empty() || connection[0] != '/') return;
  const std::string common = platform::CommonProgramDataFolder();
  if (connection.size() <= common.size() || connection.compare(0, common.size(), common) != 0) return;
  if (connection.find('/', common.size()) != std::string::npos) return;
  platform::MakeDirs(common, 0770);
}

}  // namespace

void CreateConfigurationCommand(const std::string& connection) {
  // A CREATE that fails leaves the session as it was: the configuration open before stays open and current, and
  // the connection arguments, which EXTRACT writes back, keep naming it. Only a created configuration replaces
  // it, and only then is the one before closed.
  const ConnectionArgumentsRecord before = ConnectionArguments;
  TConfiguration* const open = CurrentConfiguration;
  void (*const open_end)(TConfiguration*, bool) = CurrentConfigurationEnd;
  CurrentConfiguration = nullptr;
  CurrentConfigurationEnd = nullptr;
  try {
    ReadDefaultConnection();
    if (connection.size() > kMaxConnection) throw repl::ReplException("", "Too long configuration connection string");
    ConnectionArguments.Connection = connection;
    ParseConnectionParams();
    PrepareProgramDataFolder(ConnectionArguments.Connection);
    MakeStore().CreateDatabase(ConnectionArguments.User.c_str(), ConnectionArguments.Role.c_str(),
                               ConnectionArguments.Password.c_str(), ConnectionArguments.Connection.c_str());
  } catch (...) {
    ReleaseConfiguration();
    CurrentConfiguration = open;
    CurrentConfigurationEnd = open_end;
    ConnectionArguments = before;
    throw;
  }
  if (open && open_end) open_end(open, true);
}

void OpenCommand() {
  // A refused OPEN leaves the session as it was: the connection arguments, which SET AS DEFAULT saves and
  // EXTRACT writes, keep naming the configuration that stays open.
  const ConnectionArgumentsRecord before = ConnectionArguments;
  try {
    ReadDefaultConnection();
    ConnectionArguments.Connection.clear();
    ParseConnectionParams();
  } catch (...) {
    ConnectionArguments = before;
    throw;
  }
  CloseConfiguration();
  try {
    TConfiguration& store = MakeStore();
    // Without TYPE and without a saved default, the kind is the first of the table; a file of another kind may
    // still attach through it and then read wrongly, so the DBA is told which kind was taken.
    if (g_type_by_default && !ConnectionArguments.Silently) {
      printf("Warning: no TYPE given and no default type saved: opening as %s\n",
             DbmsTypeNames[ConnectionArguments.Type]);
    }
    store.Attach(ConnectionArguments.User.c_str(), ConnectionArguments.Role.c_str(),
                 ConnectionArguments.Password.c_str(), ConnectionArguments.Connection.c_str());
  } catch (...) {
    // The configuration before is closed already; a store without a connection would only answer every later
    // command with the engine's handle errors, so none stays open. Finalize frees what a half-made attachment
    // holds; its own failure would only hide the one that matters.
    try {
      CloseConfiguration();
    } catch (...) {
    }
    ConnectionArguments = before;
    throw;
  }
  TConfiguration& store = *CurrentConfiguration;
  const int32_t version = store.GetVersion();
  if (version == kConfigurationVersion || ConnectionArguments.Silently) return;
  if (version == 0) {
    printf("Warning: This database doesn't contain replication configuration\n Use command INIT to create all "
           "necessary structures\n");
  } else {
    printf("Warning: configuration version %d is not expected %d\n Use command UPGRADE or prepare yourself for "
           "troubles\n",
           version, kConfigurationVersion);
  }
}

void InitCommand() {
  RequireConfiguration();
  CurrentConfiguration->RunCreateScript();
}

void ClearCommand() {
  const std::string word = NextToken();
  if (!word.empty() && !SameWord(word, "SILENTLY")) repl::RaiseError("", "Error: token unknown %s", word.c_str());
  RequireConfiguration();
  CurrentConfiguration->RunDropScript(!word.empty());
}

void DropCommand() {
  RequireConfiguration();
  CurrentConfiguration->DropDatabase();
  ReleaseConfiguration();
}

void UpgradeCommand() {
  RequireConfiguration();
  CurrentConfiguration->Upgrade();
}

void TstCommand() {
  RequireConfiguration();
  InTransaction([](TConfiguration& store) { store.Test(); });
}

void ShowCurrentCommand() {
  const std::string word = NextToken();
  if (!word.empty()) repl::RaiseError("", "Unknown token \"%s\"", word.c_str());
  const struct {
    const char* what;
    int32_t number;
  } lines[] = {{"database", CurrentDatabase},
               {"schema", CurrentSchema},
               {"target database", CurrentTarget},
               {"table", CurrentRelation}};
  for (const auto& line : lines) {
    if (line.number) {
      printf("Current %s is %d\n", line.what, line.number);
    } else {
      printf("Current %s is not set\n", line.what);
    }
  }
}

void ExitCommand() { throw ProgramExit{ErrorStatus}; }

void SetCommand() {
  enum class State { Start, As, Default, Echo, Prompt, Bail, Current, Named };
  enum class Object { Database, Schema, Target, Table };
  // A reference longer than this fails; the current-object name buffer holds 201 characters.
  constexpr size_t kMaxReference = 201;
  State state = State::Start;
  bool value = false;
  Object object = Object::Database;
  std::string reference;
  for (std::string word = NextKeyword(); !word.empty(); word = NextKeyword()) {
    if ((state == State::Start) && word == "AS") {
      state = State::As;
    } else if ((state == State::Start || state == State::As) && word == "DEFAULT") {
      state = State::Default;
    } else if (state == State::Start && word == "ECHO") {
      value = get_boolean();
      state = State::Echo;
    } else if (state == State::Start && word == "PROMPT") {
      value = get_boolean();
      state = State::Prompt;
    } else if (state == State::Start && word == "BAIL") {
      value = get_boolean();
      state = State::Bail;
    } else if (state == State::Start && word == "CURRENT") {
      state = State::Current;
    } else if (state == State::Current &&
               (word == "DATABASE" || word == "SCHEMA" || word == "TARGET" || word == "TABLE")) {
      object = word == "DATABASE" ? Object::Database
               : word == "SCHEMA" ? Object::Schema
               : word == "TARGET" ? Object::Target
                                  : Object::Table;
      reference = NextToken();
      if (SameWord(reference, "TO")) reference = NextToken();
      if (reference.size() > kMaxReference) throw repl::ReplException("", "Too long name of current object");
      state = State::Named;
    } else {
      repl::RaiseError("", "Unknown token \"%s\"", word.c_str());
    }
  }
  switch (state) {
    case State::Start:
      throw repl::ReplException("", "Unexpected end of command");
    case State::As:
      throw repl::ReplException("", "\"DEFAULT\" expected");
    case State::Default:
      RequireConfiguration();
      SaveDefaultConnection(ConnectionArguments.Type, ConnectionArguments.Connection, ConnectionArguments.User,
                            ConnectionArguments.Password, ConnectionArguments.Role);
      return;
    case State::Echo:
      EchoFlag = value;
      return;
    case State::Prompt:
      PromptFlag = value;
      return;
    case State::Bail:
      BailFlag = value;
      return;
    case State::Current:
      throw repl::ReplException("", "object type expected");
    case State::Named:
      RequireConfiguration();
      InTransaction([&](TConfiguration& store) {
        switch (object) {
          case Object::Database:
            CurrentDatabase = store.GetDatabaseNumber(reference.c_str());
            break;
          case Object::Schema:
            CurrentSchema = store.GetSchemaNumber(reference.c_str());
            break;
          case Object::Target:
            CurrentTarget = store.GetDatabaseNumber(reference.c_str());
            break;
          case Object::Table:
            CurrentRelation = store.GetRelationNumber(CurrentSchema, CurrentTarget, reference.c_str());
            break;
        }
      });
  }
}

void SignalCommand() {
  RequireConfiguration();
  enum class State { Start, Server, To, Signal };
  State state = State::Start;
  int code = 0;
  for (std::string word = NextKeyword(); !word.empty(); word = NextKeyword()) {
    if (state == State::Start && word == "SERVER") {
      state = State::Server;
    } else if ((state == State::Start || state == State::Server) && word == "TO") {
      state = State::To;
    } else if (state != State::Signal && (word == "REPLICATE" || word == "RELOAD" || word == "EXIT")) {
      code = word == "REPLICATE" ? 2 : word == "RELOAD" ? 1 : 4;
      state = State::Signal;
    } else {
      repl::RaiseError("", "Unknown token \"%s\"", word.c_str());
    }
  }
  if (state != State::Signal) throw repl::ReplException("", "Signal name is expected");
  CurrentConfiguration->Signal(code);
}

}  // namespace editor
