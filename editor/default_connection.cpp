#include "editor/default_connection.h"

#include <vector>

#include "core/exceptions.h"
#include "core/scramble.h"
#include "editor/state.h"
#include "platform/registry.h"

namespace editor {
namespace {

const char kKey[] = "Software\\Quillmarsh\\Kandrel";

// What the editor reads of each value at most, terminator included.
constexpr size_t kConnectionBytes = 1024;
constexpr size_t kNameBytes = 256;
constexpr size_t kPasswordBytes = 52;

[[noreturn]] void WriteFailed(int step, int error) {
  repl::RaiseError("", "Unable to write data into registry. Error %d/%d", step, error);
}

}  // namespace

DefaultConnectionSettings DefaultConnection;

int ReadDefaultConnection() {
  DefaultConnection = DefaultConnectionSettings{};
  platform::RegKey key;
  if (int err = platform::RegKey::Open(platform::RegRoot::LocalMachine, kKey, false, &key)) return err;
  uint32_t type = 0;
  // Kept as it is also outside the five kinds: opening then names the value instead of trying another kind
  // (the store's creation refuses it before it indexes anything).
  if (key.QueryNumber("Type", &type) == 0) {
    DefaultConnection.Type = type;
    DefaultConnection.TypeSaved = true;
  }
  std::string text;
  if (key.QueryText("DB", kConnectionBytes, &text) == 0) DefaultConnection.Connection = text;
  if (key.QueryText("UserName", kNameBytes, &text) == 0) DefaultConnection.UserName = text;
  std::vector<uint8_t> scrambled;
  if (key.QueryBytes("Password", kPasswordBytes, &scrambled) == 0) {
    DefaultConnection.Password = repl::UnscramblePassword(std::string(scrambled.begin(), scrambled.end()));
  }
  if (key.QueryText("UserRole", kNameBytes, &text) == 0) DefaultConnection.Role = text;
  return 0;
}

void SaveDefaultConnection(int32_t type, const std::string& connection, const std::string& user,
                           const std::string& password, const std::string& role) {
  // Scrambling keeps 31 characters: a longer password saved would come back as another password.
  if (password.size() > repl::kScrambledPasswordMax) {
    repl::RaiseError("", "The password is longer than the %zu characters the default connection can keep",
                     repl::kScrambledPasswordMax);
  }
  platform::RegKey key;
  if (int err = platform::RegKey::Open(platform::RegRoot::LocalMachine, kKey, true, &key)) WriteFailed(0, err);
  if (int err = key.SetNumber("Type", static_cast<uint32_t>(type))) WriteFailed(1, err);
  if (int err = key.SetText("DB", connection)) WriteFailed(2, err);
  if (int err = key.SetText("UserName", user)) WriteFailed(3, err);
  const std::string scrambled = repl::ScramblePassword(password);
  if (int err = key.SetBytes("Password", scrambled.data(), scrambled.size())) WriteFailed(4, err);
  if (int err = key.SetText("UserRole", role)) WriteFailed(5, err);
}

}  // namespace editor
