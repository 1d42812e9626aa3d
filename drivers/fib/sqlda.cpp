#include "drivers/fib/sqlda.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/exceptions.h"
#include "core/log.h"

namespace repl {

namespace {

void* AllocZeroed(size_t size) {
  void* p = std::calloc(1, size);
  if (!p) throw std::bad_alloc();
  return p;
}

size_t RoundUp(size_t x, size_t a) { return (x + a - 1) / a * a; }

template <typename Var>
size_t CalcBufferSizeOf(Var* vars, int n) {
  size_t running = 0;
  for (int i = 0; i < n; ++i) {
    size_t ind = 0, data = 0;
    SetUpSQLVAR(vars[i].sqltype & ~1, vars[i].sqllen, ind, data, running);
    vars[i].sqldata = reinterpret_cast<char*>(data);
    vars[i].sqlind = reinterpret_cast<int16_t*>(ind);
  }
  return running;
}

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
    while (!ended && (!current || index >= current->size())) {
      if (list == lists.end() || *list == nullptr) {
        ended = true;
        current = nullptr;
        break;
      }
      current = *list++;
      index = 0;
    }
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
    if (current) ++index;
  }
}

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

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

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
      align = 2;
      size += 2;
      break;
    case SQL_TIMESTAMP:
    case SQL_BLOB:
    case SQL_QUAD:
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

void StrToTimestamp(const char* text, size_t length, TFIBTimestamp& dest) {
  const std::string s(text, strnlen(text, length));
  const char* kDate = "Unknown date format (%s)";
  const char* kTime = "Unknown time format (%s)";
  size_t blank = s.find(' ');
  size_t dash = s.find('-');
  if (dash != std::string::npos && (blank == std::string::npos || dash < blank)) {
    int year, month, day;
    if (dash == 4) {
      year = Number(s, 0, 4, kDate);
      month = Number(s, 5, 2, kDate);
      day = Number(s, 8, 2, kDate);
    } else if (dash == 2 || dash == 1) {
      day = Number(s, 0, dash, kDate);
      month = MonthOf(s, dash + 1);
      if (!month) RaiseError("TSTr", kDate, s.c_str());
      year = Number(s, dash + 5, 4, kDate);
    } else {
      RaiseError("TSTr", kDate, s.c_str());
    }
    // A day the month does not have ("2024-02-30") is refused, never carried over into the next month.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) RaiseError("TSTr", kDate, s.c_str());
    dest.day = EncodeDayNumber(year, month, day);
  } else {
    dash = std::string::npos;
  }
  dest.time = 0;
  if (dash != std::string::npos && blank == std::string::npos) return;
  const std::string t = blank == std::string::npos ? s : s.substr(blank + 1);
  size_t colon = t.substr(0, 4).find(':');
  if (colon == std::string::npos) return;
  if (colon != 1 && colon != 2) RaiseError("TSTr", kTime, t.c_str());
  uint32_t hours = static_cast<uint32_t>(Number(t, 0, colon, kTime));
  uint32_t minutes = static_cast<uint32_t>(Number(t, colon + 1, 2, kTime));
  if (colon + 3 >= t.size() || t[colon + 3] != ':') RaiseError("TSTr", kTime, t.c_str());
  uint32_t seconds = static_cast<uint32_t>(Number(t, colon + 4, 2, kTime));
  if (minutes > 59 || seconds > 59) RaiseError("TSTr", kTime, t.c_str());
  uint32_t time = hours * 36000000u + minutes * 600000u + seconds * 10000u;
  size_t pos = colon + 6;
  if (pos < t.size() && t[pos] == '.') {
    static const uint32_t kWeights[4] = {1000, 100, 10, 1};
    for (int i = 0; i < 4 && pos + 1 + i < t.size(); ++i) time += kWeights[i] * Digit(t, pos + 1 + i, kTime);
  }
  dest.time = time;
}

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

}  // namespace repl
