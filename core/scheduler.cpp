#include "core/scheduler.h"

#include <time.h>

#include <string>
#include <utility>

#include "core/log.h"

namespace repl {

std::atomic<char> SchedulerFlag{'N'};

namespace {

constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kDaysPerWeek = 7;

// Two characters of a text taken as decimal digits; characters past the text's end count as '0'.
int TwoDigits(const std::string& text, size_t at) {
  auto digit = [&](size_t i) { return i < text.size() ? text[i] - '0' : 0; };
  return digit(at) * 10 + digit(at + 1);
}

std::tm LocalTm(int64_t when) {
  time_t t = static_cast<time_t>(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The local instant of a day (the base's date moved by `days`, normalised by the calendar) at a time of day.
// Daylight saving is decided for the resulting date, not taken over from the base.
int64_t LocalAt(std::tm base, int days, int hours, int minutes) {
  base.tm_mday += days;
  base.tm_hour = hours;
  base.tm_min = minutes;
  base.tm_sec = 0;
  base.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&base));
}

}  // namespace

void TimeOfDay(const TScheduleItem& item, int* hours, int* minutes) {
  *hours = TwoDigits(item.TimeText, 0);
  *minutes = TwoDigits(item.TimeText, 3);
}

int64_t OnceTime(const TScheduleItem& item) {
  std::tm tm{};
  tm.tm_mon = TwoDigits(item.DateText, 0) - 1;
  tm.tm_mday = TwoDigits(item.DateText, 3);
  tm.tm_year = TwoDigits(item.DateText, 6) * 100 + TwoDigits(item.DateText, 8) - 1900;
  int hours = 0, minutes = 0;
  TimeOfDay(item, &hours, &minutes);
  tm.tm_hour = hours;
  tm.tm_min = minutes;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

int64_t ScheduleCandidate(const TScheduleItem& item, int64_t last_run, int64_t now) {
  const std::tm today = LocalTm(now);
  int hours = 0, minutes = 0;
  TimeOfDay(item, &hours, &minutes);
  switch (item.Kind) {
    case 0:
      return OnceTime(item);
    case 1: {
      if (item.Value <= 0) return 0;
      int64_t candidate = last_run + item.Value;
      // Whole further steps at once: a last run long ago must not cost a loop per interval.
      if (candidate <= now) candidate += ((now - candidate) / item.Value + 1) * item.Value;
      return candidate;
    }
    case 2: {
      std::tm tm = today;
      tm.tm_min = item.Value;
      tm.tm_sec = 0;  // tm_isdst stays that of the current hour, so the hour is the one now in force
      int64_t candidate = static_cast<int64_t>(mktime(&tm));
      if (candidate <= now) candidate += kSecondsPerHour;
      return candidate;
    }
    case 3:
    case 4: {
      int days = 0;
      int64_t candidate = LocalAt(today, days, hours, minutes);
      if (candidate <= now) candidate = LocalAt(today, ++days, hours, minutes);
      if (item.Kind == 4) {
        int wday = LocalTm(candidate).tm_wday;
        if (wday == 6) candidate = LocalAt(today, days + 2, hours, minutes);
        if (wday == 0) candidate = LocalAt(today, days + 1, hours, minutes);
      }
      return candidate;
    }
    case 5: {
      // Weeks start on Monday: day 1 of the week is Monday, day 7 Sunday.
      int monday_based = (today.tm_wday + 6) % 7;
      int days = (item.Value - 1) - monday_based;
      int64_t candidate = LocalAt(today, days, hours, minutes);
      if (candidate <= now) candidate = LocalAt(today, days + kDaysPerWeek, hours, minutes);
      return candidate;
    }
    case 6: {
      std::tm month = today;
      month.tm_mday = 1;
      int64_t candidate = LocalAt(month, item.Value - 1, hours, minutes);
      if (candidate <= now) {
        month.tm_mon += 1;  // December rolls over into January when mktime normalises
        candidate = LocalAt(month, item.Value - 1, hours, minutes);
      }
      return candidate;
    }
    default:
      return 0;
  }
}

int64_t NextScheduledTime(int64_t last_run, int64_t now) {
  if (SchedulerFlag.load() != 'Y') return 0;
  LogMessage(7, "Scheduler enabled, look for the nearest event");
  int64_t best = 0;
  for (const TScheduleItem& item : ScheduleItems()) {
    int64_t candidate = ScheduleCandidate(item, last_run, now);
    if (candidate > now && (best == 0 || candidate < best)) best = candidate;
  }
  return best;
}

namespace {

bool SameItem(const TScheduleItem& a, const TScheduleItem& b) {
  return a.Kind == b.Kind && a.Value == b.Value && a.TimeText == b.TimeText && a.DateText == b.DateText;
}

}  // namespace

void TDueTimes::Follow(const std::vector<TScheduleItem>& items) {
  bool same = items.size() == items_.size() && due_.size() == items.size();
  for (size_t i = 0; same && i < items.size(); ++i) same = SameItem(items[i], items_[i]);
  if (same) return;
  // A reload on the day of a due time that a candidate no longer shows (a monthly day past the month's end,
  // normalised into this month) must not drop it: an unchanged item keeps its due time.
  std::vector<int64_t> due(items.size(), 0);
  std::vector<bool> taken(items_.size(), false);
  for (size_t i = 0; i < items.size(); ++i)
    for (size_t j = 0; j < items_.size() && j < due_.size(); ++j)
      if (!taken[j] && SameItem(items[i], items_[j])) {
        taken[j] = true;
        due[i] = due_[j];
        break;
      }
  due_ = std::move(due);
  items_ = items;
}

int64_t TDueTimes::Next(int64_t last_run, int64_t now) {
  if (SchedulerFlag.load() != 'Y') {
    due_.clear();
    items_.clear();
    return 0;
  }
  LogMessage(7, "Scheduler enabled, look for the nearest event");
  const std::vector<TScheduleItem>& items = ScheduleItems();
  Follow(items);
  int64_t best = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    int64_t candidate = ScheduleCandidate(items[i], last_run, now);
    if (items[i].Kind == 1)
      due_[i] = candidate > now ? candidate : 0;  // counted from the last run: any run starts its period anew
    else if (candidate > now && (due_[i] == 0 || candidate < due_[i]))
      due_[i] = candidate;
    if (due_[i] != 0 && (best == 0 || due_[i] < best)) best = due_[i];
  }
  return best;
}

void TDueTimes::Served(int64_t started) {
  for (int64_t& due : due_)
    if (due != 0 && due <= started) due = 0;
}

}  // namespace repl
