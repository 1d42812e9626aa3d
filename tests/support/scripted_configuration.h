// A scripted configuration reader for tests of the core: its Init runs a test's load function (which calls the
// registration functions, as a real reader does while it reads the REPL$ tables) and answers the scripted
// result; the other operations answer from the script and record what they were asked.
//
// The script (ConfigScript) belongs to the test and outlives the reader, which ConfigFinal deletes: everything
// recorded lands in the script. Install with UseScript and the creator CreateScriptedConfiguration (through
// ScopedCreator, tests/support/recording_database.h). Not thread-safe; one test at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/configuration.h"

namespace testsupport {

class ScriptedConfiguration;

struct ConfigScript {
  int32_t kind = 3;
  int init_result = 0;
  std::function<void(ScriptedConfiguration&)> load;  // registrations, run by Init
  // Data field pairs by relation number, registered by ReadFields.
  std::map<int32_t, std::vector<std::pair<std::string, std::string>>> fields;
  std::map<int32_t, std::vector<std::string>> keywords;  // by kind
  size_t more_params_piece = 7;  // bytes per GetSomeMoreParams answer, to cross piece boundaries
  bool stats_fail = false;       // UpdateRelationStats raises

  // ---- recorded ----
  int inits = 0, finals = 0, destroyed = 0, error_notifies = 0, keyword_calls = 0, read_fields = 0;
  std::string init_args;  // "user/role/name" (the password is not kept)
  // Table counters as the configuration database would hold them: added at every UpdateRelationStats.
  std::map<int32_t, repl::TStatistics> table_totals;
  int stats_updates = 0;
};

class ScriptedConfiguration : public repl::TConfiguration {
 public:
  explicit ScriptedConfiguration(ConfigScript& script) : TConfiguration(script.kind), script_(script) {}
  ~ScriptedConfiguration() override { script_.destroyed++; }

  // The extra-parameter text of the next database to be registered.
  void SetMoreParams(const std::string& text) {
    more_params_ = text;
    more_pos_ = 0;
  }

  int Init(const std::string& user, const std::string& role, const std::string& password,
           const std::string& name) override;
  void Final() override { script_.finals++; }
  void QueueEvents() override {}
  void UpdateRelationStats(repl::REPLINFO& pair) override;
  void ErrorNotify() override { script_.error_notifies++; }
  void ReadFields(repl::REPLINFO& pair, repl::TRelation& relation) override;
  bool IsAlive() override { return true; }
  int GetKeywords(int32_t kind, char* buffer, size_t size, int32_t* count) override;
  size_t GetSomeMoreParams(char* buffer, size_t size) override;

 private:
  ConfigScript& script_;
  std::string more_params_;
  size_t more_pos_ = 0;
};

// The script the next created reader uses (must outlive it); nullptr makes the creator fail.
void UseScript(ConfigScript* script);
repl::TConfiguration* CreateScriptedConfiguration();

}  // namespace testsupport
