// Fuzz target: any command-line text, split and parsed word by word, must end in a result 0, 1 or 2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/startup.h"

// Options land in the global StartupSettings, so each run resets them first; once the words are
// parsed, the stored lengths are checked against their limits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  repl::ResetStartupSettings();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& word : repl::SplitCommandLine(text)) {
    size_t secret_at = 0;
    int r = repl::ParseOption(word.c_str(), &secret_at);
    if (r < 0 || r > 2) abort();
    // An offset equal to the word's length still passes; one beyond it aborts.
    if (secret_at != std::string::npos && secret_at > word.size()) abort();
    if (r != repl::PARSE_OK) break;
  }
  const auto& s = repl::StartupSettings;
  if (s.ConfigName.size() > repl::kMaxConfigName || s.UserName.size() > repl::kMaxUserName ||
      s.Password.size() > repl::kMaxPassword || s.Role.size() > repl::kMaxRole ||
      s.InitialLogFile.size() > repl::kMaxLogFileName)
    abort();
  // Each entry costs its length plus one, and the list one more: AB and C need 3 + 2 + 1 = 6
  // bytes.
  size_t deps = 0;
  for (const auto& d : s.DependencyList) deps += d.size() + 1;
  if (deps + 1 > repl::kDependencyListBytes) abort();
  return 0;
}
