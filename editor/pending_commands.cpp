// The handlers of the verb sub-tables whose records and stores come with later work. Every one of them is
// reached only through its dispatcher, after an open configuration was required, so none can run before a
// store exists; each answers plainly instead of doing part of its work.
#include "core/exceptions.h"
#include "editor/commands.h"

namespace editor {

void CommandNotAvailable(const char* command) {
  repl::RaiseError("", "%s is not available in this version of the editor", command);
}

void AddDatabaseCommand() { CommandNotAvailable("ADD DATABASE"); }
void AddDataCommand() { CommandNotAvailable("ADD DATA"); }
void AddKeyCommand() { CommandNotAvailable("ADD KEY"); }
void AddScheduleCommand() { CommandNotAvailable("ADD SCHEDULE"); }
void AddSchemaCommand() { CommandNotAvailable("ADD SCHEMA"); }
void AddSequenceCommand() { CommandNotAvailable("ADD SEQUENCE"); }
void AddTableCommand() { CommandNotAvailable("ADD TABLE"); }
void AddTargetCommand() { CommandNotAvailable("ADD TARGET"); }
void ModifyDatabaseCommand() { CommandNotAvailable("MODIFY DATABASE"); }
void ModifyDataCommand() { CommandNotAvailable("MODIFY DATA"); }
void ModifyGlobalCommand() { CommandNotAvailable("MODIFY GLOBAL"); }
void ModifyKeyCommand() { CommandNotAvailable("MODIFY KEY"); }
void ModifyScheduleCommand() { CommandNotAvailable("MODIFY SCHEDULE"); }
void ModifySchemaCommand() { CommandNotAvailable("MODIFY SCHEMA"); }
void ModifySequenceCommand() { CommandNotAvailable("MODIFY SEQUENCE"); }
void ModifyTableCommand() { CommandNotAvailable("MODIFY TABLE"); }
void ModifyTargetCommand() { CommandNotAvailable("MODIFY TARGET"); }
void RemoveDatabaseCommand() { CommandNotAvailable("REMOVE DATABASE"); }
void RemoveDataCommand() { CommandNotAvailable("REMOVE DATA"); }
void RemoveObjectsCommand() { CommandNotAvailable("REMOVE OBJECTS"); }
void RemoveScheduleCommand() { CommandNotAvailable("REMOVE SCHEDULE"); }
void RemoveSchemaCommand() { CommandNotAvailable("REMOVE SCHEMA"); }
void RemoveSequenceCommand() { CommandNotAvailable("REMOVE SEQUENCE"); }
void RemoveSystemCommand() { CommandNotAvailable("REMOVE SYSTEM OBJECTS"); }
void RemoveTableCommand() { CommandNotAvailable("REMOVE TABLE"); }
void RemoveTargetCommand() { CommandNotAvailable("REMOVE TARGET"); }
void ShowDatabaseCommand() { CommandNotAvailable("SHOW DATABASE"); }
void ShowDatabasesCommand() { CommandNotAvailable("SHOW DATABASES"); }
void ShowFieldsCommand() { CommandNotAvailable("SHOW FIELDS"); }
void ShowGlobalCommand() { CommandNotAvailable("SHOW GLOBAL"); }
void ShowScheduleCommand() { CommandNotAvailable("SHOW SCHEDULE"); }
void ShowSchemaCommand() { CommandNotAvailable("SHOW SCHEMA"); }
void ShowSchemasCommand() { CommandNotAvailable("SHOW SCHEMAS"); }
void ShowSequencesCommand() { CommandNotAvailable("SHOW SEQUENCES"); }
void ShowTableCommand() { CommandNotAvailable("SHOW TABLE"); }
void ShowTablesCommand() { CommandNotAvailable("SHOW TABLES"); }
void ShowTargetCommand() { CommandNotAvailable("SHOW TARGET"); }
void ShowTargetsCommand() { CommandNotAvailable("SHOW TARGETS"); }

}  // namespace editor
