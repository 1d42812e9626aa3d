/*
 * Plays a configuration reader from a ConfigScript that the test owns. UseScript sets the script,
 * the creator hands it to a new reader by reference, and the reader's methods count their calls
 * and take their answers from it.
 */
#include "tests/support/scripted_configuration.h"

#include <cstring>
#include <stdexcept>

#include "core/exceptions.h"

namespace testsupport {

using namespace repl;

namespace {
ConfigScript* g_script = nullptr;
}

void UseScript(ConfigScript* script) { g_script = script; }

TConfiguration* CreateScriptedConfiguration() {
  if (!g_script) throw std::runtime_error("no script");
  return new ScriptedConfiguration(*g_script);
}

int ScriptedConfiguration::Init(const std::string& user, const std::string& role, const std::string& password,
                                const std::string& name) {
  script_.inits++;
  script_.init_args = user + "/" + role + "/" + name;
  // A real reader catches the registration errors and ends the load with its own result.
  try {
    if (script_.load) script_.load(*this);
  } catch (const ReplException& e) {
    // A registration error is logged and becomes result 2, whatever init_result says; other
    // exception types pass through to the caller.
    LogError(1, e.Kind(), ": %s", e.Message());
    return 2;
  }
  return script_.init_result;
}

void ScriptedConfiguration::UpdateRelationStats(REPLINFO& pair) {
  script_.stats_updates++;
  // The call is counted before the failure, and no totals change.
  if (script_.stats_fail) throw ReplException("Scripted::URS", "scripted statistics failure");
  for (auto& r : pair.Relations) {
    TStatistics& total = script_.table_totals[r->Number];
    total.Add(r->Statistics);
  }
}

void ScriptedConfiguration::ReadFields(REPLINFO& pair, TRelation& relation) {
  script_.read_fields++;
  auto it = script_.fields.find(relation.Number);
  if (it == script_.fields.end()) return;
  for (auto& [source, target] : it->second) pair.AddDataPair(&relation, source, target);
}

int ScriptedConfiguration::GetKeywords(int32_t kind, char* buffer, size_t size, int32_t* count) {
  script_.keyword_calls++;
  *count = 0;
  size_t used = 0;
  for (const std::string& w : script_.keywords[kind]) {
    // Each word takes its length plus a zero byte, and only whole words are copied. With a size of
    // 10, "AND" and "OR" use 4 + 3 = 7 bytes and "NOT" no longer fits, so the answer is 7 with a
    // count of 2.
    if (used + w.size() + 1 > size) break;
    memcpy(buffer + used, w.c_str(), w.size() + 1);
    used += w.size() + 1;
    ++*count;
  }
  return static_cast<int>(used);
}

size_t ScriptedConfiguration::GetSomeMoreParams(char* buffer, size_t size) {
  // With pieces of 7 bytes and a large enough buffer, a text of 10 bytes comes as 7, then 3, then
  // 0, until SetMoreParams starts a new one.
  size_t n = std::min({script_.more_params_piece, size, more_params_.size() - more_pos_});
  memcpy(buffer, more_params_.data() + more_pos_, n);
  more_pos_ += n;
  return n;
}

}  // namespace testsupport
