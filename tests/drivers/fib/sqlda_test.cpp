// Descriptor layouts and the client helpers, without a database.
#include "drivers/fib/sqlda.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/exceptions.h"

namespace {

using namespace repl;

// Owns a version 1 descriptor for the length of a scope, so it is freed even when SetUpSQLVARs
// throws in the middle of a test. The version 2 descriptors below have no such owner and are freed
// by hand.
struct Descriptor {
  explicit Descriptor(int n) : d(AllocXSQLDA1(n)) {}
  ~Descriptor() { FreeIfSet(d); }
  XSQLDA* d;
};

TEST(SQLDA, AllocationSizesAndHeaders) {
  // A header of 24 bytes plus 160 for each variable; version 2 variables take 312 bytes each, so
  // two of them make 624.
  EXPECT_EQ(SQLDA1Size(3), 24u + 480u);
  EXPECT_EQ(SQLDA2Size(2), 24u + 624u);
  // A count of zero yields no descriptor at all, rather than a bare header.
  EXPECT_EQ(AllocXSQLDA1(0), nullptr);
  Descriptor one(3);
  EXPECT_EQ(one.d->version, 1);
  EXPECT_EQ(one.d->sqln, 3);
  XSQLDA2* two = AllocXSQLDA2(2);
  EXPECT_EQ(two->version, 2);
  EXPECT_EQ(two->sqln, 2);
  FreeIfSet(two);
  FreeIfSet(nullptr);
}

TEST(SQLDA, BufferLayoutAlignsDataAndIndicators) {
  struct Case {
    int t1, l1, t2, l2;
    size_t data1, ind1, data2, ind2, size;
  };
  // Offsets traced for the first case: the short fills 0-1 and its two-byte indicator 2-3. The
  // varying value starts at 4 and takes 12 bytes, its two-byte length included, so its indicator
  // lands at 16 and the size is 18. In the third case the one-byte text pushes its indicator to 2,
  // and the INT64 moves from 4 up to 8.
  const Case cases[] = {
      {SQL_SHORT, 2, SQL_VARYING, 10, 0, 2, 4, 16, 18},
      {SQL_TEXT, 3, SQL_LONG, 4, 0, 4, 8, 12, 14},
      {SQL_TEXT, 1, SQL_INT64, 8, 0, 2, 8, 16, 18},
      {SQL_BOOLEAN, 1, SQL_TIMESTAMP, 8, 0, 2, 4, 12, 14},
  };
  for (const auto& c : cases) {
    Descriptor x(2);
    // The low bit of sqltype marks the column as nullable. Only the first variable has it set,
    // which shows that the flag does not disturb the type's size and that an indicator is laid out
    // either way.
    x.d->sqlvar[0].sqltype = static_cast<ISC_SHORT>(c.t1 | 1);
    x.d->sqlvar[0].sqllen = static_cast<ISC_SHORT>(c.l1);
    x.d->sqlvar[1].sqltype = static_cast<ISC_SHORT>(c.t2);
    x.d->sqlvar[1].sqllen = static_cast<ISC_SHORT>(c.l2);
    EXPECT_EQ(CalcBufferSize(x.d, 2), c.size);
    // After CalcBufferSize the pointers hold plain offsets from 0; they become real addresses only
    // once SetUpSQLVARs has been given the buffer.
    EXPECT_EQ(reinterpret_cast<size_t>(x.d->sqlvar[0].sqldata), c.data1);
    EXPECT_EQ(reinterpret_cast<size_t>(x.d->sqlvar[0].sqlind), c.ind1);
    EXPECT_EQ(reinterpret_cast<size_t>(x.d->sqlvar[1].sqldata), c.data2);
    EXPECT_EQ(reinterpret_cast<size_t>(x.d->sqlvar[1].sqlind), c.ind2);
    char buffer[64];
    SetUpSQLVARs(x.d, buffer, 2, "T", {});
    EXPECT_EQ(x.d->sqlvar[1].sqldata, buffer + c.data2);
    EXPECT_EQ(reinterpret_cast<char*>(x.d->sqlvar[1].sqlind), buffer + c.ind2);
  }
}

TEST(SQLDA, NamingFollowsTheListsAndTheirLimits) {
  const TNameList keys{"K"}, empty{};
  Descriptor x(4);
  x.d->sqlvar[2].sqlname_length = 3;  // already named: kept
  memcpy(x.d->sqlvar[2].sqlname, "OWN", 3);
  char buffer[8];
  // Names are taken from the lists in order: the first K goes to variable 0, the empty list adds
  // nothing, and the third list names variable 1. The K behind the null entry is never reached.
  SetUpSQLVARs(x.d, buffer, 4, "REL", {&keys, &empty, &keys, nullptr, &keys});
  EXPECT_EQ(std::string(x.d->sqlvar[0].sqlname), "K");
  EXPECT_EQ(std::string(x.d->sqlvar[0].relname), "REL");
  EXPECT_EQ(std::string(x.d->sqlvar[1].sqlname), "K");
  // The copied name has no terminator of its own, so the length is given here.
  EXPECT_EQ(std::string(x.d->sqlvar[2].sqlname, 3), "OWN");
  EXPECT_EQ(x.d->sqlvar[3].sqlname_length, 0);  // the null list ended the naming

  // Version 1 takes relation names of up to 31 characters; the lambda answers whether the call
  // threw.
  for (auto [length, fits] : {std::pair{31, true}, {32, false}}) {
    Descriptor y(1);
    EXPECT_EQ(!fits, [&] {
      try {
        SetUpSQLVARs(y.d, buffer, 1, std::string(length, 'R'), {});
        return false;
      } catch (const ReplException& e) {
        EXPECT_STREQ(e.Kind(), "BUGCHECK");
        EXPECT_NE(std::string(e.Message()).find("Too long relation name for SQLDA version 1"), std::string::npos);
        return true;
      }
    }());
  }
  // Field names have the same limit of 31. The relation name is short here, so only the field can
  // cause the exception.
  const TNameList long_field{std::string(32, 'F')};
  Descriptor z(1);
  EXPECT_THROW(SetUpSQLVARs(z.d, buffer, 1, "R", {&long_field}), ReplException);
  XSQLDA2* v2 = AllocXSQLDA2(1);
  // Version 2 raises the limit to 67 characters for both relation and field; 68 is refused below.
  const TNameList field67{std::string(67, 'F')};
  EXPECT_NO_THROW(SetUpSQLVARs(v2, buffer, 1, std::string(67, 'R'), {&field67}));
  EXPECT_EQ(v2->sqlvar[0].sqlname_length, 67);
  FreeIfSet(v2);
  v2 = AllocXSQLDA2(1);
  EXPECT_THROW(SetUpSQLVARs(v2, buffer, 1, std::string(68, 'R'), {}), ReplException);
  FreeIfSet(v2);
}

TEST(SQLDA, DateAndTimeText) {
  const int32_t leap = EncodeDayNumber(2024, 2, 29);
  struct Case {
    const char* text;
    int32_t preset_day;
    int32_t day;
    uint32_t time;
  };
  // Times count ten-thousandths of a second: 9:05:00 is 32700 seconds, hence 327000000. A fraction
  // is filled up on the right, so .5 adds 5000. Text without a date leaves the preset day alone,
  // while a date without a time sets the time to 0.
  const Case cases[] = {
      {"2024-02-29 23:59:59.1234", 0, leap, 863991234u},
      {"29-FEB-2024", 0, leap, 0},
      {"1-JAN-2000", 0, 51544, 0},
      {"9:05:00", 77, 77, 327000000u},
      {"2024/02/29", 77, 77, 0},  // no '-' and no ':' among the first four characters: a time of 0
      {"2024-02-29 10:00:00.5", 0, leap, 360005000u},
      {"2000-02-29", 0, EncodeDayNumber(2000, 2, 29), 0},  // divisible by 400: a leap year
      {"2024-04-30", 0, EncodeDayNumber(2024, 4, 30), 0},
      {"31-DEC-1999", 0, EncodeDayNumber(1999, 12, 31), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TFIBTimestamp ts;
    ts.day = c.preset_day;
    // A leftover 1 would reveal a parse that never wrote the time.
    ts.time = 1;
    StrToTimestamp(c.text, strlen(c.text), ts);
    EXPECT_EQ(ts.day, c.day);
    EXPECT_EQ(ts.time, c.time);
  }
  // The first six are malformed: an unknown month, too many digits, a letter among digits, or a
  // part missing. Among the rest, 1900 is divisible by 100 but not by 400, so it has no 29
  // February.
  for (const char* bad : {"12-XYZ-2024", "2024-02-29 123:00:00", "2024-0x-29", "123-JAN-2024", "10:1", "2024-02",
                          // days their months do not have
                          "2024-02-30", "2023-02-29", "1900-02-29", "2024-04-31", "2024-06-31 10:00:00", "31-SEP-2024",
                          "30-FEB-2024", "2024-13-01", "2024-01-00"}) {
    SCOPED_TRACE(bad);
    TFIBTimestamp ts;
    EXPECT_THROW(StrToTimestamp(bad, strlen(bad), ts), ReplException);
  }
  // The length bounds the text: nothing after it is read.
  TFIBTimestamp ts;
  StrToTimestamp("2024-02-29 11:00:00garbage", 19, ts);
  EXPECT_EQ(ts.time, 396000000u);
}

TEST(SQLDA, DayNumbers) {
  // Day 0 is 17 November 1858, and earlier dates count down into negative numbers.
  EXPECT_EQ(EncodeDayNumber(1858, 11, 17), 0);
  EXPECT_EQ(EncodeDayNumber(2000, 1, 1), 51544);
  EXPECT_EQ(EncodeDayNumber(1858, 11, 16), -1);
  EXPECT_EQ(EncodeDayNumber(9999, 12, 31), 2973483);
}

TEST(SQLDA, VarcharCopies) {
  // The first two bytes are the length, 3 in little-endian order; the x bytes after the text must
  // not be copied. With a destination, the result points at the written terminator, so a caller
  // can go on appending there. An indicator of -1 means NULL and gives an empty string.
  char area[8] = {3, 0, 'a', 'b', 'c', 'x', 'x', 'x'};
  char dest[8];
  EXPECT_EQ(CopyVarchar(0, area, dest), dest + 3);
  EXPECT_STREQ(dest, "abc");
  EXPECT_EQ(CopyVarchar(-1, area, dest), dest);
  EXPECT_STREQ(dest, "");
  EXPECT_STREQ(CopyVarchar(0, area), "abc");
  EXPECT_STREQ(CopyVarchar(-1, area), "");
}

TEST(SQLDA, EventCountsCleared) {
  // After the leading version byte 1, each event is a length byte, its name and a four-byte count.
  // Only the counts are zeroed, so the walk has to step over names of different lengths, here 2
  // and 1.
  unsigned char epb[] = {1, 2, 'A', 'B', 9, 9, 9, 9, 1, 'C', 5, 5, 5, 5};
  ClearEventCounts(epb, sizeof epb);
  const unsigned char cleared[] = {1, 2, 'A', 'B', 0, 0, 0, 0, 1, 'C', 0, 0, 0, 0};
  EXPECT_EQ(memcmp(epb, cleared, sizeof epb), 0);
  // A block whose first byte is not 1 is left untouched.
  unsigned char other[] = {2, 1, 'A', 7, 7, 7, 7};
  ClearEventCounts(other, sizeof other);
  EXPECT_EQ(other[3], 7);
  unsigned char cut[] = {1, 5, 'A', 'B'};  // a name longer than the buffer: nothing written past it
  ClearEventCounts(cut, sizeof cut);
  EXPECT_EQ(cut[3], 'B');
}

}  // namespace
