// replhost: drives the capture plug-in from a workload script on standard input, as a Firebird server would.
//   replhost --plugin <libyorv_cdc.so> --config <plug-in configuration file> --database <file> [--create]
// Script lines: EXEC <sql> | BEGIN | INSERT|UPDATE|DELETE <table> | <where> | <sql> | SEQUENCE <name> <step>
// | SAVEPOINT <n> | RELEASE <n> | ROLLBACK TO <n> | COMMIT | COMMIT HOLD (commits, and holds the plug-in
// transaction unreleased until the script ends) | ROLLBACK | KILL (ends the process with SIGKILL, as a crashed
// server). Exit status 0 when every line succeeded, 1 at the first failure (its text on stderr).
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/replhost/replhost.h"

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

int Fail(const std::string& text) {
  fprintf(stderr, "replhost: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin, config, database;
  bool create = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--create")
      create = true;
    else if (i + 1 < argc && a == "--plugin")
      plugin = argv[++i];
    else if (i + 1 < argc && a == "--config")
      config = argv[++i];
    else if (i + 1 < argc && a == "--database")
      database = argv[++i];
    else
      return Fail("usage: replhost --plugin <lib> --config <file> --database <file> [--create] < script");
  }
  if (plugin.empty() || config.empty() || database.empty()) return Fail("--plugin, --config and --database needed");
  try {
    if (create) platform::ReplHost::CreateDatabase(database);
    platform::ReplHost host(plugin, config);
    if (host.Plugin() == nullptr) return Fail("getReplPlugin: " + host.StartResult().text);
    platform::HostSession session(host, database);
    std::vector<std::unique_ptr<platform::HostTransaction>> held;  // released when the script ends
    std::unique_ptr<platform::HostTransaction> tx;
    std::string line;
    int line_no = 0;
    while (std::getline(std::cin, line)) {
      ++line_no;
      line = Trim(line);
      if (line.empty() || line[0] == '#') continue;
      std::string word = line.substr(0, line.find(' '));
      std::string rest = Trim(line.substr(word.size()));
      std::string where = "line " + std::to_string(line_no) + ": ";
      auto need_tx = [&] {
        if (!tx) throw platform::HostError("no transaction (BEGIN first)");
      };
      platform::PluginResult result;
      if (word == "EXEC") {
        session.Execute(rest);
      } else if (word == "BEGIN") {
        tx = std::make_unique<platform::HostTransaction>(session);
        if (tx->Plugin() == nullptr) return Fail(where + "startTransaction: " + tx->StartResult().text);
      } else if (word == "INSERT" || word == "UPDATE" || word == "DELETE") {
        need_tx();
        size_t p1 = rest.find(" | "), p2 = p1 == std::string::npos ? p1 : rest.find(" | ", p1 + 3);
        if (p2 == std::string::npos) return Fail(where + "expected <table> | <where> | <sql>");
        std::string table = Trim(rest.substr(0, p1)), cond = rest.substr(p1 + 3, p2 - p1 - 3),
                    sql = rest.substr(p2 + 3);
        result = word == "INSERT"   ? tx->Insert(table, cond, sql)
                 : word == "UPDATE" ? tx->Update(table, cond, sql)
                                    : tx->Delete(table, cond, sql);
      } else if (word == "SEQUENCE") {
        need_tx();
        size_t sp = rest.find(' ');
        result = tx->Sequence(rest.substr(0, sp), sp == std::string::npos ? 1 : std::stoll(rest.substr(sp + 1)));
      } else if (word == "SAVEPOINT") {
        need_tx();
        tx->Savepoint(std::stoi(rest));
      } else if (word == "RELEASE") {
        need_tx();
        tx->ReleaseSavepoint(std::stoi(rest));
      } else if (word == "ROLLBACK" && rest.rfind("TO ", 0) == 0) {
        need_tx();
        tx->RollbackToSavepoint(std::stoi(rest.substr(3)));
      } else if (word == "ROLLBACK") {
        need_tx();
        tx->Rollback();
        tx.reset();
      } else if (word == "COMMIT" && rest == "HOLD") {
        need_tx();
        result = tx->CommitHeld();
        held.push_back(std::move(tx));
      } else if (word == "COMMIT") {
        need_tx();
        result = tx->Commit();
        tx.reset();
      } else if (word == "KILL") {
        fflush(stdout);
        raise(SIGKILL);
      } else {
        return Fail(where + "unknown command " + word);
      }
      if (result.code != 0) return Fail(where + "plug-in: " + result.text);
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
