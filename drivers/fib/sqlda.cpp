/*
 * Allocates SQL descriptors, lays out and binds the single buffer behind their columns, and
 * converts between client formats and plain values: varchars, timestamps, event buffers and
 * parameter descriptions. For a buffer, CalcBufferSize first leaves offsets in the pointer fields,
 * the caller allocates that many bytes, and SetUpSQLVARs turns the offsets into addresses; until
 * then the fields must not be followed. Both descriptor versions run through the same templates,
 * chosen by the version in the header. DescribeParametersFromInfo stands apart: it parses an
 * information answer and reports false when the caller must describe another way.
 */
#include "drivers/fib/sqlda.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/exceptions.h"
#include "core/log.h"

namespace repl {

namespace {

// Uses calloc because FreeIfSet releases with free. The zeros count too: a name length of 0 is
// what marks an entry as unnamed for BindAndName.
void* AllocZeroed(size_t size) {
  void* p = std::calloc(1, size);
  if (!p) throw std::bad_alloc();
  return p;
}

// Rounds up to a multiple of a, which must not be 0: RoundUp(5, 4) is 8 and RoundUp(8, 4) stays 8.
size_t RoundUp(size_t x, size_t a) { return (x + a - 1) / a * a; }

template <typename Var>
size_t CalcBufferSizeOf(Var* vars, int n) {
  size_t running = 0;
  for (int i = 0; i < n; ++i) {
    size_t ind = 0, data = 0;
    // The lowest bit of sqltype says that the column may be NULL; it is masked off so that a
    // nullable type meets the same case as its plain form.
    SetUpSQLVAR(vars[i].sqltype & ~1, vars[i].sqllen, ind, data, running);
    vars[i].sqldata = reinterpret_cast<char*>(data);
    vars[i].sqlind = reinterpret_cast<int16_t*>(ind);
  }
  return running;
}

// Walks entries and names in step. With the lists {A, B} and {K}, three unnamed entries become A,
// B and K. The limit is one less than the name arrays hold, which leaves room for the NUL.
template <typename Var>
void BindAndName(Var* vars, char* buffer, int n, const std::string& relation,
                 std::initializer_list<const TNameList*> lists, size_t limit, int version) {
  if (relation.size() > limit)
    RaiseError("BUGCHECK", "Too long relation name for SQLDA version %d: \"%s\"", version, relation.c_str());
  auto list = lists.begin();
  const TNameList* current = nullptr;
  size_t index = 0;
  bool ended = false;
  for (int i = 0; i < n; ++i) {
    Var& v = vars[i];
    // A loop rather than a single test, because an empty list has to be passed over. The end of
    // the lists is tested before the dereference, and it or a null list stops the naming for all
    // later entries.
    while (!ended && (!current || index >= current->size())) {
      if (list == lists.end() || *list == nullptr) {
        ended = true;
        current = nullptr;
        break;
      }
      current = *list++;
      index = 0;
    }
    // An entry that already has a name keeps it.
    if (v.sqlname_length == 0 && current && index < current->size()) {
      const std::string& field = (*current)[index];
      if (field.size() > limit)
        RaiseError("BUGCHECK", "Too long field name for SQLDA version %d: \"%s\"", version, field.c_str());
      memcpy(v.relname, relation.data(), relation.size());
      v.relname[relation.size()] = '\0';
      v.relname_length = static_cast<int16_t>(relation.size());
      memcpy(v.sqlname, field.data(), field.size());
      v.sqlname[field.size()] = '\0';
      v.sqlname_length = static_cast<int16_t>(field.size());
    }
    v.sqldata = buffer + reinterpret_cast<uintptr_t>(v.sqldata);
    v.sqlind = reinterpret_cast<int16_t*>(buffer + reinterpret_cast<uintptr_t>(v.sqlind));
    // The position advances for an entry that kept its own name too; otherwise the names after it
    // would shift by one column.
    if (current) ++index;
  }
}

// The position is checked before the character is read, so a text that ends early raises the same
// error as a wrong character.
int Digit(const std::string& text, size_t pos, const char* format) {
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') RaiseError("TSTr", format, text.c_str());
  return text[pos] - '0';
}

int Number(const std::string& text, size_t pos, size_t count, const char* format) {
  int v = 0;
  for (size_t i = 0; i < count; ++i) v = v * 10 + Digit(text, pos + i, format);
  return v;
}

// The month of a name at pos (upper-case letters only), 0 when unknown.
int MonthOf(const std::string& s, size_t pos) {
  // Positions past the end read as NUL, so a cut-off name such as "JU" falls through to 0.
  auto at = [&](size_t i) -> char { return pos + i < s.size() ? s[pos + i] : '\0'; };
  switch (at(0)) {
    case 'A':
      return at(1) == 'P' ? 4 : at(1) == 'U' ? 8 : 0;
    case 'D':
      return 12;
    case 'F':
      return 2;
    case 'J':
      if (at(1) == 'A') return 1;
      if (at(1) == 'U') return at(2) == 'L' ? 7 : at(2) == 'N' ? 6 : 0;
      return 0;
    // MAR and MAY differ only in their third letter.
    case 'M':
      return at(2) == 'R' ? 3 : at(2) == 'Y' ? 5 : 0;
    case 'N':
      return 11;
    case 'O':
      return 10;
    case 'S':
      return 9;
    default:
      return 0;
  }
}

// The month must already be known to lie in 1 to 12, as it indexes the table. By the century rule
// 2000 has a 29 February and 1900 has none.
int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The count must fit the 16-bit sqln.
XSQLDA* AllocXSQLDA1(int n) {
  if (n <= 0) return nullptr;
  auto* d = static_cast<XSQLDA*>(AllocZeroed(SQLDA1Size(n)));
  d->version = SQLDA_VERSION1;
  d->sqln = static_cast<ISC_SHORT>(n);
  return d;
}

XSQLDA2* AllocXSQLDA2(int n) {
  if (n <= 0) return nullptr;
  auto* d = static_cast<XSQLDA2*>(AllocZeroed(SQLDA2Size(n)));
  d->version = 2;
  d->sqln = static_cast<int16_t>(n);
  return d;
}

void InitOneVarSQLDA(XSQLDA* sqlda) {
  memset(sqlda, 0, SQLDA1Size(1));
  sqlda->version = SQLDA_VERSION1;
  sqlda->sqln = 1;
}

void FreeIfSet(void* sqlda) {
  if (sqlda) std::free(sqlda);
}

// Places the data, then its indicator at the next even offset, and leaves running behind both.
// From 0, a SQL_VARYING of length 5 takes 7 bytes at 0, its indicator goes to 8 and running
// becomes 10; a 4-byte integer after it starts at 12, with its indicator at 16.
void SetUpSQLVAR(int type, int length, size_t& ind_offset, size_t& data_offset, size_t& running) {
  LogMessage(7, "SetUpSQLVAR type=%d, len=%d", type, length);
  if (length < 0) length = 0;
  size_t size = static_cast<size_t>(length);
  size_t align;
  switch (type) {
    case SQL_TEXT:
      align = 1;
      break;
    case SQL_VARYING:
      // The 2-byte length word in front of the text is not part of sqllen, so it is added here and
      // sets the alignment.
      align = 2;
      size += 2;
      break;
    case SQL_TIMESTAMP:
    case SQL_BLOB:
    case SQL_QUAD:
      // These are pairs of 32-bit words, so 4 is enough; the default case would align their 8
      // bytes to 8.
      align = 4;
      break;
    default:
      // Scalars align to their own width; anything odd-sized or wider than a double falls back to bytes/8.
      align = size == 1 || size == 2 || size == 4 || size == 8 ? size : size > 8 ? 8 : 1;
      break;
  }
  running = RoundUp(running, align);
  data_offset = running;
  running += size;
  running = RoundUp(running, 2);
  ind_offset = running;
  running += 2;
}

size_t CalcBufferSize(XSQLDA* sqlda, int n) {
  if (sqlda->version == 2) return CalcBufferSize(reinterpret_cast<XSQLDA2*>(sqlda), n);
  LogMessage(7, "CalcBufferSize v1");
  return CalcBufferSizeOf(sqlda->sqlvar, n);
}

size_t CalcBufferSize(XSQLDA2* sqlda, int n) {
  LogMessage(7, "CalcBufferSize v2");
  return CalcBufferSizeOf(sqlda->sqlvar, n);
}

void SetUpSQLVARs(XSQLDA* sqlda, char* buffer, int n, const std::string& relation,
                  std::initializer_list<const TNameList*> lists) {
  LogMessage(7, "SetUpSQLVARs");
  if (sqlda->version == 2)
    BindAndName(reinterpret_cast<XSQLDA2*>(sqlda)->sqlvar, buffer, n, relation, lists, 67, 2);
  else
    BindAndName(sqlda->sqlvar, buffer, n, relation, lists, 31, 1);
}

// The length word is copied out with memcpy, so the area needs no alignment. For a NULL the area
// is not read at all, and a negative length counts as empty.
char* CopyVarchar(int16_t indicator, const void* varchar, char* dest) {
  if (indicator) {
    dest[0] = '\0';
    return dest;
  }
  int16_t len;
  memcpy(&len, varchar, 2);
  if (len < 0) len = 0;
  memcpy(dest, static_cast<const char*>(varchar) + 2, static_cast<size_t>(len));
  dest[len] = '\0';
  return dest + len;
}

char* CopyVarchar(int16_t indicator, void* varchar) {
  char* text = static_cast<char*>(varchar) + 2;
  int16_t len = 0;
  if (!indicator) memcpy(&len, varchar, 2);
  if (len < 0) len = 0;
  text[len] = '\0';
  return text;
}

// The first dash and the first blank decide the form: a dash ahead of any blank means a date comes
// first, otherwise the text is taken as a time and dest.day is left alone.
void StrToTimestamp(const char* text, size_t length, TFIBTimestamp& dest) {
  const std::string s(text, strnlen(text, length));
  const char* kDate = "Unknown date format (%s)";
  const char* kTime = "Unknown time format (%s)";
  size_t blank = s.find(' ');
  size_t dash = s.find('-');
  if (dash != std::string::npos && (blank == std::string::npos || dash < blank)) {
    int year, month, day;
    // The dash's position tells the two date forms apart: 4 for "2024-03-05", 1 or 2 for
    // "5-MAR-2024".
    if (dash == 4) {
      year = Number(s, 0, 4, kDate);
      month = Number(s, 5, 2, kDate);
      day = Number(s, 8, 2, kDate);
    } else if (dash == 2 || dash == 1) {
      day = Number(s, 0, dash, kDate);
      month = MonthOf(s, dash + 1);
      if (!month) RaiseError("TSTr", kDate, s.c_str());
      // Skips the dash, three month letters and the second dash: in "5-MAR-2024" the first dash is
      // at 1 and the year starts at 6.
      year = Number(s, dash + 5, 4, kDate);
    } else {
      RaiseError("TSTr", kDate, s.c_str());
    }
    // A day the month does not have ("2024-02-30") is refused, never carried over into the next month.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) RaiseError("TSTr", kDate, s.c_str());
    dest.day = EncodeDayNumber(year, month, day);
  } else {
    // A dash that does not belong to a date is forgotten, so that the test for a date alone below
    // does not return early.
    dash = std::string::npos;
  }
  dest.time = 0;
  if (dash != std::string::npos && blank == std::string::npos) return;
  const std::string t = blank == std::string::npos ? s : s.substr(blank + 1);
  // No colon among the first four characters leaves the time at midnight, so a date with a
  // trailing blank reads as the date alone. A colon must otherwise follow one or two digits.
  size_t colon = t.substr(0, 4).find(':');
  if (colon == std::string::npos) return;
  if (colon != 1 && colon != 2) RaiseError("TSTr", kTime, t.c_str());
  uint32_t hours = static_cast<uint32_t>(Number(t, 0, colon, kTime));
  uint32_t minutes = static_cast<uint32_t>(Number(t, colon + 1, 2, kTime));
  if (colon + 3 >= t.size() || t[colon + 3] != ':') RaiseError("TSTr", kTime, t.c_str());
  uint32_t seconds = static_cast<uint32_t>(Number(t, colon + 4, 2, kTime));
  if (minutes > 59 || seconds > 59) RaiseError("TSTr", kTime, t.c_str());
  // Counted in 1/10,000 s: "1:02:03" gives 36,000,000 + 1,200,000 + 30,000 = 37,230,000.
  uint32_t time = hours * 36000000u + minutes * 600000u + seconds * 10000u;
  size_t pos = colon + 6;
  if (pos < t.size() && t[pos] == '.') {
    // Digits are weighted by place, so ".5" adds 5,000 and ".25" adds 2,500; digits after the
    // fourth are ignored.
    static const uint32_t kWeights[4] = {1000, 100, 10, 1};
    for (int i = 0; i < 4 && pos + 1 + i < t.size(); ++i) time += kWeights[i] * Digit(t, pos + 1 + i, kTime);
  }
  dest.time = time;
}

// Counts years from March so that the leap day falls at the end. For 2000-01-01 the month becomes
// 10 and the year 1999, hence c = 19 and ya = 99, and 693960 + 36159 + 306 + 1 - 678882 gives
// 51544.
int32_t EncodeDayNumber(int year, int month, int day) {
  if (month > 2) {
    month -= 3;
  } else {
    month += 9;
    year -= 1;
  }
  int64_t c = year / 100;
  int64_t ya = year - 100 * c;
  return static_cast<int32_t>((146097 * c) / 4 + (1461 * ya) / 4 + (153 * month + 2) / 5 + day - 678882);
}

// After the version byte each event is a length byte, the name and four count bytes. With a name
// of 3 the length is at 1, the name at 2 to 4, and bytes 5 to 8 are cleared. The size is tested
// first so that an empty buffer is not read.
void ClearEventCounts(unsigned char* epb, int size) {
  LogMessage(7, "Clearing event buffer %p size %d", static_cast<void*>(epb), size);
  if (size <= 0 || epb[0] != 1) {
    LogMessage(2, "New (unknown) format EPB found. Events may fail.");
    return;
  }
  int pos = 1;
  while (pos < size) {
    int len = epb[pos];
    pos += 1 + len;
    if (pos + 4 > size) break;  // a damaged buffer: never write past its end
    memset(epb + pos, 0, 4);
    pos += 4;
  }
}

// These are bytes with no closing NUL, so the length must be passed along with them. The parser
// below relies on the bind item and the count coming ahead of the parameters.
const char kDescribeParameterItems[12] = {
    isc_info_sql_bind,     isc_info_sql_describe_vars, isc_info_sql_sqlda_seq, isc_info_sql_type,
    isc_info_sql_sub_type, isc_info_sql_scale,         isc_info_sql_length,    isc_info_sql_field,
    isc_info_sql_relation, isc_info_sql_owner,         isc_info_sql_alias,     isc_info_sql_describe_end};

namespace {

// A parameter's answer: its position, four numbers of 4 bytes and four names of at most 63 bytes, each item with
// its code and 2-byte length, and the end of its description.
constexpr size_t kDescribedParameterSize = 5 * 7 + 4 * (3 + 63) + 1;
// The bind and count items before the parameters and the end after them.
constexpr size_t kDescribeHeaderSize = 16;
constexpr size_t kInfoRequestLimit = 32767;

// The little-endian integer of 1 to 4 bytes, sign-extended from its last byte, as the client reads info values.
int32_t InfoInteger(const unsigned char* p, size_t length) {
  // Built unsigned, then filled with ones above the last byte when its top bit is set: the single
  // byte 0xFE becomes -2. The length must be 1 to 4, which callers check, since 0 would read
  // before p.
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) value |= uint32_t{p[i]} << (8 * i);
  if (length < 4 && (p[length - 1] & 0x80)) value |= ~uint32_t{0} << (8 * length);
  return static_cast<int32_t>(value);
}

// One of an entry's names from an info item: false when it does not fit the entry (the name and its NUL).
template <size_t N>
bool CopyInfoName(char (&name)[N], ISC_SHORT& name_length, const unsigned char* p, size_t length) {
  if (length >= N) return false;
  memcpy(name, p, length);
  name[length] = '\0';
  name_length = static_cast<ISC_SHORT>(length);
  return true;
}

}  // namespace

// Each parameter may need 300 bytes, so 3 give 916. From 110 on the limit applies; an answer that
// does not fit is then refused by the parser as truncated.
size_t DescribeAnswerSize(int parameters) {
  const size_t n = parameters > 0 ? static_cast<size_t>(parameters) : 0;
  return std::min(kInfoRequestLimit, kDescribeHeaderSize + n * kDescribedParameterSize);
}

// Reads the answer as a sequence in which each parameter is opened by its position, filled by its
// items and closed by the describe-end code. A statement without parameters succeeds with sqld 0.
bool DescribeParametersFromInfo(const char* answer, size_t size, XSQLDA* sqlda) {
  if (!answer || !sqlda || sqlda->version != SQLDA_VERSION1 || sqlda->sqln < 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(answer);
  const unsigned char* const end = p + size;
  if (p == end || *p++ != isc_info_sql_bind) return false;
  int count = -1;          // from the count item, which comes before the parameters
  int current = 0;         // the position of the parameter being or last described (1-based; 0 before the first)
  bool open = false;       // between that parameter's position and the end of its description
  bool typed = false, sized = false;
  XSQLVAR* var = nullptr;  // its entry, null when the descriptor is too short
  bool ended = false;
  while (p < end && !ended) {
    const unsigned char item = *p++;
    if (item == isc_info_end) {
      ended = true;
      continue;
    }
    if (item == isc_info_truncated) return false;
    // This code, like the end and truncation codes, is a lone byte, so it must be handled before a
    // length is read.
    if (item == isc_info_sql_describe_end) {
      if (!open || !typed || !sized) return false;
      open = false;
      continue;
    }
    if (end - p < 2) return false;
    // The length has its low byte first, and the value must fit in what is left before p moves
    // past it.
    const size_t length = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8;
    p += 2;
    if (static_cast<size_t>(end - p) < length) return false;
    const unsigned char* value = p;
    p += length;
    if (item == isc_info_sql_describe_vars) {
      if (count >= 0 || length < 1 || length > 4) return false;
      count = InfoInteger(value, length);
      if (count < 0 || count > INT16_MAX) return false;
      continue;
    }
    if (item == isc_info_sql_sqlda_seq) {
      // The parameters come in their order, each once, each closed before the next.
      if (count < 0 || open || length < 1 || length > 4) return false;
      const int seq = InfoInteger(value, length);
      // After parameter 2 only 3 is accepted, and nothing above the count, so the index into
      // sqlvar stays in range.
      if (seq != current + 1 || seq > count) return false;
      current = seq;
      open = true;
      typed = sized = false;
      // As the describe call does, a descriptor too short for every parameter learns their count alone.
      var = count <= sqlda->sqln ? &sqlda->sqlvar[seq - 1] : nullptr;
      // Clears what an earlier use of the descriptor may have left, since subtype, scale and names
      // may be absent from the answer.
      if (var) {
        var->sqlsubtype = 0;
        var->sqlscale = 0;
        var->sqlname_length = var->relname_length = var->ownname_length = var->aliasname_length = 0;
        var->sqlname[0] = var->relname[0] = var->ownname[0] = var->aliasname[0] = '\0';
      }
      continue;
    }
    if (!open) return false;
    switch (item) {
      case isc_info_sql_type:
      case isc_info_sql_sub_type:
      case isc_info_sql_scale:
      case isc_info_sql_length: {
        if (length < 1 || length > 4) return false;
        const auto number = static_cast<ISC_SHORT>(InfoInteger(value, length));
        if (item == isc_info_sql_type) {
          // Noted even when there is no entry to fill, because the check at the end of the
          // description applies to a short descriptor too.
          typed = true;
          if (var) var->sqltype = number;
        } else if (item == isc_info_sql_length) {
          sized = true;
          if (var) var->sqllen = number;
        } else if (var) {
          (item == isc_info_sql_sub_type ? var->sqlsubtype : var->sqlscale) = number;
        }
        break;
      }
      case isc_info_sql_field:
        if (var && !CopyInfoName(var->sqlname, var->sqlname_length, value, length)) return false;
        break;
      case isc_info_sql_relation:
        if (var && !CopyInfoName(var->relname, var->relname_length, value, length)) return false;
        break;
      case isc_info_sql_owner:
        if (var && !CopyInfoName(var->ownname, var->ownname_length, value, length)) return false;
        break;
      case isc_info_sql_alias:
        if (var && !CopyInfoName(var->aliasname, var->aliasname_length, value, length)) return false;
        break;
      default:
        // An unknown item is refused rather than skipped, which sends the caller to the client's
        // own describe call.
        return false;
    }
  }
  // The answer ended after every parameter of the statement, each described whole.
  if (!ended || count < 0 || open || current != count) return false;
  // Set last, so a refused answer leaves sqld unchanged even though entries may have been written.
  sqlda->sqld = static_cast<ISC_SHORT>(count);
  return true;
}

}  // namespace repl
