// The configuration scripts (sql/*.sql) run by tests the way the editor will run them: a file is split into
// statements by the editor's line rules, and each statement runs in a transaction of its own on an embedded
// database, committed at once.
//
// Line rules: a line beginning "/*" is dropped whole; a line holding '^' ends the statement at its first '^'
// (the rest of that line is dropped); a statement beginning "SET " (any case, as isql's SET TERM) is not run;
// any other line is kept with its line end when it holds a non-blank character other than its first; text after
// the last '^' is ignored. A statement longer than 65,535 bytes is refused.
//
// Failures: a file that cannot be read, a too-long statement or a failing statement throw repl::ReplAutoException
// ("RunSqlScript") with the statement's first line; the statements before it stay committed. One test thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fb_session.h"

namespace testsupport {

// The statements of a script text, in order.
std::vector<std::string> SplitSqlScript(const std::string& text);

// A configuration database as the editor creates one: an embedded file of the dialect, user SYSDBA, character
// set NONE.
std::unique_ptr<FbSession> CreateConfigurationFile(const std::string& path, int dialect);

// Runs one statement in its own read-committed transaction in the session's dialect and commits it.
void ExecuteSql(FbSession& db, const std::string& sql);
// Runs every statement of the script file (see the rules above).
void RunSqlScript(FbSession& db, const std::string& path);

// The path of a configuration script as the build copied it (beside the programs).
std::string ConfigScriptPath(const std::string& name);

}  // namespace testsupport
