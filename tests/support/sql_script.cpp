/*
 * Cuts a script text into statements and runs each on an embedded session. RunSqlScript splits the
 * whole file before executing anything, so an over-long statement stops it with nothing run. A
 * statement the engine refuses instead leaves the earlier ones committed.
 */
#include "tests/support/sql_script.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "drivers/fib/fb_client.h"
#include "tests/support/support.h"

namespace testsupport {

namespace {

constexpr size_t kStatementBuffer = 65536;

// True when the line holds a non-blank character other than its first: the editor drops lines such as a lone
// closing parenthesis in the first column.
bool Keeps(const std::string& line) {
  for (size_t i = 1; i < line.size(); ++i)
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\n' && line[i] != '\r') return true;
  return false;
}

[[noreturn]] void Fail(const std::string& sql, const std::string& detail) {
  std::string first = sql.substr(0, sql.find('\n'));
  repl::RaiseError("RunSqlScript", "%s: %s", first.c_str(), detail.c_str());
}

}  // namespace

std::vector<std::string> SplitSqlScript(const std::string& text) {
  std::vector<std::string> statements;
  std::string gathered;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
    pos = end == std::string::npos ? text.size() : end + 1;
    // Tested before the caret, so a '^' inside such a line ends nothing; later lines of a longer
    // comment get no special treatment.
    if (line.compare(0, 2, "/*") == 0) continue;
    size_t caret = line.find('^');
    if (caret != std::string::npos) {
      // This text skips the Keeps test: ")^" still adds its parenthesis. From "SET TERM ^ ;" only
      // "SET TERM " is gathered, which the SET test below then discards.
      gathered += line.substr(0, caret);
      if (gathered.size() >= kStatementBuffer) Fail(gathered, "statement longer than the script buffer");
      if (strncasecmp(gathered.c_str(), "SET ", 4) != 0) statements.push_back(gathered);
      gathered.clear();
    } else if (Keeps(line)) {
      gathered += line;
      if (gathered.size() >= kStatementBuffer) Fail(gathered, "statement longer than the script buffer");
    }
  }
  return statements;
}

std::unique_ptr<FbSession> CreateConfigurationFile(const std::string& path, int dialect) {
  return std::make_unique<FbSession>(path, dialect, true, "NONE");
}

void ExecuteSql(FbSession& session, const std::string& sql) {
  isc_db_handle& db = session.Handle();
  const int dialect = session.Dialect();
  const auto& fb = repl::FBClient();
  ISC_STATUS_ARRAY status = {};
  isc_tr_handle tr = 0;
  static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version};
  if (fb.isc_start_transaction(status, &tr, 1, &db, sizeof tpb, tpb)) Fail(sql, repl::FBStatusText(status));
  // Length 0 means null-terminated text; the commit is tried only after a successful execute.
  if (fb.isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), static_cast<unsigned short>(dialect), nullptr) ||
      fb.isc_commit_transaction(status, &tr)) {
    // The text is taken before the rollback, which reports into an array of its own so that it
    // can't replace the error being raised.
    std::string text = repl::FBStatusText(status);
    ISC_STATUS_ARRAY other = {};
    if (tr) fb.isc_rollback_transaction(other, &tr);
    Fail(sql, text);
  }
}

void RunSqlScript(FbSession& db, const std::string& path) {
  // ReadFile gives an empty text for a missing file, which would otherwise pass as a script with
  // no statements.
  if (!FileExists(path)) repl::RaiseError("RunSqlScript", "cannot open script file %s", path.c_str());
  for (const std::string& sql : SplitSqlScript(ReadFile(path))) ExecuteSql(db, sql);
}

std::string ConfigScriptPath(const std::string& name) { return BinaryPath("server/" + name); }

}  // namespace testsupport
