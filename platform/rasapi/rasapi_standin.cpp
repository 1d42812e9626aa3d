// Our stand-in for the Remote Access Service library (librasapi32.so). Linux has no RAS, so tests and demos load
// this library instead; it dials nothing and simulates phone-book entries, dial results and hang-ups.
//
// It is driven by two files named in the environment, both read at the moment of each call so that a test may
// change them between calls:
//   YORV_RASAPI_SCRIPT   the simulated phone book, one directive a line ('#' starts a comment):
//                          entry NAME                          dials successfully (names compare case-blind)
//                          entry NAME user U password P        dials only with these credentials, else 691
//                          entry NAME fail CODE                dialling fails with CODE (a half-open handle is
//                                                              still handed out, as the real library does)
//                          hangup-polls N | never              after a hang-up the status query still reports
//                                                              the connection N more times (default 0), or
//                                                              forever (to test the caller's limit)
//                        An entry that is not listed fails with 623 (phone-book entry not found).
//   YORV_RASAPI_JOURNAL  a file the library appends one line to for each event a test may want to count:
//                          load | dial NAME user=U | dial-failed NAME CODE | hangup NAME | gone NAME
//                        Passwords are never written there.
//
// Thread-safety: every entry point may be called from any thread; the connection table is locked.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/rasapi/ras_abi.h"

struct RasConnection {
  std::string entry;
  bool hung_up = false;
  long polls_left = 0;  // status queries that still see the connection after the hang-up; -1: forever
};

namespace {

std::mutex g_mutex;
// Every handle handed out and not yet gone. Owned here, so that nothing leaks when the library is unloaded.
std::map<RasConnection*, std::unique_ptr<RasConnection>> g_connections;

void Journal(const std::string& line) {
  const char* path = getenv("YORV_RASAPI_JOURNAL");
  if (!path || !*path) return;
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

struct Entry {
  bool found = false;
  bool check_credentials = false;
  std::string user, password;
  RAS_DWORD fail = 0;
};

struct Script {
  std::map<std::string, Entry> entries;  // upper-cased names
  long hangup_polls = 0;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

Script ReadScript() {
  Script script;
  const char* path = getenv("YORV_RASAPI_SCRIPT");
  if (!path || !*path) return script;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    if (word == "entry") {
      std::string name;
      if (!(words >> name)) continue;
      Entry entry;
      entry.found = true;
      for (std::string key; words >> key;) {
        std::string value;
        words >> value;
        if (key == "user") {
          entry.check_credentials = true;
          entry.user = value;
        } else if (key == "password") {
          entry.check_credentials = true;
          entry.password = value;
        } else if (key == "fail") {
          entry.fail = static_cast<RAS_DWORD>(strtoul(value.c_str(), nullptr, 10));
        }
      }
      script.entries[Upper(name)] = entry;
    } else if (word == "hangup-polls") {
      std::string value;
      words >> value;
      script.hangup_polls = value == "never" ? -1 : strtol(value.c_str(), nullptr, 10);
    }
  }
  return script;
}

// Bounded copy of a fixed-size text field that may lack its terminator.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

__attribute__((constructor)) void OnLoad() { Journal("load"); }

}  // namespace

extern "C" {

RAS_API RAS_DWORD RasDialA(void* extensions, const char* phonebook, RASDIALPARAMSA* params, RAS_DWORD notifier_type,
                           void* notifier, HRASCONN* connection) {
  if (!params || !connection) return RAS_ERROR_INVALID_PARAMETER;
  if (params->dwSize != sizeof(RASDIALPARAMSA)) return RAS_ERROR_INVALID_SIZE;
  *connection = nullptr;
  Script script = ReadScript();
  std::string name = Field(params->szEntryName, sizeof params->szEntryName);
  std::string user = Field(params->szUserName, sizeof params->szUserName);
  std::string password = Field(params->szPassword, sizeof params->szPassword);

  RAS_DWORD result = RAS_SUCCESS;
  auto found = script.entries.find(Upper(name));
  if (found == script.entries.end()) {
    result = RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
  } else if (found->second.fail != 0) {
    result = found->second.fail;
  } else if (found->second.check_credentials && (user != found->second.user || password != found->second.password)) {
    result = RAS_ERROR_AUTHENTICATION_FAILURE;
  }

  // Like the real library, a port is opened before the dial can fail: the caller gets a handle either way.
  auto owned = std::make_unique<RasConnection>();
  owned->entry = name;
  owned->polls_left = script.hangup_polls;
  RasConnection* handle = owned.get();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_connections.emplace(handle, std::move(owned));
  }
  *connection = handle;
  if (result == RAS_SUCCESS)
    Journal("dial " + name + " user=" + user);
  else
    Journal("dial-failed " + name + " " + std::to_string(result));
  return result;
}

RAS_API RAS_DWORD RasHangUpA(HRASCONN connection) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_connections.find(connection);
  if (found == g_connections.end()) return RAS_ERROR_INVALID_HANDLE;
  if (!found->second->hung_up) {
    found->second->hung_up = true;
    Journal("hangup " + found->second->entry);
  }
  return RAS_SUCCESS;
}

RAS_API RAS_DWORD RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status) {
  if (!status) return RAS_ERROR_INVALID_PARAMETER;
  if (status->dwSize != sizeof(RASCONNSTATUSA)) return RAS_ERROR_INVALID_SIZE;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_connections.find(connection);
  if (found == g_connections.end()) return RAS_ERROR_INVALID_HANDLE;
  RasConnection& c = *found->second;
  if (c.hung_up) {
    if (c.polls_left == 0) {
      Journal("gone " + c.entry);
      g_connections.erase(found);
      return RAS_ERROR_INVALID_HANDLE;
    }
    if (c.polls_left > 0) --c.polls_left;
  }
  status->rasconnstate = c.hung_up ? RASCS_Disconnected : RASCS_Connected;
  status->dwError = 0;
  snprintf(status->szDeviceType, sizeof status->szDeviceType, "%s", "modem");
  snprintf(status->szDeviceName, sizeof status->szDeviceName, "%s", "Simulated modem");
  status->szPhoneNumber[0] = 0;
  return RAS_SUCCESS;
}

RAS_API RAS_DWORD RasGetErrorStringA(unsigned int code, char* text, RAS_DWORD size) {
  const char* message = nullptr;
  switch (code) {
    case RAS_ERROR_INVALID_HANDLE:
      message = "The handle is invalid.";
      break;
    case RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY:
      message = "The phone book entry for this connection was not found.";
      break;
    case RAS_ERROR_LINE_BUSY:
      message = "The line is busy.";
      break;
    case RAS_ERROR_NO_ANSWER:
      message = "The remote computer did not answer.";
      break;
    case RAS_ERROR_AUTHENTICATION_FAILURE:
      message = "Access was denied because the user name or password is invalid.";
      break;
    default:
      break;
  }
  if (!message) return RAS_ERROR_INVALID_PARAMETER;
  if (!text || size <= strlen(message)) return RAS_ERROR_INSUFFICIENT_BUFFER;
  memcpy(text, message, strlen(message) + 1);
  return RAS_SUCCESS;
}

}  // extern "C"
