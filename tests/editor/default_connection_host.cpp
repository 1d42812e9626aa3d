// A small program around the editor's default connection, so that a test can write it in one process and read
// it in the next:
//   default_connection_host save <type> <connection> <user> <password> <role>
//   default_connection_host read      (prints type, connection, user, password and role, one a line)
// A failure prints "Error: <message>" and exits with 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "editor/default_connection.h"

int main(int argc, char** argv) {
  try {
    if (argc == 7 && strcmp(argv[1], "save") == 0) {
      editor::SaveDefaultConnection(atoi(argv[2]), argv[3], argv[4], argv[5], argv[6]);
      return 0;
    }
    if (argc == 2 && strcmp(argv[1], "read") == 0) {
      int err = editor::ReadDefaultConnection();
      const auto& d = editor::DefaultConnection;
      printf("%d\n%u\n%s\n%s\n%s\n%s\n", err, d.Type, d.Connection.c_str(), d.UserName.c_str(), d.Password.c_str(),
             d.Role.c_str());
      return 0;
    }
  } catch (const repl::ReplException& e) {
    printf("Error: %s\n", e.Message());
    return 1;
  }
  fprintf(stderr, "usage: default_connection_host save <type> <db> <user> <password> <role> | read\n");
  return 2;
}
