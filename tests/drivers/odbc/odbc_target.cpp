/*
 * Gives the ODBC tests a target database of their own to write into, and reads it back without
 * ODBC. A global environment loads the drivers and sets up the servers before the first test. Make
 * then returns a target with its own data source name and database, or null where the driver or
 * server is missing, and Connect opens a TODBCDatabase on that name. Execute and Rows go through
 * the engine's own client, so what a test sees does not depend on the code under test. TestPair
 * builds the pair, relation and rows that a test applies.
 */
#include "tests/drivers/odbc/odbc_target.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <stdexcept>

#include "core/database.h"
#include "drivers/odbc/odbc_register.h"

namespace odbctest {

namespace {

// The suite's program-wide set-up: the ODBC family registered as the server's main does, and one PostgreSQL
// cluster for all tests.
class OdbcSuiteEnvironment : public testsupport::PostgresEnvironment {
  testsupport::MariaEnvironment maria_;

 public:
  void SetUp() override {
    // The folder is named before the driver manager first looks for its configuration (its environment
    // handle reads it): later names are not seen.
    testsupport::SharedOdbcDsnFolder();
    // The drivers stay loaded to the end of the process: the driver manager unloads a driver after its last
    // connection, and the leak checker could then no longer name (nor the suppressions match) the driver's own
    // process-lifetime allocations.
    for (const std::string& driver : {testsupport::SqliteOdbcDriverPath(), testsupport::PostgresOdbcDriverPath(),
                                      testsupport::PostgresUnicodeOdbcDriverPath(), testsupport::MariaOdbcDriverPath()})
      if (!driver.empty()) dlopen(driver.c_str(), RTLD_NOW | RTLD_NODELETE);
    // Connect looks up its creator under DB_ODBC, so the registration has to run before the first
    // test.
    repl::RegisterOdbcDrivers();
    testsupport::PostgresEnvironment::SetUp();
    maria_.SetUp();
  }
  void TearDown() override {
    maria_.TearDown();
    testsupport::PostgresEnvironment::TearDown();
  }
};

// MariaDB reads double quotes as string quotes by default. The mode is added to those already set
// and lasts for one session, so Execute and Rows put it before each script.
const char kAnsiQuotes[] = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES');\n";

// Registered during static initialization, before RUN_ALL_TESTS; googletest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new OdbcSuiteEnvironment);

}  // namespace

std::unique_ptr<OdbcTarget> OdbcTarget::Make(Driver driver, bool unicode) {
  if (driver == Driver::kSqlite && testsupport::SqliteOdbcDriverPath().empty()) return nullptr;
  if (driver == Driver::kPostgres &&
      ((unicode ? testsupport::PostgresUnicodeOdbcDriverPath() : testsupport::PostgresOdbcDriverPath()).empty() ||
       !testsupport::SharedPostgres()))
    return nullptr;
  if (driver == Driver::kMaria && (testsupport::MariaOdbcDriverPath().empty() || !testsupport::SharedMaria()))
    return nullptr;
  return std::unique_ptr<OdbcTarget>(new OdbcTarget(driver, unicode));
}

OdbcTarget::OdbcTarget(Driver driver, bool unicode) : driver_(driver) {
  // Every target gets a DSN name of its own: the driver manager may keep what it read of an earlier folder.
  static int serial = 0;
  // One counter serves all kinds, so the names run like lite1, pg2, maria3.
  dsn_ = std::string(driver == Driver::kSqlite ? "lite" : driver == Driver::kPostgres ? "pg" : "maria") +
         std::to_string(++serial);
  folder_ = &testsupport::SharedOdbcDsnFolder();
  if (driver == Driver::kSqlite) {
    file_ = dir_.File("target.db");
    folder_->AddSqlite(dsn_, file_);
  } else if (driver == Driver::kPostgres) {
    database_ = testsupport::SharedPostgres()->CreateDatabase();
    folder_->AddPostgres(dsn_, *testsupport::SharedPostgres(), database_, unicode);
  } else {
    database_ = testsupport::SharedMaria()->CreateDatabase();
    folder_->AddMaria(dsn_, *testsupport::SharedMaria(), database_);
  }
}

OdbcTarget::~OdbcTarget() = default;

// Registers a second data source on the same database at the first call and reuses it afterwards.
// The name adds an s, as in pg2s, and cannot meet another target's plain name because those end in
// a digit.
std::string OdbcTarget::SerializedDsn() {
  const std::string dsn = dsn_ + "s";
  if (serialized_) return dsn;
  if (driver_ == Driver::kPostgres)
    folder_->AddPostgres(dsn, *testsupport::SharedPostgres(), database_, false, true);
  else if (driver_ == Driver::kMaria)
    folder_->AddMaria(dsn, *testsupport::SharedMaria(), database_, true);
  else
    throw std::runtime_error("the SQLite target has no serialized data source");
  serialized_ = true;
  return dsn;
}

// The MariaDB script gets a closing semicolon added, so it must end in a statement left open, as
// the procedure test's DELIMITER script does with SELECT 1.
void OdbcTarget::Execute(const std::string& sql) {
  if (driver_ == Driver::kMaria) {
    testsupport::SharedMaria()->Sql(kAnsiQuotes + sql + ";", database_);
    return;
  }
  if (driver_ == Driver::kPostgres) {
    testsupport::SharedPostgres()->Psql(sql, database_);
    return;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file_.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  char* error = nullptr;
  int r = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (r != SQLITE_OK) throw std::runtime_error("sqlite: " + text);
}

std::string OdbcTarget::Rows(const std::string& query) {
  if (driver_ == Driver::kMaria) {
    // Batch output: one line a row, tab between values, NULL for a null, and \\, \\t, \\n for those characters.
    std::string raw = testsupport::SharedMaria()->Sql(kAnsiQuotes + query + ";", database_);
    std::string out, field;
    bool escape = false;
    auto end_field = [&] {
      out += field == "NULL" ? "<null>" : field;
      field.clear();
    };
    // A tab byte ends a field, while an escaped one, a backslash and a t, is put back as part of
    // the field. The newline ends the last field and the row together.
    for (char c : raw) {
      if (escape) {
        field += c == 't' ? '\t' : c == 'n' ? '\n' : c == '0' ? '\0' : c;
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '\t') {
        end_field();
        out += "|";
      } else if (c == '\n') {
        end_field();
        out += "\n";
      } else {
        field += c;
      }
    }
    return out;
  }
  if (driver_ == Driver::kPostgres) {
    // psql prints a null as nothing by default, which would look like an empty text.
    return testsupport::SharedPostgres()->Psql("\\pset null <null>\n" + query + ";", database_);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file_.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string text = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("sqlite: " + text);
  }
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += "|";
      // Null for an SQL NULL. The byte count is asked for after this call, which may convert the
      // value to text, and it keeps zero bytes inside the value.
      const unsigned char* t = sqlite3_column_text(st, i);
      out += t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)))
               : "<null>";
    }
    out += "\n";
  }
  // sqlite3_close refuses to close while a statement is still open.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::unique_ptr<repl::TODBCDatabase> OdbcTarget::Connect() {
  std::unique_ptr<repl::TDatabase> db(repl::DatabaseCreators[repl::DB_ODBC]());
  auto* odbc = dynamic_cast<repl::TODBCDatabase*>(db.get());
  if (!odbc) throw std::runtime_error("kind 2 did not create an ODBC database");
  // Ownership is given up only after the cast has succeeded; before that, the throw lets db delete
  // the object.
  db.release();
  std::unique_ptr<repl::TODBCDatabase> result(odbc);
  result->ConnectionString = dsn_;
  result->Name = "Target";
  if (result->Connect(DriverUser(driver_), "", "") != 0)
    throw std::runtime_error("cannot connect to " + dsn_);
  return result;
}

// Keeps a pointer to target, which must outlive the pair. Source and target share the table and
// column names.
TestPair::TestPair(repl::TDatabase& target, const RelationSpec& spec) {
  pair_.Name = "Test";
  pair_.Target = &target;
  pair_.ConflictMethod = spec.method;
  relation_ = pair_.AddRelation(1, "", spec.table, spec.time_field, spec.schema, spec.table, spec.target_type, 0,
                                spec.method, repl::FK_ERROR, ';');
  relation_->KeySourceNames = relation_->KeyTargetNames = spec.keys;
  relation_->DataSourceNames = relation_->DataTargetNames = spec.data;
  relation_->KeyCount = static_cast<int16_t>(spec.keys.size());
  relation_->DataCount = static_cast<int16_t>(spec.data.size());
  if (!spec.time_field.empty()) {
    for (size_t i = 0; i < spec.keys.size(); ++i)
      if (spec.keys[i] == spec.time_field) relation_->TimeFieldIndex = static_cast<int16_t>(i);
    // The index counts the keys first, then the data: with key id and data name, qty, changed, the
    // field changed gets 1 + 2 = 3, the position of its value in the row.
    for (size_t j = 0; j < spec.data.size(); ++j)
      if (spec.data[j] == spec.time_field) relation_->TimeFieldIndex = static_cast<int16_t>(spec.keys.size() + j);
  }
}

TestPair::~TestPair() = default;

repl::TLogRowPtr TestPair::Row(uint32_t type) { return repl::NewLogRow(relation_, type); }

}  // namespace odbctest
