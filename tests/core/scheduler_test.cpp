// The scheduler's candidates for every kind of schedule item, in a fixed time zone with daylight saving
// (Europe/Berlin: summer time from 31 March 2024 02:00 to 27 October 2024 03:00).
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/model.h"
#include "core/scheduler.h"

using repl::NextScheduledTime;
using repl::ScheduleCandidate;
using repl::TScheduleItem;

namespace {

// Fixes the process's time zone for one test and restores the old one.
class SchedulerInBerlin : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    if (old) old_tz_ = old;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    repl::FreeScheduleItems();
  }
  void TearDown() override {
    if (old_tz_)
      setenv("TZ", old_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    repl::FreeScheduleItems();
    repl::SchedulerFlag = 'N';
  }
  std::optional<std::string> old_tz_;
};

// A UTC instant.
int64_t Utc(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm));
}

std::string LocalText(int64_t when) {
  time_t t = static_cast<time_t>(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  strftime(text, sizeof text, "%a %Y-%m-%d %H:%M:%S %Z", &tm);
  return text;
}

TScheduleItem Item(int kind, int value, const std::string& time_text = "", const std::string& date_text = "") {
  TScheduleItem item;
  item.Kind = kind;
  item.Value = value;
  item.TimeText = time_text;
  item.DateText = date_text;
  return item;
}

struct Case {
  const char* name;
  TScheduleItem item;
  int64_t now;
  int64_t expected;  // UTC instant, or 0 for no candidate later than now
};

TEST_F(SchedulerInBerlin, CandidatesOfEveryKind) {
  const int64_t fri_10 = Utc(2024, 5, 10, 8, 0);  // Friday 10 May 2024 10:00 CEST
  const Case cases[] = {
      {"once in the future", Item(0, 0, "14:45", "07/04/2024"), fri_10, Utc(2024, 7, 4, 12, 45)},
      {"once in winter time", Item(0, 0, "14:45", "12/04/2024"), fri_10, Utc(2024, 12, 4, 13, 45)},
      {"once in the past never fires", Item(0, 0, "09:00", "05/10/2024"), fri_10, 0},
      {"periodically: first step after now", Item(1, 60), fri_10, fri_10 + 30},
      {"periodically with value 0", Item(1, 0), fri_10, 0},
      {"periodically with a negative value", Item(1, -5), fri_10, 0},
      {"hourly later this hour", Item(2, 30), fri_10, Utc(2024, 5, 10, 8, 30)},
      {"hourly next hour", Item(2, 0), fri_10 + 60, Utc(2024, 5, 10, 9, 0)},
      {"daily in four minutes", Item(3, 0, "10:04"), fri_10, Utc(2024, 5, 10, 8, 4)},
      {"daily at now exactly is tomorrow", Item(3, 0, "10:00"), fri_10, Utc(2024, 5, 11, 8, 0)},
      {"weekdays Friday after the time gives Monday", Item(4, 0, "09:00"), fri_10, Utc(2024, 5, 13, 7, 0)},
      {"weekdays Friday before the time", Item(4, 0, "11:00"), fri_10, Utc(2024, 5, 10, 9, 0)},
      {"weekdays on Saturday", Item(4, 0, "11:00"), Utc(2024, 5, 11, 7, 0), Utc(2024, 5, 13, 9, 0)},
      {"weekly Monday on a Sunday gives the next day", Item(5, 1, "09:00"), Utc(2024, 5, 12, 10, 0),
       Utc(2024, 5, 13, 7, 0)},
      {"weekly Sunday on a Monday", Item(5, 7, "09:00"), Utc(2024, 5, 13, 10, 0), Utc(2024, 5, 19, 7, 0)},
      {"weekly Friday after the time is next week", Item(5, 5, "09:00"), fri_10, Utc(2024, 5, 17, 7, 0)},
      {"monthly 31 in a 30-day month rolls into the 1st", Item(6, 31, "09:00"), Utc(2024, 4, 5, 7, 0),
       Utc(2024, 5, 1, 7, 0)},
      {"monthly 31 February is 2 March in a leap year", Item(6, 31, "09:00"), Utc(2024, 2, 10, 7, 0),
       Utc(2024, 3, 2, 8, 0)},
      {"monthly after the time on the 31st of January", Item(6, 31, "09:00"), Utc(2024, 1, 31, 12, 0),
       Utc(2024, 3, 2, 8, 0)},
      {"monthly in December rolls into January", Item(6, 15, "09:00"), Utc(2024, 12, 20, 7, 0), Utc(2025, 1, 15, 8, 0)},
      // Daylight saving: the wall-clock time stays, the distance in seconds changes.
      {"daily across the spring change", Item(3, 0, "09:00"), Utc(2024, 3, 30, 9, 0), Utc(2024, 3, 31, 7, 0)},
      {"daily across the autumn change", Item(3, 0, "09:00"), Utc(2024, 10, 26, 8, 0), Utc(2024, 10, 27, 8, 0)},
      {"weekly across the spring change", Item(5, 1, "09:00"), Utc(2024, 3, 26, 8, 0), Utc(2024, 4, 1, 7, 0)},
      {"monthly into summer time", Item(6, 2, "09:00"), Utc(2024, 3, 5, 8, 0), Utc(2024, 4, 2, 7, 0)},
      // 02:40 summer time on the night of the change; 02:30 summer time has passed, 02:30 winter time comes.
      {"hourly in the repeated hour", Item(2, 30), Utc(2024, 10, 27, 0, 40), Utc(2024, 10, 27, 1, 30)},
  };
  for (const Case& c : cases) {
    int64_t got = ScheduleCandidate(c.item, c.now - 630, c.now);
    if (c.expected == 0)
      EXPECT_LE(got, c.now) << c.name << ": " << LocalText(got);
    else
      EXPECT_EQ(got, c.expected) << c.name << ": got " << LocalText(got) << ", expected " << LocalText(c.expected);
  }
}

TEST_F(SchedulerInBerlin, TimeInsideTheSpringGapComesAfterTheGap) {
  // 02:30 does not exist on 31 March 2024; the run comes once, after the gap, that night.
  int64_t now = Utc(2024, 3, 30, 12, 0);
  int64_t got = ScheduleCandidate(Item(3, 0, "02:30"), now, now);
  EXPECT_GE(got, Utc(2024, 3, 31, 1, 0)) << LocalText(got);
  EXPECT_LE(got, Utc(2024, 3, 31, 2, 0)) << LocalText(got);
}

TEST_F(SchedulerInBerlin, NearestItemStrictlyAfterNowAndTheSchedulerFlag) {
  int64_t now = Utc(2024, 5, 10, 8, 0);
  repl::RegisterScheduleItem(3, 0, "13:00", "");
  repl::RegisterScheduleItem(0, 0, "09:00", "05/10/2024");  // in the past
  repl::RegisterScheduleItem(2, 45, "", "");                // 10:45 local
  repl::RegisterScheduleItem(1, 0, "", "");                 // no candidate
  repl::SchedulerFlag = 'N';
  EXPECT_EQ(NextScheduledTime(now - 86400, now), 0);
  repl::SchedulerFlag = 'n';
  EXPECT_EQ(NextScheduledTime(now - 86400, now), 0);
  repl::SchedulerFlag = 'Y';
  EXPECT_EQ(NextScheduledTime(now - 86400, now), Utc(2024, 5, 10, 8, 45));
  repl::FreeScheduleItems();
  EXPECT_EQ(NextScheduledTime(now - 86400, now), 0);
}

TEST_F(SchedulerInBerlin, ShortTextsReadAsZeroDigits) {
  int h = -1, m = -1;
  repl::TimeOfDay(Item(3, 0, "7"), &h, &m);
  EXPECT_EQ(h, 70);  // "7" then a missing digit: the texts are taken as digits without further checks
  EXPECT_EQ(m, 0);
  repl::TimeOfDay(Item(3, 0, "23:59"), &h, &m);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(m, 59);
}

}  // namespace

namespace {

// The due times the control loop keeps: a monthly day past the month's end stays due after its candidate has
// moved on to the day in the new month, until a run serves it; a periodically item starts anew with every run.
TEST_F(SchedulerInBerlin, DueTimesStayUntilServedExceptPeriodsFromTheLastRun) {
  repl::SchedulerFlag = 'Y';
  repl::RegisterScheduleItem(6, 31, "10:00", "");
  repl::TDueTimes due;
  const int64_t april = Utc(2024, 4, 15, 12, 0);
  const int64_t may_first = Utc(2024, 5, 1, 8, 0);  // 10:00 summer time in Berlin
  EXPECT_EQ(LocalText(due.Next(april - 86400, april)), "Wed 2024-05-01 10:00:00 CEST");
  // Once 1 May has begun, the item's own candidate is 31 May; the kept due time is still today.
  EXPECT_EQ(LocalText(NextScheduledTime(april - 86400, may_first - 3600)), "Fri 2024-05-31 10:00:00 CEST");
  EXPECT_EQ(due.Next(april - 86400, may_first - 3600), may_first);
  // Passed without a run (the machine slept): due at once.
  EXPECT_EQ(due.Next(april - 86400, may_first + 600), may_first);
  due.Served(may_first + 600);
  EXPECT_EQ(LocalText(due.Next(may_first + 600, may_first + 700)), "Fri 2024-05-31 10:00:00 CEST");
  // Switched off, nothing is kept.
  repl::SchedulerFlag = 'N';
  EXPECT_EQ(due.Next(may_first, may_first + 700), 0);

  repl::FreeScheduleItems();
  repl::SchedulerFlag = 'Y';
  repl::RegisterScheduleItem(1, 3600, "", "");
  repl::TDueTimes periods;
  const int64_t last = Utc(2024, 6, 1, 10, 0);
  EXPECT_EQ(periods.Next(last, last + 1800), last + 3600);
  periods.Served(last + 1800);  // a run asked for by hand half-way
  EXPECT_EQ(periods.Next(last + 1800, last + 1801), last + 1800 + 3600);
}

}  // namespace
