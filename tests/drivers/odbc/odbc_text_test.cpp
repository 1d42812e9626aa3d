// UTF-8 text at the limit of a CHAR(n) and a VARCHAR(n) column, through every ODBC driver and under both locales
// our own process may have (a service has the C locale unless LANG is set). psqlODBC reports a narrow column's
// byte length by our locale, not by the database's: n bytes for VARCHAR(n) under C, 4n but at most 255 under
// C.UTF-8. Whatever it reports, n characters of 1 to 4 bytes each must arrive whole, and one character more must
// be refused with the precise message, nothing stored.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "core/exceptions.h"
#include "core/values.h"
#include "tests/drivers/odbc/odbc_target.h"

namespace {

using namespace repl;
using namespace odbctest;

struct TextRow {
  const char* name;
  Driver driver;
  bool unicode;  // psqlODBC's Unicode driver rather than its ANSI one
  const char* locale;
};

// LC_ALL in the environment and the process's own locale, for the object's life: a driver may read either.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : env_("LC_ALL", std::string(name)) {
    const char* old = setlocale(LC_ALL, nullptr);
    old_ = old ? old : "C";
    setlocale(LC_ALL, name);
  }
  ~ScopedLocale() { setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  testsupport::ScopedEnv env_;
  std::string old_;
};

class OdbcTextTest : public ::testing::TestWithParam<TextRow> {};

std::string Times(const std::string& character, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += character;
  return s;
}

TEST_P(OdbcTextTest, NCharactersOfOneToFourBytesFitAndOneMoreIsRefused) {
  const TextRow& p = GetParam();
  ScopedLocale locale(p.locale);
  auto target = OdbcTarget::Make(p.driver, p.unicode);
  if (!target) GTEST_SKIP() << p.name << " ODBC target is not available here";
  // 100 characters: above the 255 bytes psqlODBC reports at most under C.UTF-8 once they take 3 bytes each.
  constexpr int kLimit = 100;
  target->Execute("CREATE TABLE texts (id INTEGER NOT NULL PRIMARY KEY, vc VARCHAR(100), ch CHAR(100))");
  auto db = target->Connect();
  int id = 0;
  for (const char* column : {"vc", "ch"}) {
    for (const std::string character : {"a", "\xC3\xBC", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80"}) {
      for (int extra : {0, 1}) {
        SCOPED_TRACE(std::string(column) + ": " + std::to_string(kLimit + extra) + " x " + character);
        const std::string text = Times(character, kLimit + extra);
        TestPair pair(*db, RelationSpec("texts", {"id"}, {column}));
        TLogRowPtr row = pair.Row(ROW_INSERT);
        row->Values[0].New = std::make_unique<TDecimalValue>(++id, 0);
        row->Values[1].New = std::make_unique<TStringValue>(text);
        std::string refused;
        try {
          db->EatThis(pair.Pair(), *row);
          TLogRow commit(ROW_COMMIT_POINT);
          db->EatThis(pair.Pair(), commit);
        } catch (const ReplException& e) {
          refused = e.Message();
          TLogRow rollback(ROW_ROLLBACK);
          db->EatThis(pair.Pair(), rollback);
        }
        const std::string where = " FROM texts WHERE id = " + std::to_string(id);
        if (extra == 0) {
          EXPECT_EQ(refused, "");
          EXPECT_EQ(target->Rows(std::string("SELECT ") + column + where), text + "\n");
        } else {
          EXPECT_EQ(refused, std::string("String truncation for field ") + column);
          EXPECT_EQ(target->Rows("SELECT COUNT(*)" + where), "0\n");
        }
        db->ClearStatements();
      }
    }
  }
  db->Disconnect(true);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, OdbcTextTest,
    ::testing::Values(TextRow{"SQLite_C", Driver::kSqlite, false, "C"},
                      TextRow{"SQLite_CUtf8", Driver::kSqlite, false, "C.UTF-8"},
                      TextRow{"PostgreSQLAnsi_C", Driver::kPostgres, false, "C"},
                      TextRow{"PostgreSQLAnsi_CUtf8", Driver::kPostgres, false, "C.UTF-8"},
                      TextRow{"PostgreSQLUnicode_C", Driver::kPostgres, true, "C"},
                      TextRow{"PostgreSQLUnicode_CUtf8", Driver::kPostgres, true, "C.UTF-8"},
                      TextRow{"MariaDB_C", Driver::kMaria, false, "C"},
                      TextRow{"MariaDB_CUtf8", Driver::kMaria, false, "C.UTF-8"}),
    [](const ::testing::TestParamInfo<TextRow>& info) { return std::string(info.param.name); });

}  // namespace
