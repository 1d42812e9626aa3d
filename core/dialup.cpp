#include "core/dialup.h"

#include <string.h>

#include <cctype>
#include <cstdio>
#include <thread>

#include "core/log.h"
#include "platform/dynlib.h"

namespace repl {
namespace {

RAS* g_first = nullptr;  // the entry list, newest first

// The library binding: loaded once, kept until RASFreeLibrary. A plain pointer, so that no destructor runs at exit
// in an order we do not control.
struct RasApi {
  platform::DynLib library;
  PFN_RasDialA Dial = nullptr;
  PFN_RasHangUpA HangUp = nullptr;
  PFN_RasGetConnectStatusA GetConnectStatus = nullptr;
  PFN_RasGetErrorStringA GetErrorString = nullptr;
};
RasApi* g_api = nullptr;

std::chrono::milliseconds g_hangup_limit{15000};

// The binding, loading the library on first use; null (after logging) when it or a required entry is missing.
// The missing installation is reported on every attempt, as an administrator looking at one run expects to see it.
RasApi* Api() {
  if (g_api) return g_api;
  auto api = new RasApi;
  std::string name = platform::LibraryName(platform::kRasApiLibrary);
  std::string error;
  if (api->library.Load(name, &error)) {
    api->Dial = api->library.Function<PFN_RasDialA>("RasDialA", &error);
    api->HangUp = api->library.Function<PFN_RasHangUpA>("RasHangUpA", &error);
    api->GetErrorString = api->library.Function<PFN_RasGetErrorStringA>("RasGetErrorStringA", &error);
    // Optional: without it the wait after a hang-up cannot ask and ends at once.
    api->GetConnectStatus = api->library.Function<PFN_RasGetConnectStatusA>("RasGetConnectStatusA");
  }
  if (!api->library.IsLoaded() || !api->Dial || !api->HangUp || !api->GetErrorString) {
    if (!error.empty()) LogText(7, error.c_str());
    LogMessage(1, "RAS is not Installed or not configured correctly");
    delete api;
    return nullptr;
  }
  g_api = api;
  return g_api;
}

// Bounded copy into a fixed text field of the dial parameters.
void CopyField(char* field, size_t size, const std::string& text) { snprintf(field, size, "%s", text.c_str()); }

}  // namespace

RAS* RAS::Add(const std::string& name) {
  LogMessage(7, "RAS::Add");
  std::string key = name.substr(0, kMaxRasEntryName);
  for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (RAS* entry = g_first; entry; entry = entry->next_)
    if (entry->name_ == key) return entry;
  RAS* entry = new RAS(key);
  entry->next_ = g_first;
  g_first = entry;
  return entry;
}

RAS* RASAddByName(const char* name) { return RAS::Add(name ? name : ""); }

RAS* RASFirst() { return g_first; }

void RAS::HangUpAndWait() {
  if (!connection_) return;
  RasApi* api = g_api;
  if (api) {
    api->HangUp(connection_);
    // The port is only free again once the status query no longer knows the handle; dialling again before that
    // fails on a real installation. A connection that never goes must not hold the control loop for good.
    if (api->GetConnectStatus) {
      auto deadline = std::chrono::steady_clock::now() + g_hangup_limit;
      for (;;) {
        RASCONNSTATUSA status{};
        status.dwSize = sizeof status;
        if (api->GetConnectStatus(connection_, &status) == RAS_ERROR_INVALID_HANDLE) break;
        if (std::chrono::steady_clock::now() >= deadline) {
          LogMessage(1, "RAS hang-up of %s did not complete within %lld ms; connection abandoned", name_.c_str(),
                     static_cast<long long>(g_hangup_limit.count()));
          break;
        }
        // A millisecond rather than a bare yield: the hang-up takes the library's own thread a while, and a
        // pure spin would hold a processor for all of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  connection_ = nullptr;
}

int RASConnect(RAS* entry, const std::string& name, const std::string& user, const std::string& password) {
  LogMessage(7, "RASConnect");
  if (!entry) return 1;
  if (entry->connection_) {
    ++entry->use_count_;
    return 0;
  }
  RasApi* api = Api();
  if (!api) return 1;

  RASDIALPARAMSA params{};
  params.dwSize = sizeof params;
  CopyField(params.szEntryName, sizeof params.szEntryName, name);
  // No phone number and no callback number: the entry's own are used. Domain "*": the entry's own domain setting.
  CopyField(params.szUserName, sizeof params.szUserName, user);
  CopyField(params.szPassword, sizeof params.szPassword, password);
  CopyField(params.szDomain, sizeof params.szDomain, "*");
  HRASCONN connection = nullptr;
  RAS_DWORD result = api->Dial(nullptr, nullptr, &params, 0, nullptr, &connection);
  explicit_bzero(params.szPassword, sizeof params.szPassword);

  char text[256] = "";
  if (api->GetErrorString(result, text, sizeof text) != RAS_SUCCESS) text[0] = 0;
  text[sizeof text - 1] = 0;

  if (result == RAS_SUCCESS) {
    entry->connection_ = connection;
    entry->use_count_ = 1;
    LogMessage(3, "Connected to Dial-up Server: RASEntry: %s, UserName: %s", name.c_str(), user.c_str());
    return 0;
  }
  LogMessage(1, "RAS ErrorCode=%ld, ErrMessage=%s", static_cast<long>(result), text);
  // A failed dial may still have opened a port; it must be hung up, or the next dial finds it busy.
  entry->connection_ = connection;
  entry->HangUpAndWait();
  return 1;
}

void RASDisConnect(RAS* entry) {
  LogMessage(7, "RASDisConnect");
  if (!entry) return;
  --entry->use_count_;
  if (entry->use_count_ > 0) return;
  if (!Api()) return;
  entry->HangUpAndWait();
  LogMessage(3, "Disconnected from Dial-up Server: RASEntry: %s", entry->name_.c_str());
}

void RASDecrementConnectCount(RAS* entry) {
  LogMessage(7, "RASDecrementConnectCount");
  if (entry) --entry->use_count_;
}

void RASGiveUsesBack(RAS* entry, int uses, bool hang_up) {
  if (!entry || uses <= 0) return;
  for (int i = 1; i < uses; ++i) RASDecrementConnectCount(entry);
  if (hang_up)
    RASDisConnect(entry);
  else
    RASDecrementConnectCount(entry);
}

void RASDisConnectAll() {
  for (RAS* entry = g_first; entry; entry = entry->Next()) RASDisConnect(entry);
}

void RASFreeAll() {
  while (g_first) {
    RAS* entry = g_first;
    g_first = entry->next_;
    entry->HangUpAndWait();
    delete entry;
  }
}

void RASFreeLibrary() {
  delete g_api;
  g_api = nullptr;
}

bool RASLibraryLoaded() { return g_api != nullptr; }

void SetHangUpWaitLimit(std::chrono::milliseconds limit) { g_hangup_limit = limit; }
std::chrono::milliseconds HangUpWaitLimit() { return g_hangup_limit; }

}  // namespace repl
