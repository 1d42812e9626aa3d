// Conversions between the external (SQLT) forms of the call interface and the values the stand-in keeps in
// SQLite: numbers as integers or reals, DATE as 'YYYY-MM-DD HH24:MI:SS' and TIMESTAMP as
// 'YYYY-MM-DD HH24:MI:SS.FF9' (so that they compare correctly as text), intervals in their text form, LOB
// contents as text (CLOB) or blobs (BLOB).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/oci/tier2.h"

namespace platform::oci {

struct SqlVal {
  enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
  int64_t i = 0;
  double d = 0;
  std::string s;  // text or blob bytes
  static SqlVal Of(sqlite3_value* v);
  static SqlVal Column(sqlite3_stmt* st, int col);
  void BindTo(sqlite3_stmt* st, int index) const;
};

// Where a value goes or comes from: one element of a bind or define array.
struct Slot {
  void* valuep = nullptr;
  sb4 value_sz = 0;
  ub2 dty = 0;
  sb2* ind = nullptr;
  ub2* len = nullptr;
  ub2* rcode = nullptr;
  bool Descriptor() const;  // LOB, timestamp and interval types travel as descriptor pointers
  Slot Element(ub4 i) const;
};

// Reads an input value. OCI_ERROR with a record for a malformed value (ORA-01480 and the like).
sword ReadSlot(const Slot& s, Env* env, OCIError* errhp, SqlVal* out);
// After a fetched value was written into a CLOB locator: the locator takes the column's character-set form
// (SQLCS_NCHAR for an NCLOB column), which its reads and writes must name.
void MarkNationalLob(const Slot& s, const char* declared_type, const SqlVal& v);
// Writes an output value. OCI_SUCCESS, OCI_SUCCESS_WITH_INFO when truncated, OCI_ERROR (ORA-01405 for a NULL
// without an indicator, conversion errors). `truncated` tells the caller a value was cut.
sword WriteSlot(const Slot& s, Env* env, OCIError* errhp, const SqlVal& v, bool* truncated);

// DATE bytes and the stored text.
std::string DateText(const unsigned char* b);
bool DateBytes(const std::string& text, unsigned char* b);

// A number value's text (Oracle's text-minimum form for reals).
std::string NumberText(const SqlVal& v);

// Numbers in NUMBER columns are stored as decimal text, exact to the 38 and more digits a NUMBER keeps, in
// columns with text affinity whose collation orders them by value. The declared type of such a column
// (NUMBER_TEXT(10,2), WHOLE_TEXT for INTEGER ...) tells it.
constexpr const char* kNumberCollation = "YORV_NUMBER";
bool IsNumberColumn(const char* declared_type);
int CompareNumberTexts(void*, int n1, const void* s1, int n2, const void* s2);
// CHAR and NCHAR columns compare with Oracle's blank-padded semantics (values that differ only in trailing
// blanks are equal) and are read back blank-padded to their length (bytes, or characters with character
// semantics), as Oracle stores them; the declared type is CHAR(n) or CHAR(n,1).
constexpr const char* kCharCollation = "YORV_CHAR";
int CompareBlankPadded(void*, int n1, const void* s1, int n2, const void* s2);
// The value padded to the length of the CHAR column `declared_type`; other values as they are.
SqlVal CharColumnValue(const char* declared_type, const SqlVal& stored);
// A value read from a NUMBER column as the stand-in hands it on: an integer when it fits 64 bits, else the exact
// text in Oracle's text-minimum form.
SqlVal NumberColumnValue(const SqlVal& stored);

}  // namespace platform::oci
