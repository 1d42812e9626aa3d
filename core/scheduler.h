// The scheduler: turns the schedule items of the loaded configuration (core/model.h, ScheduleItems) into the next
// time a replication run is due.
//
// Every time of day is a local wall-clock time of the process's time zone (TZ), with daylight-saving time applied
// when it is in force on the candidate's date; the calendar arithmetic goes through mktime, which normalises
// days past a month's end into the next month and times inside a spring-forward gap past the gap.
//
// Threads: NextScheduledTime runs on the control loop's thread (it reads the schedule list, which only that
// thread changes). SchedulerFlag is atomic: the configuration reader sets it on that thread from the
// configuration's SCHEDULER_ENABLED setting, the window toggles it from its own thread.
// Nothing here throws; texts that are too short read as zero digits.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/model.h"

namespace repl {

// 'Y' enables the scheduler; anything else disables it.
extern std::atomic<char> SchedulerFlag;

// The nearest due time (seconds since 1970) strictly after now over all schedule items, or 0 when none is due or
// the scheduler flag is not 'Y'.
int64_t NextScheduledTime(int64_t last_run, int64_t now);

// The due times that the control loop has seen and no run has served yet, one per schedule item. An item's
// candidate can move on while the loop waits for it (a monthly day past the month's end normalises into the next
// month only while the month lasts; once that day has begun the candidate is the day in the new month), so a due
// time, once seen, stays due until a run that starts at or after it, or until the scheduler is switched off.
// A periodically item is the exception: its candidate counts from the last run, so every run starts it anew.
// Lives across loads of the configuration: when the items change (a reload), the due time of an item survives in
// the new load's item of the same kind, value, time and date; a due time whose item is gone is dropped. Used on
// the loop's thread only.
class TDueTimes {
 public:
  // As NextScheduledTime, with every due time kept until it is served: the earliest of them, which may already
  // have passed (then a run is due at once); 0 when none is due or the scheduler flag is not 'Y'.
  int64_t Next(int64_t last_run, int64_t now);
  // A run starts at `started`: every due time not later than that is served.
  void Served(int64_t started);

 private:
  // Takes the due times of the items last seen over to the items now loaded.
  void Follow(const std::vector<TScheduleItem>& items);

  std::vector<int64_t> due_;          // by position in ScheduleItems(); 0 none
  std::vector<TScheduleItem> items_;  // the items due_ belongs to
};

// One item's candidate as the table of kinds defines it, or 0 when the item gives none.
int64_t ScheduleCandidate(const TScheduleItem& item, int64_t last_run, int64_t now);

// The instant of a once item's date "MM/DD/YYYY" and time "HH:MM" in local time (seconds 0).
int64_t OnceTime(const TScheduleItem& item);
// The item's time text "HH:MM" as hours and minutes.
void TimeOfDay(const TScheduleItem& item, int* hours, int* minutes);

}  // namespace repl
