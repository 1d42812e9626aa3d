// The stand-in client's date-time and interval descriptors: text round trips in the formats the binding and the
// Oracle statements use, leap days, time zones, negative intervals and nine-digit fractions.
#include <cstring>

#include "tests/platform/oci_client.h"

namespace {

using ocitest::OciTest;

// Default picture for FromText and ToText. FF9 carries all nine fraction digits, so a value can be
// compared as text without losing a nanosecond.
const char kFormat[] = "YYYY-MM-DD HH24:MI:SS.FF9";

// Holds one descriptor of each timestamp and interval kind on top of the base fixture's
// environment and error handle. A descriptor keeps its value until the next call that writes it,
// so the steps within a test depend on their order.
class OciTemporal : public OciTest {
 protected:
  // The base must run first, because every descriptor here is allocated from env_.
  void SetUp() override {
    OciTest::SetUp();
    // The slot is the distance from OCI_DTYPE_TIMESTAMP, so the three type codes must be
    // consecutive in this order for Ts(), Tz() and Ltz() to return the matching kind.
    for (ub4 t : {OCI_DTYPE_TIMESTAMP, OCI_DTYPE_TIMESTAMP_TZ, OCI_DTYPE_TIMESTAMP_LTZ})
      ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&dt_[t - OCI_DTYPE_TIMESTAMP]), t, 0, nullptr),
                OCI_SUCCESS);
    ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&ym_), OCI_DTYPE_INTERVAL_YM, 0, nullptr),
              OCI_SUCCESS);
    ASSERT_EQ(L().OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&ds_), OCI_DTYPE_INTERVAL_DS, 0, nullptr),
              OCI_SUCCESS);
  }
  void TearDown() override {
    // The timestamp-with-time-zone descriptor is left to the environment, which frees what it still holds.
    L().OCIDescriptorFree(dt_[0], OCI_DTYPE_TIMESTAMP);
    L().OCIDescriptorFree(dt_[2], OCI_DTYPE_TIMESTAMP_LTZ);
    L().OCIDescriptorFree(ym_, OCI_DTYPE_INTERVAL_YM);
    L().OCIDescriptorFree(ds_, OCI_DTYPE_INTERVAL_DS);
    // Comes last because it frees the environment that the descriptors above were allocated from.
    OciTest::TearDown();
  }
  OCIDateTime* Ts() { return dt_[0]; }
  OCIDateTime* Tz() { return dt_[1]; }
  OCIDateTime* Ltz() { return dt_[2]; }

  // Returns the raw OCI code so that a test can expect a failure and then read LastError(). The
  // format length is passed as a ub1, so a picture may have at most 255 characters. The 7 is the
  // length of "ENGLISH", the language for month names such as JAN.
  sword FromText(OCIDateTime* d, const std::string& text, const char* fmt = kFormat) {
    return L().OCIDateTimeFromText(env_, err_, T(text), text.size(), T(fmt), static_cast<ub1>(strlen(fmt)),
                                   T("ENGLISH"), 7, d);
  }
  // The size variable holds the buffer's capacity on entry and the text length on return, so the
  // string is built without relying on a terminating NUL. A failure comes back as "error: ..."
  // text, which makes a failed comparison show the Oracle message.
  std::string ToText(OCIDateTime* d, const char* fmt = kFormat, ub1 fsprec = 9) {
    OraText buf[99];
    ub4 size = sizeof buf;
    sword rc =
        L().OCIDateTimeToText(env_, err_, d, T(fmt), static_cast<ub1>(strlen(fmt)), fsprec, nullptr, 0, &size, buf);
    if (rc != OCI_SUCCESS) return "error: " + LastError();
    return std::string(reinterpret_cast<char*>(buf), size);
  }
  // lfprec is the minimum width of the leading field: one day prints as "+1" with 0 and as
  // "+000000001" with 9. Unlike in ToText, capacity and resulting length are separate arguments.
  std::string IvText(OCIInterval* iv, ub1 lfprec = 0, ub1 fsprec = 9) {
    OraText buf[99];
    size_t len = 0;
    sword rc = L().OCIIntervalToText(env_, err_, iv, lfprec, fsprec, buf, sizeof buf, &len);
    if (rc != OCI_SUCCESS) return "error: " + LastError();
    return std::string(reinterpret_cast<char*>(buf), len);
  }
  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  OCINumber Num(const char* text) {
    OCINumber n;
    EXPECT_EQ(L().OCINumberFromText(err_, T(text), static_cast<ub4>(strlen(text)), T("TM"), 2, nullptr, 0, &n),
              OCI_SUCCESS);
    return n;
  }
  std::string NumText(const OCINumber& n) {
    OraText buf[100];
    ub4 size = sizeof buf;
    EXPECT_EQ(L().OCINumberToText(err_, &n, T("TM"), 2, nullptr, 0, &size, buf), OCI_SUCCESS);
    return std::string(reinterpret_cast<char*>(buf), size);
  }
  // The pointer refers to the string's own buffer, so the string must live until the call that
  // uses it has returned.
  static const OraText* T(const std::string& s) { return reinterpret_cast<const OraText*>(s.c_str()); }
  static const OraText* T(const char* s) { return reinterpret_cast<const OraText*>(s); }

  OCIDateTime* dt_[3] = {};
  OCIInterval* ym_ = nullptr;
  OCIInterval* ds_ = nullptr;
};

// The good cases include both ends of the year range and both century rules: 2000 is divisible by
// 400 and has a 29 February, while 1900 is not and ends at the 28th.
TEST_F(OciTemporal, TimestampTextRoundTrips) {
  const char* cases[] = {
      "2024-02-29 23:59:59.999999999", "2000-02-29 00:00:00.000000000", "1900-02-28 12:00:00.000000001",
      "9999-12-31 23:59:59.999999999", "0001-01-01 00:00:00.000000000", "1858-11-17 00:00:00.000000000",
      "2024-01-15 10:30:00.123456789",
  };
  for (const char* c : cases) {
    // Fatal on failure, since Ts() would otherwise still hold an earlier value and the next
    // comparison would mislead.
    ASSERT_EQ(FromText(Ts(), c), OCI_SUCCESS) << c << ": " << LastError();
    EXPECT_EQ(ToText(Ts()), c);
  }
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"1900-02-29 00:00:00.0", "ORA-01847: day of month must be between 1 and last day of month"},
      {"2023-13-01 00:00:00.0", "ORA-01843: not a valid month"},
      {"2023-01-01 24:00:00.0", "ORA-01850: hour must be between 0 and 23"},
      {"2023-01-01 10:00:00.0 extra", "ORA-01830: date format picture ends before converting entire input string"},
      {"2023-01-01 10:00:00.1234567890", "ORA-01880: the fractional seconds must be between 0 and 999999999"},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(FromText(Ts(), b.text), OCI_ERROR) << b.text;
    // Must directly follow the failing call, because the error handle is shared and a later call
    // can replace the record.
    EXPECT_EQ(LastError(), b.error) << b.text;
  }
}

TEST_F(OciTemporal, FormatsOfTheOracleStatements) {
  // Fraction digits count from the left, so ".5" under FF9 means 500000000 nanoseconds, not 5.
  ASSERT_EQ(FromText(Ts(), "15-JAN-2024 10:30:00.5", "DD-MON-YYYY HH24:MI:SS.FF9"), OCI_SUCCESS) << LastError();
  EXPECT_EQ(ToText(Ts()), "2024-01-15 10:30:00.500000000");
  // FF3 in the picture limits the output to three digits even though fsprec is 9.
  EXPECT_EQ(ToText(Ts(), "DD-MON-YYYY HH24:MI:SS.FF3"), "15-JAN-2024 10:30:00.500");
  // Month is blank-padded to nine characters, the length of "September". "January" therefore gets
  // two blanks plus the separator, giving three before the year.
  EXPECT_EQ(ToText(Ts(), "Dy DD Month YYYY HH12:MI AM"), "Mon 15 January   2024 10:30 AM");
  // A text shorter than the format leaves the rest at zero.
  ASSERT_EQ(FromText(Ts(), "2024-01-15"), OCI_SUCCESS);
  EXPECT_EQ(ToText(Ts()), "2024-01-15 00:00:00.000000000");
  // A time alone falls on the first day of the current month.
  ASSERT_EQ(FromText(Ts(), "23:59:58.25", "HH24:MI:SS.FF9"), OCI_SUCCESS);
  sb2 y;
  ub1 mo, d, h, mi, s;
  ub4 fs;
  ASSERT_EQ(L().OCIDateTimeGetDate(env_, err_, Ts(), &y, &mo, &d), OCI_SUCCESS);
  // Year and month are fetched but not compared, as they depend on the day the test runs.
  EXPECT_EQ(d, 1);
  ASSERT_EQ(L().OCIDateTimeGetTime(env_, err_, Ts(), &h, &mi, &s, &fs), OCI_SUCCESS);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(mi, 59);
  EXPECT_EQ(s, 58);
  // .25 seconds is 250000000 nanoseconds.
  EXPECT_EQ(fs, 250000000u);
}

TEST_F(OciTemporal, ConstructAndFields) {
  ASSERT_EQ(L().OCIDateTimeConstruct(env_, err_, Ts(), 2024, 2, 29, 23, 59, 59, 999999999, nullptr, 0), OCI_SUCCESS);
  EXPECT_EQ(ToText(Ts()), "2024-02-29 23:59:59.999999999");
  // 2023 is no leap year, and the next call's fraction is one above the maximum of 999999999. Both
  // must be refused, not carried over into the next day or second.
  EXPECT_EQ(L().OCIDateTimeConstruct(env_, err_, Ts(), 2023, 2, 29, 0, 0, 0, 0, nullptr, 0), OCI_ERROR);
  EXPECT_EQ(L().OCIDateTimeConstruct(env_, err_, Ts(), 2023, 1, 1, 0, 0, 0, 1000000000, nullptr, 0), OCI_ERROR);
  // The date-time calls refuse a descriptor of another kind and a missing environment.
  EXPECT_EQ(L().OCIDateTimeGetDate(env_, err_, reinterpret_cast<OCIDateTime*>(ym_), nullptr, nullptr, nullptr),
            OCI_INVALID_HANDLE);
  EXPECT_EQ(L().OCIDateTimeConstruct(nullptr, err_, Ts(), 2024, 1, 1, 0, 0, 0, 0, nullptr, 0), OCI_INVALID_HANDLE);
  OraText zone[16];
  ub4 zlen = sizeof zone;
  // A plain timestamp carries no zone, so asking for its name is an error.
  EXPECT_EQ(L().OCIDateTimeGetTimeZoneName(env_, err_, Ts(), zone, &zlen), OCI_ERROR);
}

TEST_F(OciTemporal, TimeZones) {
  // Fixes the session zone at UTC before the first conversion, so the expected local-zone values
  // do not depend on the machine's setting.
  testsupport::ScopedEnv sdtz("ORA_SDTZ", "+00:00");
  OraText zone[] = "+02:00";
  ASSERT_EQ(L().OCIDateTimeConstruct(env_, err_, Tz(), 2024, 1, 15, 10, 30, 0, 5, zone, 6), OCI_SUCCESS);
  EXPECT_EQ(ToText(Tz(), "YYYY-MM-DD HH24:MI:SS.FF9 TZH:TZM"), "2024-01-15 10:30:00.000000005 +02:00");
  ub1 name[64];
  ub4 len = sizeof name;
  ASSERT_EQ(L().OCIDateTimeGetTimeZoneName(env_, err_, Tz(), name, &len), OCI_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), len), "+02:00");
  // The local-zone kind keeps the instant in the session zone; the plain kind keeps the wall clock.
  ASSERT_EQ(L().OCIDateTimeConvert(env_, err_, Tz(), Ltz()), OCI_SUCCESS);
  // 10:30 at +02:00 is 08:30 in the UTC session zone.
  EXPECT_EQ(ToText(Ltz()), "2024-01-15 08:30:00.000000005");
  ASSERT_EQ(L().OCIDateTimeConvert(env_, err_, Tz(), Ts()), OCI_SUCCESS);
  EXPECT_EQ(ToText(Ts()), "2024-01-15 10:30:00.000000005");
  // The source has no zone, so the target keeps the wall clock 10:30 and takes the session zone,
  // replacing its earlier +02:00.
  ASSERT_EQ(L().OCIDateTimeAssign(env_, err_, Ts(), Tz()), OCI_SUCCESS);
  EXPECT_EQ(ToText(Tz(), "YYYY-MM-DD HH24:MI:SS TZR"), "2024-01-15 10:30:00 +00:00");
  ASSERT_EQ(FromText(Tz(), "2024-06-30 23:00:00.0 -05:30", "YYYY-MM-DD HH24:MI:SS.FF9 TZH:TZM"), OCI_SUCCESS)
      << LastError();
  ASSERT_EQ(L().OCIDateTimeConvert(env_, err_, Tz(), Ltz()), OCI_SUCCESS);
  // 23:00 at -05:30 is 28:30 UTC, which carries over the month end to 04:30 on 1 July.
  EXPECT_EQ(ToText(Ltz()), "2024-07-01 04:30:00.000000000");
  OraText bad[] = "Mars/Base";
  EXPECT_EQ(L().OCIDateTimeConstruct(env_, err_, Tz(), 2024, 1, 1, 0, 0, 0, 0, bad, 9), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-01882: timezone region not found");
}

TEST_F(OciTemporal, IntervalTextRoundTrips) {
  // The fields given to the setter, then the text expected with leading widths 0 and 9. All
  // non-zero fields of an interval share one sign, printed once in front, even when the day is
  // zero: a fraction of -999999999 alone gives "-0 00:00:00.999999999".
  struct Case {
    sb4 d, h, m, s, f;
    const char* lead0;
    const char* lead9;
  } ds[] = {
      {1, 18, 0, 0, 0, "+1 18:00:00.000000000", "+000000001 18:00:00.000000000"},
      {-1, -2, -3, -4, -5, "-1 02:03:04.000000005", "-000000001 02:03:04.000000005"},
      {0, 0, 0, 0, 1, "+0 00:00:00.000000001", "+000000000 00:00:00.000000001"},
      {0, 0, 0, 0, -999999999, "-0 00:00:00.999999999", "-000000000 00:00:00.999999999"},
      {999999999, 23, 59, 59, 999999999, "+999999999 23:59:59.999999999", "+999999999 23:59:59.999999999"},
  };
  for (const Case& c : ds) {
    ASSERT_EQ(L().OCIIntervalSetDaySecond(env_, err_, c.d, c.h, c.m, c.s, c.f, ds_), OCI_SUCCESS);
    EXPECT_EQ(IvText(ds_), c.lead0);
    EXPECT_EQ(IvText(ds_, 9, 9), c.lead9);
    std::string text = c.lead9;
    // Clears the descriptor so that the fields read back can only come from parsing the text.
    ASSERT_EQ(L().OCIIntervalSetDaySecond(env_, err_, 0, 0, 0, 0, 0, ds_), OCI_SUCCESS);
    ASSERT_EQ(L().OCIIntervalFromText(env_, err_, T(text), text.size(), ds_), OCI_SUCCESS) << text;
    sb4 d, h, m, s, f;
    ASSERT_EQ(L().OCIIntervalGetDaySecond(env_, err_, &d, &h, &m, &s, &f, ds_), OCI_SUCCESS);
    // The single sign in the text must return on every field: "-000000001 02:03:04.000000005"
    // reads back as -1, -2, -3, -4, -5.
    EXPECT_EQ(d, c.d);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(f, c.f);
  }
  // 0.9996 seconds at three digits rounds to 1.000, so 59 seconds become 60 and carry into the
  // minute.
  ASSERT_EQ(L().OCIIntervalSetDaySecond(env_, err_, 1, 18, 0, 59, 999600000, ds_), OCI_SUCCESS);
  EXPECT_EQ(IvText(ds_, 2, 3), "+01 18:01:00.000") << "the fraction is rounded up into the seconds";
  // A leading width of 2 pads but never cuts: year 1 prints as "+01", while 999999999 keeps all
  // nine digits.
  struct YM {
    sb4 y, m;
    const char* lead0;
    const char* lead2;
  } ym[] = {{1, 6, "+1-06", "+01-06"},
            {-1, -6, "-1-06", "-01-06"},
            {0, 0, "+0-00", "+00-00"},
            {999999999, 11, "+999999999-11", "+999999999-11"}};
  for (const YM& c : ym) {
    ASSERT_EQ(L().OCIIntervalSetYearMonth(env_, err_, c.y, c.m, ym_), OCI_SUCCESS);
    EXPECT_EQ(IvText(ym_), c.lead0);
    EXPECT_EQ(IvText(ym_, 2, 0), c.lead2);
    std::string text = c.lead0;
    ASSERT_EQ(L().OCIIntervalFromText(env_, err_, T(text), text.size(), ym_), OCI_SUCCESS) << text;
    sb4 y, m;
    ASSERT_EQ(L().OCIIntervalGetYearMonth(env_, err_, &y, &m, ym_), OCI_SUCCESS);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
  }
  // In order: a month above 11, no interval at all, an hour above 23, and a year of ten digits.
  // The numbers passed below are the lengths of these texts and must change with them.
  const char* bad[] = {"1-12", "x", "1 24:00:00", "1000000000-00"};
  EXPECT_EQ(L().OCIIntervalFromText(env_, err_, T(bad[0]), 4, ym_), OCI_ERROR);
  EXPECT_EQ(L().OCIIntervalFromText(env_, err_, T(bad[1]), 1, ym_), OCI_ERROR);
  EXPECT_EQ(L().OCIIntervalFromText(env_, err_, T(bad[2]), 10, ds_), OCI_ERROR);
  EXPECT_EQ(L().OCIIntervalFromText(env_, err_, T(bad[3]), 13, ym_), OCI_ERROR);
  EXPECT_EQ(L().OCIIntervalSetYearMonth(env_, err_, 1, 0, ds_), OCI_ERROR) << "a day-second descriptor";
  // Both are interval descriptors, but a year-month value cannot be assigned to a day-second one.
  EXPECT_EQ(L().OCIIntervalAssign(env_, err_, ym_, ds_), OCI_ERROR);
}

TEST_F(OciTemporal, IntervalsAndNumbers) {
  OCINumber n = Num("1.5");
  ASSERT_EQ(L().OCIIntervalFromNumber(env_, err_, ym_, &n), OCI_SUCCESS);
  EXPECT_EQ(IvText(ym_), "+1-06");
  n = Num("-1.5");
  ASSERT_EQ(L().OCIIntervalFromNumber(env_, err_, ym_, &n), OCI_SUCCESS);
  EXPECT_EQ(IvText(ym_), "-1-06");
  n = Num("1.75");
  ASSERT_EQ(L().OCIIntervalFromNumber(env_, err_, ds_, &n), OCI_SUCCESS);
  EXPECT_EQ(IvText(ds_), "+1 18:00:00.000000000");
  OCINumber back;
  ASSERT_EQ(L().OCIIntervalToNumber(env_, err_, ds_, &back), OCI_SUCCESS);
  EXPECT_EQ(NumText(back), "1.75");
  ASSERT_EQ(L().OCIIntervalSetYearMonth(env_, err_, 1, 1, ym_), OCI_SUCCESS);
  ASSERT_EQ(L().OCIIntervalToNumber(env_, err_, ym_, &back), OCI_SUCCESS);
  // One year and one month is 13/12 years, a repeating fraction, so the comparison also pins the
  // number of digits kept.
  EXPECT_EQ(NumText(back), "1.08333333333333333333333333333333333333");
  n = Num("0.000000000001");  // 86.4 ns: whole nanoseconds are kept
  ASSERT_EQ(L().OCIIntervalFromNumber(env_, err_, ds_, &n), OCI_SUCCESS);
  EXPECT_EQ(IvText(ds_), "+0 00:00:00.000000086");
}

TEST_F(OciTemporal, AddingIntervals) {
  ASSERT_EQ(FromText(Ts(), "2024-02-28 23:00:00.5"), OCI_SUCCESS);
  ASSERT_EQ(L().OCIIntervalSetDaySecond(env_, err_, 1, 1, 0, 0, 0, ds_), OCI_SUCCESS);
  // Source and result are the same descriptor. Adding one day and one hour to 28 February 23:00
  // passes through the leap day to 1 March 00:00.
  ASSERT_EQ(L().OCIDateTimeIntervalAdd(env_, err_, Ts(), ds_, Ts()), OCI_SUCCESS);
  EXPECT_EQ(ToText(Ts()), "2024-03-01 00:00:00.500000000");
  // Taking 0.500000001 from a fraction of 0.5 leaves minus one nanosecond, which must borrow
  // through every field back to 29 February.
  ASSERT_EQ(L().OCIIntervalSetDaySecond(env_, err_, 0, 0, 0, 0, -500000001, ds_), OCI_SUCCESS);
  ASSERT_EQ(L().OCIDateTimeIntervalAdd(env_, err_, Ts(), ds_, Ts()), OCI_SUCCESS);
  EXPECT_EQ(ToText(Ts()), "2024-02-29 23:59:59.999999999");
  ASSERT_EQ(FromText(Ts(), "2024-01-31 00:00:00.0"), OCI_SUCCESS);
  ASSERT_EQ(L().OCIIntervalSetYearMonth(env_, err_, 0, 1, ym_), OCI_SUCCESS);
  // 31 January plus one month would be 31 February. The sum is refused, not moved to the last day
  // of the month.
  EXPECT_EQ(L().OCIDateTimeIntervalAdd(env_, err_, Ts(), ym_, Ts()), OCI_ERROR);
  EXPECT_EQ(LastError(), "ORA-01839: date not valid for month specified");
  ASSERT_EQ(L().OCIIntervalSetYearMonth(env_, err_, -4, -11, ym_), OCI_SUCCESS);
  ASSERT_EQ(FromText(Ts(), "2024-02-29 00:00:00.0"), OCI_SUCCESS);
  EXPECT_EQ(L().OCIDateTimeIntervalAdd(env_, err_, Ts(), ym_, Ts()), OCI_SUCCESS);
  // Four years and eleven months are 59 months, which lead from February 2024 back to March 2019,
  // where day 29 exists.
  EXPECT_EQ(ToText(Ts()), "2019-03-29 00:00:00.000000000");
}

}  // namespace
