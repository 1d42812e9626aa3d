// The default configuration connection, shared with the server through the registry key
// HKEY_LOCAL_MACHINE\Software\Quillmarsh\Kandrel: "Type" (number), "DB", "UserName", "UserRole" (texts) and
// "Password" (bytes: the scrambled password, no terminator). SET AS DEFAULT writes it; OPEN and CREATE
// CONFIGURATION read it for whatever their command leaves out.
#pragma once

#include <cstdint>
#include <string>

namespace editor {

// The editor's default-connection settings that ReadDefaultConnection fills.
struct DefaultConnectionSettings {
  uint32_t Type = 0;
  bool TypeSaved = false;  // a "Type" value was read: without it Type is the InterBase kind only by default
  std::string Connection;  // read when at most 1,023 characters
  std::string UserName;    // at most 255
  std::string Password;    // in clear
  std::string Role;        // at most 255
};
extern DefaultConnectionSettings DefaultConnection;

// Fills DefaultConnection from the registry: 0, or the error of opening the key (then every setting is empty).
// A missing or unreadable value leaves its setting empty; a "Type" that is none of the five kinds is kept as it
// is, and OPEN and CREATE CONFIGURATION refuse it by its number before it indexes a creator table.
int ReadDefaultConnection();

// Writes the five values in order: step 0 opens (creates) the key, then 1 Type, 2 DB, 3 UserName, 4 Password
// (scrambled), 5 UserRole. The first failing step stops with ReplException "Unable to write data into registry.
// Error <step>/<system error>"; the values written before it stay. A password longer than the 31 characters
// that scrambling keeps is refused before anything is written.
void SaveDefaultConnection(int32_t type, const std::string& connection, const std::string& user,
                           const std::string& password, const std::string& role);

}  // namespace editor
