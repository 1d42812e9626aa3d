#include "core/configuration.h"

#include <atomic>
#include <memory>

#include "core/database.h"
#include "core/exceptions.h"
#include "core/globals.h"
#include "core/services.h"

namespace repl {

char ReplBeep = 'N';
LogSettings ConfigLogSettings;

namespace {

// The current reader; a raw pointer so that no destructor runs at exit (ConfigFinal deletes it).
TConfiguration* g_config = nullptr;

// The piece of extra-parameter text being read by NextMoreParamsChar.
char g_more_params[kMoreParamsBuffer];
size_t g_more_pos = 0;
size_t g_more_end = 0;

void Post(int code, const char* text = nullptr) {
  if (Services().PostState) Services().PostState(code, text);
}

// Table statistics that a failed write kept (core/replicate.h) get one more try before the model that holds
// them is freed; what fails again is logged and lost. The run's error flag is left as it was: this is no run.
void SaveWaitingStatistics() {
  if (!g_config) return;
  const uint16_t run_error = RunErrorFlag.load();
  for (auto& pair : Pairs()) {
    bool waiting = false;
    for (auto& r : pair->Relations) {
      const TStatistics& s = r->Statistics;
      waiting = waiting || s.Inserts > 0 || s.Updates > 0 || s.Deletes > 0 || s.Errors > 0 || s.Conflicts > 0;
    }
    if (!waiting) continue;
    try {
      g_config->UpdateRelationStats(*pair);
      for (auto& r : pair->Relations) r->Statistics.Reset();
    } catch (const ReplException& e) {
      LogTimedError(1, e.Kind(), ": %s", e.Message());
      LogMessage(1, "Statistics of schema %s could not be saved", pair->Name.c_str());
    }
  }
  RunErrorFlag = run_error;
}

}  // namespace

TConfiguration* CurrentConfiguration() { return g_config; }

int ConfigInit(int32_t kind, const std::string& user, const std::string& role, const std::string& password,
               const std::string& name) {
  LogMessage(7, "ConfigInit - enter: type %d, config \"%s\", user \"%s\", role \"%s\"", kind, name.c_str(),
             user.c_str(), role.c_str());
  RunErrorFlag = 0;
  if (name.empty()) {
    RunErrorFlag = 1;
    ExitCode = EXIT_NO_CONFIG_NAME;
    LogMessage(0, "Error: Configuration name is not set");
    LogMessage(1, "Name the configuration database: save a default connection in ostrel (OPEN <connection> USER "
                  "<user> PASSWORD <password>, then SET AS DEFAULT, as root), or give -c=<connection> with -t=, -u= "
                  "and -p=");
    return 2;
  }
  if (kind < 0 || kind >= kDatabaseKinds || !ConfigurationCreators[kind]) {
    RunErrorFlag = 1;
    ExitCode = EXIT_BAD_CONFIG_KIND;
    LogMessage(0, "Error: Wrong or unsupported config type (%s)", ConfigTypeName(kind).c_str());
    return 2;
  }
  // The model starts empty: whatever a previous load left is gone.
  SaveWaitingStatistics();
  FreePairs();
  FreeScheduleItems();
  if (g_config && g_config->Kind != kind) {
    LogMessage(7, "Destroying old config");
    g_config->Final();
    delete g_config;
    g_config = nullptr;
  }
  if (!g_config) {
    try {
      g_config = ConfigurationCreators[kind]();
    } catch (int) {
      RunErrorFlag = 1;
      ExitCode = EXIT_BAD_CONFIG_KIND;
      LogMessage(0, "Error: %s client is not installed", ConfigTypeName(kind).c_str());
      return 2;
    } catch (...) {
      RunErrorFlag = 1;
      ExitCode = EXIT_BAD_CONFIG_KIND;
      LogMessage(0, "Error: Error initializing configuration of type %s", ConfigTypeName(kind).c_str());
      return 2;
    }
    if (!g_config) {
      RunErrorFlag = 1;
      ExitCode = EXIT_BAD_CONFIG_KIND;
      LogMessage(0, "Error: Error initializing configuration of type %s", ConfigTypeName(kind).c_str());
      return 2;
    }
  }
  Post(WINDOW_BUSY, "Loading config...");
  int r = g_config->Init(user, role, password, name);
  if (r != 0) {
    RunErrorFlag = 1;
    ConfigFinal();
    Post(WINDOW_IDLE);
    return r;
  }
  Post(WINDOW_LOADED);
  LogMessage(7, "ConfigInit - leave");
  Post(WINDOW_IDLE);
  return 0;
}

namespace {

// Set while ConfigFinal ends a load that a reload follows.
std::atomic<bool> g_reloading{false};

}  // namespace

bool ConfigurationReloading() { return g_reloading.load(); }

void ConfigFinal(bool reload_follows) {
  LogMessage(7, "ConfigFinal - enter");
  Post(WINDOW_BUSY, "Unloading config...");
  Post(WINDOW_UNLOADED);
  SaveWaitingStatistics();
  FreePairs();
  FreeDatabases();
  LogMessage(7, "ConfigFinal - freeing RAS entries");
  if (Services().RasFreeAll) Services().RasFreeAll();
  FreeScheduleItems();
  if (g_config) {
    // The destructor ends the reader once more: it too must see the reload, or it lets go of what the reload
    // keeps for the next load (the session, its subscriptions, and with them a signal posted in between).
    g_reloading = reload_follows;
    g_config->Final();
    delete g_config;
    g_config = nullptr;
    g_reloading = false;
  }
  LogMessage(7, "Config finalized. Switch to default log");
  SetValues(DefaultLogSettings);
  Post(WINDOW_IDLE);
}

void CheckVersion(int version) {
  LogMessage(7, "Configuration version = %d", version);
  if (version != kConfigurationVersion)
    RaiseError("CheckVersion", "Wrong version of configuration (%d) expected %d", version, kConfigurationVersion);
}

void ResetMoreParams() { g_more_pos = g_more_end = 0; }

char NextMoreParamsChar() {
  if (g_more_pos >= g_more_end) {
    if (!g_config) return 0;
    size_t n = g_config->GetSomeMoreParams(g_more_params, sizeof g_more_params);
    // A reader that claims more than the buffer holds is cut to the buffer.
    g_more_end = n > sizeof g_more_params ? sizeof g_more_params : n;
    g_more_pos = 0;
    if (g_more_end == 0) return 0;
  }
  return g_more_params[g_more_pos++];
}

}  // namespace repl
