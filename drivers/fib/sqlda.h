// SQL descriptor areas of the Firebird and InterBase clients, the one-block column buffer bound to them, and the
// small client helpers that both drivers and both configuration readers share.
//
// Two descriptor layouts: version 1 is the client's own XSQLDA/XSQLVAR (ibase.h, 160-byte entries); version 2 is
// the InterBase client's layout for long metadata names (312-byte entries), declared here and pinned to its sizes
// and offsets by static_asserts. Both share the 24-byte header, so code that reads `version` first may take either.
//
// Column buffer: CalcBufferSize lays out the first n entries of a descriptor (data area, then a 2-byte null
// indicator per entry) and leaves each entry's offsets in its sqldata/sqlind fields; SetUpSQLVARs must then be
// called exactly once on the same entries: it adds the buffer's address to both fields and names the entries.
//
// Every function is free and stateless (safe from any thread on its own arguments). Failures: allocation raises
// std::bad_alloc; names too long for a layout raise "BUGCHECK" through RaiseError; StrToTimestamp raises "TSTr"
// ("Unknown date format (%s)", "Unknown time format (%s)"). Descriptors are released with FreeIfSet (one block),
// or by their owner (TSQLDAPtr).
#pragma once

#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace repl {

// SQL type codes that no client header of ours names.
constexpr int16_t kSQLIBBoolean = 590;    // InterBase boolean, 2 bytes
constexpr int16_t kSQLFBBoolean = 32764;  // Firebird boolean, 1 byte (SQL_BOOLEAN)
constexpr int kCharsetOctets = 1;         // low byte of a character column's sub-type
constexpr int kCharsetUnicodeFss = 3;
constexpr int kCharsetUtf8 = 4;

// The InterBase array descriptor of the second version (68-byte names; bounds at byte 148), the array
// counterpart of XSQLVAR2; the classic ISC_ARRAY_DESC of ibase.h keeps 32-byte names (bounds at byte 72).
struct ISC_ARRAY_DESC_V2 {
  short array_desc_version;
  unsigned char array_desc_dtype;
  char array_desc_subtype;
  char array_desc_scale;
  unsigned short array_desc_length;
  char array_desc_field_name[68];
  char array_desc_relation_name[68];
  short array_desc_dimensions;
  short array_desc_flags;
  ISC_ARRAY_BOUND array_desc_bounds[16];
};
static_assert(offsetof(ISC_ARRAY_DESC_V2, array_desc_bounds) == 148, "version-2 array descriptor");
static_assert(offsetof(ISC_ARRAY_DESC, array_desc_bounds) == 72, "classic array descriptor");

struct XSQLVAR2 {
  int16_t sqltype;
  int16_t sqlscale;
  int16_t sqlprecision;
  int16_t sqlsubtype;
  int16_t sqllen;
  char* sqldata;
  int16_t* sqlind;
  int16_t sqlname_length;
  char sqlname[68];
  int16_t relname_length;
  char relname[68];
  int16_t ownname_length;
  char ownname[68];
  int16_t aliasname_length;
  char aliasname[68];
};

struct XSQLDA2 {
  int16_t version;
  char sqldaid[8];
  int32_t sqldabc;
  int16_t sqln;
  int16_t sqld;
  XSQLVAR2 sqlvar[1];
};

static_assert(sizeof(XSQLVAR) == 160 && offsetof(XSQLVAR, sqldata) == 8 && offsetof(XSQLVAR, sqlind) == 16 &&
                  offsetof(XSQLVAR, sqlname) == 26 && offsetof(XSQLVAR, relname) == 60 &&
                  offsetof(XSQLVAR, aliasname) == 128,
              "version-1 entry layout");
static_assert(offsetof(XSQLDA, sqlvar) == 24 && offsetof(XSQLDA, sqln) == 16 && offsetof(XSQLDA, sqld) == 18,
              "descriptor header");
static_assert(sizeof(XSQLVAR2) == 312 && offsetof(XSQLVAR2, sqllen) == 8 && offsetof(XSQLVAR2, sqldata) == 16 &&
                  offsetof(XSQLVAR2, sqlind) == 24 && offsetof(XSQLVAR2, sqlname_length) == 32 &&
                  offsetof(XSQLVAR2, sqlname) == 34 && offsetof(XSQLVAR2, relname_length) == 102 &&
                  offsetof(XSQLVAR2, relname) == 104 && offsetof(XSQLVAR2, ownname) == 174 &&
                  offsetof(XSQLVAR2, aliasname_length) == 242 && offsetof(XSQLVAR2, aliasname) == 244,
              "version-2 entry layout");
static_assert(offsetof(XSQLDA2, sqlvar) == 24 && offsetof(XSQLDA2, sqln) == 16 && offsetof(XSQLDA2, sqld) == 18,
              "version-2 header");

constexpr size_t kSQLDAHeaderSize = 24;
constexpr size_t SQLDA1Size(size_t n) { return kSQLDAHeaderSize + sizeof(XSQLVAR) * n; }
constexpr size_t SQLDA2Size(size_t n) { return kSQLDAHeaderSize + sizeof(XSQLVAR2) * n; }

// A one-entry version-1 descriptor as statements embed it (184 bytes).
struct OneVarSQLDA {
  alignas(XSQLDA) unsigned char bytes[SQLDA1Size(1)];
  XSQLDA* sqlda() { return reinterpret_cast<XSQLDA*>(bytes); }
};
static_assert(sizeof(OneVarSQLDA) == 184, "embedded one-entry descriptor");

// Zero-filled descriptors with sqln = n (and version set); nullptr for n = 0. std::bad_alloc on failure.
XSQLDA* AllocXSQLDA1(int n);
XSQLDA2* AllocXSQLDA2(int n);
// version 1 and sqln 1 in an embedded one-entry descriptor (the rest zeroed).
void InitOneVarSQLDA(XSQLDA* sqlda);
// Releases a descriptor block; nullptr is ignored.
void FreeIfSet(void* sqlda);

// Owners of descriptor blocks: the block is released with its owner.
struct TSQLDAFree {
  void operator()(void* sqlda) const { FreeIfSet(sqlda); }
};
using TSQLDAPtr = std::unique_ptr<XSQLDA, TSQLDAFree>;
using TSQLDA2Ptr = std::unique_ptr<XSQLDA2, TSQLDAFree>;

// Lays out one entry at the running offset (see the file comment); type without its null bit.
void SetUpSQLVAR(int type, int length, size_t& ind_offset, size_t& data_offset, size_t& running);

// Buffer size for the first n entries; leaves the offsets in sqldata/sqlind. The XSQLDA form takes either layout
// by the header's version.
size_t CalcBufferSize(XSQLDA* sqlda, int n);
size_t CalcBufferSize(XSQLDA2* sqlda, int n);

// Calls f with entry i of a descriptor of either layout (by the header's version): f takes `auto&` and returns the
// same type for both.
template <typename F>
decltype(auto) WithSQLVAR(XSQLDA* sqlda, int i, F&& f) {
  if (sqlda->version == 2) return f(reinterpret_cast<XSQLDA2*>(sqlda)->sqlvar[i]);
  return f(sqlda->sqlvar[i]);
}
// A descriptor of n entries in the layout of that version (1 or 2), as an XSQLDA pointer that WithSQLVAR reads.
inline XSQLDA* AllocXSQLDA(int version, int n) {
  return version == 2 ? reinterpret_cast<XSQLDA*>(AllocXSQLDA2(n)) : AllocXSQLDA1(n);
}

// A name list: the target (or source) column names of one field list, in order.
using TNameList = std::vector<std::string>;

// Binds the first n entries to the buffer and names those without a name: the lists are consumed one after the
// other; a null list ends the naming (later entries stay unnamed but are bound). Works on both layouts by the
// header's version. Relation and field names must be shorter than 32 characters (version 1) or at most 67
// (version 2), else "Too long relation name for SQLDA version %d: \"%s\"" / "Too long field name ...", "BUGCHECK".
void SetUpSQLVARs(XSQLDA* sqlda, char* buffer, int n, const std::string& relation,
                  std::initializer_list<const TNameList*> lists);
inline void SetUpSQLVARs(XSQLDA2* sqlda, char* buffer, int n, const std::string& relation,
                         std::initializer_list<const TNameList*> lists) {
  SetUpSQLVARs(reinterpret_cast<XSQLDA*>(sqlda), buffer, n, relation, lists);
}

// Describing a prepared statement's parameters through an information request. For isc_dsql_describe_bind the
// Firebird 3 client and engine clear an information buffer of 32 KB twice, which costs more than the description
// itself; isc_dsql_sql_info asked for the same items into a buffer sized for the statement's parameters (a few
// hundred bytes) gets the same description.
// kDescribeParameterItems are the items the describe call asks for (each parameter's position, type, subtype,
// scale, length and four names); DescribeAnswerSize the buffer for n parameters whose names are at most 63 bytes
// each (never above 32,767 bytes, the request's limit).
extern const char kDescribeParameterItems[12];
size_t DescribeAnswerSize(int parameters);
// Fills a version-1 descriptor from the answer to kDescribeParameterItems as isc_dsql_describe_bind fills it: sqld
// is the statement's parameter count, and when the descriptor holds them all each entry takes its type (the lowest
// bit set when it may be NULL), subtype, scale, length and names (empty when the engine has none), its data and
// indicator fields left as they were; a descriptor too short for every parameter keeps its entries. Answers
// false, the descriptor then partly filled, for anything else: a truncated answer, an item or layout it does not
// know, a name longer than an entry holds, a parameter left out or described without a type or length, a
// version-2 descriptor; the caller then describes by the client's call, which fills what it needs anew.
bool DescribeParametersFromInfo(const char* answer, size_t size, XSQLDA* sqlda);

// Copies a VARCHAR area's text to dest and ends it with a NUL (dest must hold the longest text + 1); returns the
// position of the NUL. A non-zero indicator (NULL) gives the empty string.
char* CopyVarchar(int16_t indicator, const void* varchar, char* dest);
// In place: a NUL right after the text inside the area (which needs one spare byte); returns the text.
char* CopyVarchar(int16_t indicator, void* varchar);

// The day number (days since 17 November 1858) and time of day (1/10,000 s) of a date/time text:
// "YYYY-MM-DD", "DD-MON-YYYY" or "D-MON-YYYY", optionally followed by a blank and "H:MM:SS[.ffff]" or
// "HH:MM:SS[.ffff]"; a time alone leaves the day word as it was. Digits are checked; a text that ends before a
// position its format needs is refused (a shorter fraction is completed with zeros), and so is a day its month does
// not have ("2024-02-30", "2023-02-29": "Unknown date format").
struct TFIBTimestamp {
  int32_t day = 0;
  uint32_t time = 0;
};
void StrToTimestamp(const char* text, size_t length, TFIBTimestamp& dest);

// The client's date encoding: EncodeDayNumber(1858, 11, 17) is 0, (2000, 1, 1) is 51,544.
int32_t EncodeDayNumber(int year, int month, int day);

// Zeroes the four count bytes after every name of a version-1 event parameter buffer; any other version logs a
// warning and changes nothing.
void ClearEventCounts(unsigned char* epb, int size);

}  // namespace repl
