// Schedule item and global settings records.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "editor/extract.h"
#include "editor/reader.h"
#include "editor/record_words.h"
#include "editor/records.h"

namespace editor {

namespace {

// Turns the words of a schedule item or of the global settings into record fields, prints the
// records for the user and writes them back as script commands. Both parsers loop on NextKeyword
// until it returns an empty word and assign fields as they go, so an error midway leaves the
// earlier fields already changed. Checks that depend on several words wait until the loop ends.
// After the leading command words, the Extract methods write phrases that the matching Parse
// reads, so a keyword changed on one side must change on the other.
const char* const kDayWords[7] = {"MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY"};
// Runs parallel to kDayWords, Monday first. A weekly item's Value is the index plus one, so 3
// prints as kDayNames[2], "wednesday".
const char* const kDayNames[7] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

const char* Suffix(int32_t value) {
  switch (value) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

// Whether the word has exactly the shape: 'd' a decimal digit, any other character itself.
bool HasShape(const std::string& word, const char* shape) {
  // Equal lengths keep shape[i] inside the literal during the loop and refuse trailing text such
  // as "10:30:00x".
  if (word.size() != std::strlen(shape)) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (shape[i] == 'd') {
      // The cast matters: isdigit is undefined for the negative values a plain char can hold.
      if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
    } else if (word[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

// The number written by the two digits at `at` (the word's shape is checked already).
int TwoDigits(const std::string& word, size_t at) { return (word[at] - '0') * 10 + (word[at + 1] - '0'); }

// The month must already be 1 to 12, because month - 1 indexes the table unchecked.
int DaysInMonth(int month, int year) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A century year is a leap year only when 400 divides it: February has 29 days in 2000 and 2028,
  // but 28 in 2100.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The unit word that may still follow a number just read: SECONDS after PERIODICALLY, MINUTE after
// HOURLY. The unit is optional, so Parse remembers that it may come instead of demanding it.
enum PendingUnit { UNIT_NONE, UNIT_SECONDS, UNIT_MINUTE };

}  // namespace

// ---- ScheduleItem ----

void ScheduleItem::Parse() {
  // The number, the state and the kind are each accepted once, in any order. A repeat falls past
  // its own branch and ends as an unknown token: a second NUMBER matches no kind either.
  bool id_read = false;
  bool enabled_read = false;
  bool kind_read = false;
  PendingUnit pending = UNIT_NONE;
  for (;;) {
    std::string word = NextKeyword();
    if (word.empty()) break;
    if (word == "NUMBER" && !id_read) {
      Id = get_integer();
      id_read = true;
      // Another phrase ends the wait for a unit, so PERIODICALLY 30 NUMBER 5 SECONDS fails at
      // SECONDS.
      pending = UNIT_NONE;
      continue;
    }
    if ((word == "ENABLED" || word == "DISABLED") && !enabled_read) {
      Enabled = word == "ENABLED";
      enabled_read = true;
      pending = UNIT_NONE;
      continue;
    }
    // A unit passes only right after its own number, and only once: after PERIODICALLY EVERY 30,
    // SECONDS is taken but MINUTE is not. This test must stay above the kind_read check, which
    // would refuse the unit because the kind has been read by then.
    if ((word == "SECONDS" && pending == UNIT_SECONDS) || (word == "MINUTE" && pending == UNIT_MINUTE)) {
      pending = UNIT_NONE;
      continue;
    }
    // From here on the word can only be a kind, and an item has just one: DAILY 10:00:00 WEEKDAYS
    // stops here.
    if (kind_read) repl::RaiseError(kNoTag, "Unknown token \"%s\"", word.c_str());
    if (word == "ONCE") {
      Frequency = SCHEDULE_ONCE;
      ReadDate();
      ReadTime();
    } else if (word == "PERIODICALLY") {
      Frequency = SCHEDULE_PERIODICALLY;
      std::string value = NextKeyword();
      // EVERY is a filler word: PERIODICALLY 30 and PERIODICALLY EVERY 30 give the same item.
      if (value == "EVERY") value = NextToken();
      if (!IsIntegerWord(value.c_str())) {
        repl::RaiseError(kNoTag, "Number of seconds expected but got \"%s\"", value.c_str());
      }
      const int32_t seconds = IntegerWord(value.c_str());
      // A period of no time (or less) gives the server no next run at all.
      if (seconds < 1) {
        repl::RaiseError(kNoTag, "Number of seconds must be between 1 and %d, not %d", INT32_MAX, seconds);
      }
      // What Value means depends on Frequency: seconds here, the minute for HOURLY, 1 to 7 for
      // WEEKLY and 1 to 31 for MONTHLY. The other kinds leave it as it was.
      Value = seconds;
      pending = UNIT_SECONDS;
    } else if (word == "HOURLY") {
      Frequency = SCHEDULE_HOURLY;
      std::string value = NextKeyword();
      // AT may be left out, like EVERY above.
      if (value == "AT") value = NextToken();
      if (!IsIntegerWord(value.c_str())) {
        repl::RaiseError(kNoTag, "Number of minute expected but got \"%s\"", value.c_str());
      }
      int32_t minute = IntegerWord(value.c_str());
      if (minute < 0 || minute > 59) {
        repl::RaiseError(kNoTag, "There is only 60 (0..59) minutes in hour, not %d", minute);
      }
      Value = minute;
      pending = UNIT_MINUTE;
    } else if (word == "DAILY") {
      Frequency = SCHEDULE_DAILY;
      ReadTime();
    } else if (word == "WEEKDAYS") {
      Frequency = SCHEDULE_WEEKDAYS;
      ReadTime();
    } else if (word == "WEEKLY") {
      std::string value = NextKeyword();
      // The day may be a number, the form Extract writes, or a full English name: WEEKLY 3 and
      // WEEKLY WEDNESDAY both store 3. A short form such as WED is not in the table and is
      // refused.
      if (IsIntegerWord(value.c_str())) {
        int32_t day = IntegerWord(value.c_str());
        if (day < 1 || day > 7) repl::RaiseError(kNoTag, "Week has 7 days. %d is not valid day of week", day);
        Value = day;
      } else {
        // 0 is no valid day, so if it is still there after the loop, no name matched.
        int32_t day = 0;
        for (int32_t i = 0; i < 7; ++i) {
          if (value == kDayWords[i]) day = i + 1;
        }
        if (day == 0) repl::RaiseError(kNoTag, "Day of week is expected but got \"%s\"", value.c_str());
        Value = day;
      }
      Frequency = SCHEDULE_WEEKLY;
      ReadTime();
    } else if (word == "MONTHLY") {
      Frequency = SCHEDULE_MONTHLY;
      int32_t day = get_integer();
      // The item names no month, so the limit is that of the longest one.
      if (day < 1 || day > 31) repl::RaiseError(kNoTag, "No month has day number %d", day);
      Value = day;
      ReadTime();
    } else {
      repl::RaiseError(kNoTag, "Unknown token \"%s\"", word.c_str());
    }
    kind_read = true;
  }
  // A new item given no kind would be stored with no frequency the server could follow.
  if (Frequency < SCHEDULE_ONCE || Frequency > SCHEDULE_MONTHLY) {
    Fail("Schedule kind expected: ONCE, PERIODICALLY, HOURLY, DAILY, WEEKDAYS, WEEKLY or MONTHLY");
  }
}

// Checks the shape first, because TwoDigits does arithmetic on the characters without looking at
// them. Date keeps the text as it was typed and is assigned only after every check has passed.
void ScheduleItem::ReadDate() {
  std::string word = NextToken();
  if (!HasShape(word, "dd/dd/dddd")) {
    repl::RaiseError(kNoTag, "Date in format MM/DD/YYYY expected but got \"%s\"", word.c_str());
  }
  // The server takes the date to the calendar as it is: 13/45/2027 would become a day in 2028.
  const int month = TwoDigits(word, 0);
  const int day = TwoDigits(word, 3);
  // The year is read as two pairs: for 02/29/2028 it is 20 * 100 + 28 = 2028.
  const int year = TwoDigits(word, 6) * 100 + TwoDigits(word, 8);
  // The month tests must stay to the left of DaysInMonth: they end the condition for month 00 or
  // 13, which would index outside its table. 02/29/2028 passes, while 02/29/2027 is refused
  // because that February ends at 28.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, year)) {
    repl::RaiseError(kNoTag, "Date %s is out of range: month 01 to 12, day 01 to the last day of that month",
                     word.c_str());
  }
  Date = word;
}

// Follows the same steps as ReadDate: shape, then ranges, then the typed text is stored.
void ScheduleItem::ReadTime() {
  std::string word = NextToken();
  if (!HasShape(word, "dd:dd:dd")) {
    repl::RaiseError(kNoTag, "Time in format HH:MM:SS expected but got \"%s\"", word.c_str());
  }
  // The server takes the time to the calendar as it is: 25:00:00 would run at one in the morning of the next day.
  if (TwoDigits(word, 0) > 23 || TwoDigits(word, 3) > 59 || TwoDigits(word, 6) > 59) {
    repl::RaiseError(kNoTag, "Time %s is out of range: hours 00 to 23, minutes and seconds 00 to 59", word.c_str());
  }
  Time = word;
}

// Each kind prints only the fields it uses, so a Date or Value left from an earlier kind does not
// show. Every branch ends the line that the number begins.
void ScheduleItem::Print() const {
  std::printf("%-3d ", Id);
  switch (Frequency) {
    case SCHEDULE_ONCE:
      std::printf("Once %s %s\n", Date.c_str(), Time.c_str());
      break;
    case SCHEDULE_PERIODICALLY:
      std::printf("Periodically every %d seconds\n", Value);
      break;
    case SCHEDULE_HOURLY:
      std::printf("Every hour at %d%s minute\n", Value, Suffix(Value));
      break;
    case SCHEDULE_DAILY:
      std::printf("Every day at %s\n", Time.c_str());
      break;
    case SCHEDULE_WEEKDAYS:
      std::printf("Every week-day at %s\n", Time.c_str());
      break;
    case SCHEDULE_WEEKLY: {
      char day[32];
      // A Value outside 1 to 7 would index outside kDayNames, so it is shown as a number instead,
      // for example "day 9".
      if (Value >= 1 && Value <= 7) {
        std::snprintf(day, sizeof day, "%s", kDayNames[Value - 1]);
      } else {
        std::snprintf(day, sizeof day, "day %d", Value);
      }
      std::printf("Every %s at %s\n", day, Time.c_str());
      break;
    }
    case SCHEDULE_MONTHLY:
      std::printf("%d%s day of every month at %s\n", Value, Suffix(Value), Time.c_str());
      break;
    default:
      std::printf("WTF %d??? 8-O\n", Frequency);
      break;
  }
}

// Puts each kind's arguments straight after it, in the order Parse reads them. Id is not written,
// so the command does not ask for the old number.
void ScheduleItem::Extract() const {
  ExtractToken("ADD");
  ExtractToken("SCHEDULE");
  switch (Frequency) {
    case SCHEDULE_ONCE:
      ExtractToken("ONCE");
      ExtractToken(Date);
      ExtractToken(Time);
      break;
    case SCHEDULE_PERIODICALLY:
      ExtractToken("PERIODICALLY");
      ExtractToken("EVERY");
      ExtractInteger(Value);
      // Has to come directly after the number, the only place where Parse accepts a unit.
      ExtractToken("SECONDS");
      break;
    case SCHEDULE_HOURLY:
      ExtractToken("HOURLY");
      ExtractToken("AT");
      ExtractInteger(Value);
      ExtractToken("MINUTE");
      break;
    case SCHEDULE_DAILY:
      ExtractToken("DAILY");
      ExtractToken(Time);
      break;
    case SCHEDULE_WEEKDAYS:
      ExtractToken("WEEKDAYS");
      ExtractToken(Time);
      break;
    case SCHEDULE_WEEKLY:
      ExtractToken("WEEKLY");
      ExtractInteger(Value);
      ExtractToken(Time);
      break;
    case SCHEDULE_MONTHLY:
      ExtractToken("MONTHLY");
      ExtractInteger(Value);
      ExtractToken(Time);
      break;
    default:
      break;
  }
  // Parse takes the state before or after the kind, so it can close the command. An enabled item
  // gets no word for it.
  if (!Enabled) ExtractToken("DISABLED");
}

// ---- GlobalSettings ----

void GlobalSettings::SetMailTo() { MailTo = NextValue(kMaxMailText, "Mail recepient address is too long"); }
// Parse reaches each of these setters from two spellings, such as MAIL HOST and plain HOST, so the
// length limit and its message stand in one place.
void GlobalSettings::SetMailHost() { MailHost = NextValue(kMaxMailText, "SMTP server host name is too long"); }
void GlobalSettings::SetMailFrom() { MailFrom = NextValue(kMaxMailText, "Mail sender address is too long"); }
void GlobalSettings::SetMailName() { MailName = NextValue(kMaxMailText, "Mail sender name is too long"); }

// Settings may come in any order and may repeat, the last one winning. Those not named keep the
// value the record already had.
void GlobalSettings::Parse() {
  for (;;) {
    std::string keyword = NextKeyword();
    if (keyword.empty()) break;
    if (keyword == "CRS") {
      int32_t method = get_integer();
      if (method < 0 || method > 2) Fail("Conflict resolution strategy must be between 0 and 2");
      ConflictMethod = method;
    } else if (keyword == "LOG") {
      // LOG takes either two levels or a file name, told apart by the first word. LOG 2 3 sets the
      // window level to 2 and the file level to 3, so a file name that reads as an integer cannot
      // be given here.
      std::string word = NextToken();
      if (IsIntegerWord(word.c_str())) {
        WindowLogLevel = IntegerWord(word.c_str());
        FileLogLevel = get_integer();
      } else {
        CheckLength(word, kMaxLogFileName, "Log file name is too long");
        if (word.empty()) Fail("Log file name is not set");
        LogFileName = word;
      }
    } else if (keyword == "SCHEDULER") {
      std::string state = NextKeyword();
      if (state == "ON") {
        SchedulerEnabled = true;
      } else if (state == "OFF") {
        SchedulerEnabled = false;
      } else {
        repl::RaiseError(kNoTag, "Unrecognized scheduler state \"%s\"", state.c_str());
      }
    } else if (keyword == "MAIL") {
      std::string setting = NextKeyword();
      if (setting == "ENABLED") {
        MailEnabled = true;
      } else if (setting == "DISABLED") {
        MailEnabled = false;
      } else if (setting == "TO") {
        SetMailTo();
      } else if (setting == "HOST") {
        SetMailHost();
      } else if (setting == "FROM") {
        SetMailFrom();
      } else if (setting == "NAME") {
        SetMailName();
      } else if (setting == "PERIOD") {
        MailPeriod = get_integer();
      } else {
        repl::RaiseError(kNoTag, "Unrecognized mail setting \"%s\"", setting.c_str());
      }
    } else if (keyword == "TO") {
      SetMailTo();
    } else if (keyword == "HOST") {
      SetMailHost();
    } else if (keyword == "FROM") {
      SetMailFrom();
    } else if (keyword == "NAME") {
      SetMailName();
    } else if (keyword == "PERIOD") {
      MailPeriod = get_integer();
    } else if (keyword == "BEEP") {
      Beep = get_boolean();
    } else if (keyword == "FK") {
      std::string value = NextKeyword();
      // BEHAVIOR is optional; Extract writes it.
      if (value == "BEHAVIOR") value = NextKeyword();
      if (value == "ERROR") {
        // These numbers are positions in FKBehaviorNames, which Print and Extract index, so the
        // two orders must agree.
        FKBehavior = 0;
      } else if (value == "CONFLICT") {
        FKBehavior = 1;
      } else if (value == "IGNORE") {
        FKBehavior = 2;
      } else {
        repl::RaiseError(kNoTag, "Unrecognized FK violation behavior \"%s\"", value.c_str());
      }
    } else {
      repl::RaiseError(kNoTag, "Unknown token \"%s\"", keyword.c_str());
    }
  }
  // Waits for the last word so that MAIL ENABLED may come before the addresses. What counts is the
  // record and not the words given, so mail can be enabled alone when the record already holds all
  // four texts.
  if (MailEnabled) {
    if (MailTo.empty()) Fail("Mail recepient address is not set");
    if (MailFrom.empty()) Fail("Mail sender address is not set");
    if (MailName.empty()) Fail("Mail sender name is not set");
    if (MailHost.empty()) Fail("SMTP server host name is not set");
  }
}

void GlobalSettings::Print() const {
  // The range is tested before indexing because the record may hold a number that has no name.
  if (ConflictMethod >= 0 && ConflictMethod <= 2) {
    std::printf("Conflict resolution strategy is %s\n", ConflictMethodNames[ConflictMethod]);
  } else {
    std::printf("Conflict resolution strategy is unknown (%d)\n", ConflictMethod);
  }
  std::printf("Log file: \"%s\"\n", LogFileName.c_str());
  std::printf("Log detailedness: %d (windows) / %d (file)\n", WindowLogLevel, FileLogLevel);
  std::printf("Scheduler is %s\n", SchedulerEnabled ? "enabled" : "disabled");
  std::printf("Beep on replicate is %s\n", Beep ? "enabled" : "disabled");
  std::printf("Mail to SYSDBA is %s\n", MailEnabled ? "enabled" : "disabled");
  // Mail details are shown only while mail is on, although Extract writes them even when it is
  // off.
  if (MailEnabled) {
    std::printf("SMTP host name:\t%s\n", MailHost.c_str());
    std::printf("Recipient:\t%s\n", MailTo.c_str());
    std::printf("Sender:\t\t\"%s\" <%s>\n", MailName.c_str(), MailFrom.c_str());
    std::printf("Mail interval:\t%d min\n", MailPeriod);
  }
  if (FKBehavior >= 0 && FKBehavior <= 2) {
    std::printf("FK violation behavior is %s\n", FKBehaviorNames[FKBehavior]);
  } else {
    std::printf("FK violation behavior is unknown (%d)\n", FKBehavior);
  }
}

void GlobalSettings::Extract() const {
  const GlobalSettings defaults;
  // Parse reads the two levels as a pair, so when only one differs from its default both are
  // written.
  bool levels = WindowLogLevel != defaults.WindowLogLevel || FileLogLevel != defaults.FileLogLevel;
  // A stored behaviour outside 0 to 2 has no word MODIFY GLOBAL reads: it is left out like the default.
  bool fk = FKBehavior != defaults.FKBehavior && FKBehavior >= 0 && FKBehavior <= 2;
  // MODIFY GLOBAL refuses an empty name, so it has no word in the script.
  bool log = LogFileName != defaults.LogFileName && !LogFileName.empty();
  // Without this exit a record with nothing to write would leave a bare MODIFY GLOBAL SET. A
  // setting added below needs its test here too, or a change in that setting alone would produce
  // no command.
  if (ConflictMethod == defaults.ConflictMethod && !log && !levels && SchedulerEnabled == defaults.SchedulerEnabled &&
      Beep == defaults.Beep && MailEnabled == defaults.MailEnabled && MailHost.empty() && MailTo.empty() &&
      MailFrom.empty() && MailName.empty() && MailPeriod == defaults.MailPeriod && !fk) {
    return;
  }
  ExtractToken("MODIFY");
  ExtractToken("GLOBAL");
  ExtractToken("SET");
  if (ConflictMethod != defaults.ConflictMethod) {
    ExtractToken("CRS");
    ExtractInteger(ConflictMethod);
  }
  // The name and the levels need a LOG each, since Parse reads one or the other after the word.
  if (log) {
    ExtractToken("LOG");
    ExtractToken(LogFileName);
  }
  if (levels) {
    ExtractToken("LOG");
    ExtractInteger(WindowLogLevel);
    ExtractInteger(FileLogLevel);
  }
  if (SchedulerEnabled) {
    ExtractToken("SCHEDULER");
    // Parse compares the state with "ON", so this lower-case word counts on NextKeyword returning
    // upper case. The same goes for "enabled" and the FK behaviour names.
    ExtractToken("on");
  }
  if (Beep) {
    ExtractToken("BEEP");
    ExtractToken("yes");
  }
  if (MailEnabled) {
    ExtractToken("MAIL");
    ExtractToken("enabled");
  }
  // Drops the keyword together with an empty value, so that no keyword is left without its text.
  auto text = [](const char* keyword, const std::string& value) {
    if (value.empty()) return;
    ExtractToken(keyword);
    ExtractToken(value);
  };
  if (!MailHost.empty()) {
    ExtractToken("MAIL");
    ExtractToken("HOST");
    ExtractToken(MailHost);
  }
  text("TO", MailTo);
  text("FROM", MailFrom);
  text("NAME", MailName);
  if (MailPeriod != defaults.MailPeriod) {
    ExtractToken("PERIOD");
    ExtractInteger(MailPeriod);
  }
  if (fk) {
    ExtractToken("FK");
    ExtractToken("BEHAVIOR");
    // The index stays inside the table because fk is true only for 0 to 2.
    ExtractToken(FKBehaviorNames[FKBehavior]);
  }
}

}  // namespace editor
