// What the ODBC statement files share inside the driver: the kinds of a column's SQL type, how a time of day is
// sent, and the sizes a parameter is bound with. Included only by the statement files.
#pragma once

#include <algorithm>

#include "drivers/odbc/odbc_call.h"
#include "drivers/odbc/odbc_statement.h"

namespace repl::odbc_statement {

inline bool IsDateType(SQLSMALLINT t) { return t == SQL_DATE || t == SQL_TYPE_DATE; }
inline bool IsTimeType(SQLSMALLINT t) { return t == SQL_TIME || t == SQL_TYPE_TIME; }
inline bool IsTimestampType(SQLSMALLINT t) { return t == SQL_TIMESTAMP || t == SQL_TYPE_TIMESTAMP; }

// A time of day of a column that holds fractions of a second goes as its text: ODBC's time structure has whole
// seconds only, and sent in it 23:59:59.9999 arrives as 23:59:59. The SQLite driver reports 10 decimal digits
// for TIME and keeps the text it is given.
inline bool TimeAsText(const ODBCSqlVar& v) { return IsTimeType(v.SqlType) && v.DecimalDigits > 0; }
inline SQLSMALLINT TimeTextDigits(const ODBCSqlVar& v) { return std::min<SQLSMALLINT>(v.DecimalDigits, 9); }

// The C type a parameter is bound with: its description's, but text for a timestamp that goes as its text.
inline SQLSMALLINT BindCType(const ODBCSqlVar& v) { return v.TimestampAsText ? SQL_C_CHAR : v.CType; }

// The SQL type, column size and decimal digits a parameter is bound with (odbc_statement.cpp).
SQLSMALLINT BindSizes(const ODBCSqlVar& v, SQLULEN& size, SQLSMALLINT& digits);

}  // namespace repl::odbc_statement
