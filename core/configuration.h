// The configuration interface: the server reads the configuration database through one reader object at a time,
// of a class derived from TConfiguration (Firebird, InterBase and Oracle readers, and the test double). Readers
// are created through ConfigurationCreators (core/creators.h); a creator throws an integer below 100 when its
// client library is not installed.
//
// ConfigInit creates the reader and lets it read everything through the registration functions
// (core/model.h, core/database.h); ConfigFinal frees the model and the reader. The current reader is held in one
// process-wide pointer (CurrentConfiguration), null while nothing is loaded.
//
// Threads: all of this runs on the control loop's thread. A reader's event callbacks run on client-library
// threads and only set control events (core/control.h).
//
// The contract of each virtual operation, for reader authors:
//   Init(user, role, password, name) -> 0 loaded, 1 failed (try again later), 2 configuration unusable,
//                         3 give up. Registers the model; errors from the registration functions are caught by
//                         the reader and end the load with its own result. Never logs the password.
//   Final()               stops listening, frees its statements, detaches. Must not throw.
//   QueueEvents()         listens again after a wake-up.
//   UpdateRelationStats(pair)  adds the relations' Statistics of the pair to the configuration database and
//                         notifies; the caller resets them afterwards. May throw ReplException.
//   ErrorNotify()         tells the configuration database that an error happened. Must not throw.
//   ReadFields(pair, relation) registers the relation's data pairs through REPLINFO::AddDataPair.
//   IsAlive()             true while the configuration connection works.
//   GetKeywords(kind, buffer, size, &count) fills the buffer with NUL-ended words of that kind, sets the count
//                         and returns the bytes used (0 or less: none).
//   GetSomeMoreParams(buffer, size) the next piece of the extra-parameter text of the database being
//                         registered; 0 at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/creators.h"
#include "core/log.h"
#include "core/model.h"

namespace repl {

class TConfiguration {
 public:
  explicit TConfiguration(int32_t kind) : Kind(kind) {}
  virtual ~TConfiguration() = default;
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  virtual int Init(const std::string& user, const std::string& role, const std::string& password,
                   const std::string& name) = 0;
  virtual void Final() = 0;
  virtual void QueueEvents() = 0;
  virtual void UpdateRelationStats(REPLINFO& pair) = 0;
  virtual void ErrorNotify() = 0;
  virtual void ReadFields(REPLINFO& pair, TRelation& relation) = 0;
  virtual bool IsAlive() = 0;
  virtual int GetKeywords(int32_t kind, char* buffer, size_t size, int32_t* count) = 0;
  virtual size_t GetSomeMoreParams(char* buffer, size_t size) = 0;

  const int32_t Kind;
};

// The current reader (owned by this module), or nullptr.
TConfiguration* CurrentConfiguration();

// Settings of the loaded configuration, filled by the reader: the beep flag ('Y' beeps at each run) and the
// configuration's log settings record, to which the log returns after each pair.
extern char ReplBeep;
extern LogSettings ConfigLogSettings;

// 0 loaded; 1, 2 or 3 as the reader's Init returned; 2 for ConfigInit's own failures (empty name: ExitCode
// 8017; unknown kind, missing client library, failing creator: 8445). RunErrorFlag is set on every failure,
// and a failed load leaves nothing behind (ConfigFinal has run).
int ConfigInit(int32_t kind, const std::string& user, const std::string& role, const std::string& password,
               const std::string& name);
// Frees pairs, databases, RAS entries, schedule items and the reader; the log goes back to the default
// settings. Safe to call when nothing is loaded. `reload_follows`: the control loop loads the configuration
// again at once (a reload), which the reader sees through ConfigurationReloading while it ends.
void ConfigFinal(bool reload_follows = false);
// True while ConfigFinal ends one load of the configuration only for it to be loaded again (a reload): a reader
// may then keep what listens for the editor's signals until the next load takes it over, so that a signal
// posted in between is not lost. A reader that keeps something must end it at its next end outside a reload.
bool ConfigurationReloading();
// Raises "Wrong version of configuration (%d) expected %d" ("CheckVersion") unless version is 41.
constexpr int kConfigurationVersion = 41;
void CheckVersion(int version);

// The extra-parameter text of the database being registered, character by character through the reader's
// GetSomeMoreParams in pieces of up to 10,240 bytes; 0 at its end (or without a reader).
constexpr size_t kMoreParamsBuffer = 10240;
char NextMoreParamsChar();
// Forgets what is left of the previous database's text (RegisterDatabase calls it first).
void ResetMoreParams();

}  // namespace repl
