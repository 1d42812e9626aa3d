// A seeded random workload over a real Firebird source with its capture objects, replicated into a Firebird
// target by runs that are killed with SIGKILL at random points, and a final clean run that must leave the
// target equal to the source, the log empty and nothing in the manual log.
//
// Hand-picked cases miss what sequences of changes do to the log: a key changed and changed back, a key
// changed and then deleted before the next run, a deleted key inserted again, a batch replayed after a kill
// between the target's and the source's commit. The workload mixes them on a single-key table with a blob and
// a composite-key table: random transactions of inserts, updates with and without key changes, deletes and
// re-inserts of deleted keys, over a small key space so that keys meet again. A parent and a child table with the
// foreign key in the source and the target add what an application's schema does to the order of the rows:
// children inserted under a parent and moved to a later one, parents retired after their children moved away and
// made again, children moving back to them. The source sends each row with its current values, so a row may name
// a parent that a later row of the backlog brings. Lines are children whose key holds their parent's key: the
// source's foreign key cascades a parent's key change and delete to them, the target's does not cascade at all,
// so a parent's key change reaches the target as the parent's row and then each line's, which only the target's
// order of applying them can bring in; parents and lines move to new keys and on again within one transaction
// (key chains), and lines move between parents and back. Those tables run under each conflict method in turn
// (master-slave, priority with the source's the higher, timestamp by their time field). Between random batches the server
// runs in a child process (this program, running its disabled child test) that kills itself after a chosen
// target commit, source commit or target statement, or runs to its end. Everything is drawn from one seed: the
// same seed gives the same transactions, the same kill points and the same failure, and a failing seed is
// printed with the history of what was done so that it can become a fixed case below.
//
// A second schema, the accounts, adds what applications' schemas do besides: unique constraints besides the key
// whose values rows exchange, target foreign keys that cascade deletes and not key changes, rows that the target
// alone holds and a child table that only the target has (see the accounts workload below).
//
// CI runs four seeds under each method, and three on the accounts; scripts/convergence runs any number of seeds
// (YORV_CONVERGENCE_SEED picks one, YORV_CONVERGENCE_ROUNDS makes each longer, YORV_CONVERGENCE_METHOD names the
// method of the parents and children: MasterSlave, the default, Priority or Timestamp, YORV_CONVERGENCE_SCHEMA=
// Accounts the accounts schema) through FbConvergenceSeed.DISABLED_SeedFromEnvironment and
// FbAccountsConvergenceSeed.DISABLED_SeedFromEnvironment.
//
// The folder's test program compiles every *_test.cpp of the folder; this file is the body of its own program
// (fib_convergence_tests, CTest label "convergence") and is empty in the other one.
#ifdef YORV_CONVERGENCE_PROGRAM

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/configuration.h"
#include "core/database.h"
#include "core/globals.h"
#include "core/model.h"
#include "core/replicate.h"
#include "drivers/fib/fb_client.h"
#include "tests/support/capture_fixture.h"
#include "tests/support/fb_run.h"
#include "tests/support/firebird_root.h"
#include "tests/support/recording_database.h"
#include "tests/support/scripted_configuration.h"
#include "tests/support/support.h"

namespace {

using namespace repl;
using namespace testsupport;

constexpr int kItems = 1, kParts = 2, kParents = 3, kChildren = 4, kLines = 5;
constexpr const char* kChildTest = "FbConvergenceChild.DISABLED_ReplicatesUntilKilled";
constexpr int kRounds = 8;  // batches of a CI seed

const char* const kTables[] = {
    "CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), QTY INTEGER, BODY BLOB SUB_TYPE TEXT)",
    "CREATE TABLE PARTS (P1 INTEGER NOT NULL, P2 VARCHAR(10) NOT NULL, V INTEGER, NOTE VARCHAR(20),"
    " PRIMARY KEY (P1, P2))",
    "CREATE TABLE PARENTS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30) CHARACTER SET UTF8, CHANGED TIMESTAMP)",
    "CREATE TABLE CHILDREN (ID INTEGER NOT NULL PRIMARY KEY, PARENT INTEGER, V NUMERIC(18,4), CHANGED TIMESTAMP,"
    " FOREIGN KEY (PARENT) REFERENCES PARENTS (ID))",
    "CREATE TABLE LINES (PID INTEGER NOT NULL, LN INTEGER NOT NULL, V NUMERIC(18,4), CHANGED TIMESTAMP,"
    " PRIMARY KEY (PID, LN))",
};
// The lines' foreign key: cascading in the source, plain in the target.
const char kSourceLinesKey[] =
    "ALTER TABLE LINES ADD CONSTRAINT LINES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID) ON UPDATE CASCADE "
    "ON DELETE CASCADE";
const char kTargetLinesKey[] = "ALTER TABLE LINES ADD CONSTRAINT LINES_PARENT FOREIGN KEY (PID) REFERENCES PARENTS (ID)";

// The methods the parent and child tables run under.
struct Method {
  const char* name;
  int32_t method;
};
const Method kMethods[] = {
    {"MasterSlave", CRS_MASTER_SLAVE}, {"Priority", CRS_PRIORITY}, {"Timestamp", CRS_TIMESTAMP}};

int32_t MethodNamed(const char* name) {
  for (const Method& m : kMethods)
    if (name && std::string(name) == m.name) return m.method;
  return CRS_MASTER_SLAVE;
}

// The pair Source -> Target with the four tables: the items and parts master-slave, the parents and children
// under `method` with their time field CHANGED. Every change the source makes wins (under the priority method the
// source's priority is the higher), so nothing may be parked.
void LoadPair(ConfigScript& script, const std::string& source, const std::string& target, int commit_count,
              int32_t method = CRS_MASTER_SLAVE) {
  LoadItemsAndPartsPair(script, source, target, commit_count, {{"NAME", "NAME"}, {"QTY", "QTY"}, {"BODY", "BODY"}},
                        {{"V", "V"}, {"NOTE", "NOTE"}});
  script.fields[kParents] = {{"NAME", "NAME"}, {"CHANGED", "CHANGED"}};
  script.fields[kChildren] = {{"PARENT", "PARENT"}, {"V", "V"}, {"CHANGED", "CHANGED"}};
  script.fields[kLines] = {{"V", "V"}, {"CHANGED", "CHANGED"}};
  auto items_and_parts = script.load;
  script.load = [items_and_parts, method](ScriptedConfiguration& cfg) {
    items_and_parts(cfg);
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = kParents,
                      .Name = "PARENTS",
                      .TimeField = "CHANGED",
                      .TargetName = "PARENTS",
                      .ConflictMethod = method,
                      .Separator = ';'});
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = kChildren,
                      .Name = "CHILDREN",
                      .TimeField = "CHANGED",
                      .TargetName = "CHILDREN",
                      .ConflictMethod = method,
                      .Separator = ';'});
    RegisterRelation({.SchemaNo = 1,
                      .TargetDbNo = 2,
                      .Number = kLines,
                      .Name = "LINES",
                      .TimeField = "CHANGED",
                      .TargetName = "LINES",
                      .ConflictMethod = method,
                      .Separator = ';'});
    REPLINFO* pair = FindPair(1, 2);
    pair->AddKeyPair(pair->InitKeyRegister(kParents), "ID", "ID");
    pair->AddKeyPair(pair->InitKeyRegister(kChildren), "ID", "ID");
    TRelation* lines = pair->InitKeyRegister(kLines);
    pair->AddKeyPair(lines, "PID", "PID");
    pair->AddKeyPair(lines, "LN", "LN");
    if (method == CRS_PRIORITY) FindDatabase(1)->Priority = 2;
  };
}

void LoadAccountsPair(ConfigScript& script, const std::string& source, const std::string& target, int commit_count,
                      int32_t method);

// ---- the child: one run of the pair, killed at the point its environment names ----

TEST(FbConvergenceChild, DISABLED_ReplicatesUntilKilled) {
  const char* source = getenv("YORV_CONVERGENCE_SOURCE");
  const char* target = getenv("YORV_CONVERGENCE_TARGET");
  const char* kill = getenv("YORV_CONVERGENCE_KILL");
  const char* commit_count = getenv("YORV_CONVERGENCE_COMMIT_COUNT");
  const char* method = getenv("YORV_CONVERGENCE_METHOD");
  const char* schema = getenv("YORV_CONVERGENCE_SCHEMA");
  if (!source || !target || !kill || !commit_count) GTEST_SKIP() << "run by the convergence test as its child";
  RunEnvironment env;
  LogCapture log;
  LoadFBClient();
  ArmKillPoint(source, target, ParseKillPoint(kill));
  if (schema && std::string(schema) == "Accounts")
    LoadAccountsPair(env.Script(), source, target, atoi(commit_count), MethodNamed(method));
  else
    LoadPair(env.Script(), source, target, atoi(commit_count), MethodNamed(method));
  ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
  const int result = Replicate();
  DisarmKillPoint();
  // A run that was not killed must have applied everything it read.
  EXPECT_EQ(result, 0) << log.All();
  EXPECT_EQ(ExitCode, 0) << log.All();
}

// ---- the workload ----

class Random {
 public:
  explicit Random(uint64_t seed) : engine_(seed) {}
  int Below(int n) { return static_cast<int>(engine_() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(Below(static_cast<int>(from.size())))];
  }

 private:
  std::mt19937_64 engine_;
};

// A key that is not in use: one of the deleted ones when asked for, else any free one; none when all are used.
template <class Key, class Row>
std::optional<Key> PickFreeKey(Random& random, const std::vector<Key>& all, const std::map<Key, Row>& rows,
                               const std::set<Key>& deleted, bool prefer_deleted) {
  std::vector<Key> free, gone;
  for (const Key& k : all)
    if (!rows.count(k)) (deleted.count(k) ? gone : free).push_back(k);
  if (prefer_deleted && !gone.empty()) return random.Pick(gone);
  for (const Key& k : gone) free.push_back(k);
  if (free.empty()) return std::nullopt;
  return random.Pick(free);
}
template <class Key, class Row>
std::optional<Key> PickUsedKey(Random& random, const std::map<Key, Row>& rows) {
  if (rows.empty()) return std::nullopt;
  auto it = rows.begin();
  std::advance(it, random.Below(static_cast<int>(rows.size())));
  return it->first;
}

using PartKey = std::pair<int, std::string>;
using LineKey = std::pair<int, int>;  // the parent's key and the line's number

struct Item {
  std::optional<std::string> name;
  std::optional<int> qty;
  std::optional<std::string> body;
};

struct Part {
  std::optional<int> v;
  std::optional<std::string> note;
};

std::string Literal(const std::optional<std::string>& text) {
  if (!text) return "NULL";
  std::string out = "'";
  for (char c : *text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string Literal(const std::optional<int>& value) { return value ? std::to_string(*value) : "NULL"; }

// The source as the workload left it, so that every statement drawn is one the source accepts, and the keys
// deleted so far, so that re-inserts and key changes can bring them back.
class Workload {
 public:
  explicit Workload(uint64_t seed) : random_(seed) {}
  Random& random() { return random_; }

  // One transaction of 1 to 5 statements; a single statement runs alone, more run as one EXECUTE BLOCK.
  std::string Transaction() {
    const int n = 1 + random_.Below(5);
    std::vector<std::string> statements;
    big_body_ = false;
    for (int i = 0; i < n; ++i) {
      const int table = random_.Below(3);
      if (table == 0)
        statements.push_back(ItemStatement());
      else if (table == 1)
        statements.push_back(PartStatement());
      else
        FamilyStatements(statements);
    }
    if (statements.empty()) statements.push_back("UPDATE PARENTS SET NAME = NAME WHERE ID < 0");
    if (statements.size() == 1) return statements[0];
    std::string block = "EXECUTE BLOCK AS BEGIN\n";
    for (const std::string& s : statements) block += "  " + s + ";\n";
    return block + "END";
  }

 private:
  static constexpr int kItemKeys = 8;
  static constexpr int kP1Keys = 3;
  const std::vector<std::string> kP2Keys = {"a", "b", "c"};

  std::optional<std::string> Text(int max_length, int null_percent) {
    if (random_.Chance(null_percent)) return std::nullopt;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'-";
    std::string text;
    const int length = random_.Below(max_length + 1);
    for (int i = 0; i < length; ++i) text += kLetters[random_.Below(sizeof kLetters - 1)];
    return text;
  }
  std::optional<int> Number(int null_percent) {
    if (random_.Chance(null_percent)) return std::nullopt;
    return random_.Below(2000) - 1000;
  }
  // Mostly short, sometimes several blob segments long (one long body per transaction keeps the text small).
  std::optional<std::string> Body() {
    if (!big_body_ && random_.Chance(10)) {
      big_body_ = true;
      return Text(20000, 0);
    }
    return Text(300, 20);
  }
  Item NewItem() { return {Text(30, 10), Number(15), Body()}; }
  Part NewPart() { return {Number(15), Text(20, 15)}; }

  template <class Key, class Row>
  std::optional<Key> FreeKey(const std::vector<Key>& all, const std::map<Key, Row>& rows, const std::set<Key>& deleted,
                             bool prefer_deleted) {
    return PickFreeKey(random_, all, rows, deleted, prefer_deleted);
  }
  template <class Key, class Row>
  std::optional<Key> UsedKey(const std::map<Key, Row>& rows) {
    return PickUsedKey(random_, rows);
  }

  std::vector<int> AllItemKeys() const {
    std::vector<int> all;
    for (int id = 1; id <= kItemKeys; ++id) all.push_back(id);
    return all;
  }
  std::vector<PartKey> AllPartKeys() const {
    std::vector<PartKey> all;
    for (int p1 = 1; p1 <= kP1Keys; ++p1)
      for (const std::string& p2 : kP2Keys) all.emplace_back(p1, p2);
    return all;
  }

  std::string ItemStatement() {
    const int draw = random_.Below(100);
    std::optional<int> used = UsedKey(items_);
    std::optional<int> free = FreeKey(AllItemKeys(), items_, deleted_items_, random_.Chance(60));
    if (draw < 25 || !used) {  // insert, often of a key deleted before
      if (!free) return ItemStatementWithout();
      Item row = NewItem();
      items_[*free] = row;
      deleted_items_.erase(*free);
      return "INSERT INTO ITEMS (ID, NAME, QTY, BODY) VALUES (" + std::to_string(*free) + ", " + Literal(row.name) +
             ", " + Literal(row.qty) + ", " + Literal(row.body) + ")";
    }
    if (draw < 45) {  // data only
      Item& row = items_[*used];
      std::string set;
      auto add = [&set](const std::string& part) { set += (set.empty() ? "" : ", ") + part; };
      if (random_.Chance(50)) add("NAME = " + Literal(row.name = Text(30, 10)));
      if (random_.Chance(50)) add("QTY = " + Literal(row.qty = Number(15)));
      if (set.empty() || random_.Chance(30)) add("BODY = " + Literal(row.body = Body()));
      return "UPDATE ITEMS SET " + set + " WHERE ID = " + std::to_string(*used);
    }
    if (draw < 75) {  // key change, with or without data
      if (!free) return ItemStatementWithout();
      Item row = items_[*used];
      items_.erase(*used);
      deleted_items_.insert(*used);
      std::string set = "ID = " + std::to_string(*free);
      if (random_.Chance(40)) set += ", QTY = " + Literal(row.qty = Number(15));
      items_[*free] = row;
      deleted_items_.erase(*free);
      return "UPDATE ITEMS SET " + set + " WHERE ID = " + std::to_string(*used);
    }
    if (draw < 95) {  // delete
      items_.erase(*used);
      deleted_items_.insert(*used);
      return "DELETE FROM ITEMS WHERE ID = " + std::to_string(*used);
    }
    // several rows at once, no key change
    const int limit = 1 + random_.Below(kItemKeys);
    for (auto& [id, row] : items_)
      if (id <= limit) row.qty = row.qty ? *row.qty + 1 : 0;
    return "UPDATE ITEMS SET QTY = COALESCE(QTY + 1, 0) WHERE ID <= " + std::to_string(limit);
  }
  // Every key is in use: a delete or a data update instead.
  std::string ItemStatementWithout() {
    const int id = *UsedKey(items_);
    if (random_.Chance(50)) {
      items_.erase(id);
      deleted_items_.insert(id);
      return "DELETE FROM ITEMS WHERE ID = " + std::to_string(id);
    }
    Item& row = items_[id];
    return "UPDATE ITEMS SET NAME = " + Literal(row.name = Text(30, 10)) + " WHERE ID = " + std::to_string(id);
  }

  static std::string PartWhere(const PartKey& k) {
    return " WHERE P1 = " + std::to_string(k.first) + " AND P2 = " + Literal(std::optional<std::string>(k.second));
  }

  std::string PartStatement() {
    const int draw = random_.Below(100);
    std::optional<PartKey> used = UsedKey(parts_);
    if (draw < 25 || !used) {
      std::optional<PartKey> free = FreeKey(AllPartKeys(), parts_, deleted_parts_, random_.Chance(60));
      if (!free) return PartStatementWithout();
      Part row = NewPart();
      parts_[*free] = row;
      deleted_parts_.erase(*free);
      return "INSERT INTO PARTS (P1, P2, V, NOTE) VALUES (" + std::to_string(free->first) + ", " +
             Literal(std::optional<std::string>(free->second)) + ", " + Literal(row.v) + ", " + Literal(row.note) + ")";
    }
    if (draw < 45) {
      Part& row = parts_[*used];
      std::string set = "V = " + Literal(row.v = Number(15));
      if (random_.Chance(40)) set += ", NOTE = " + Literal(row.note = Text(20, 15));
      return "UPDATE PARTS SET " + set + PartWhere(*used);
    }
    if (draw < 75) {  // a key change of one part or of both
      std::vector<PartKey> candidates;
      const int which = random_.Below(3);  // 0: P1, 1: P2, 2: both
      for (const PartKey& k : AllPartKeys()) {
        if (parts_.count(k)) continue;
        if (which == 0 && k.second != used->second) continue;
        if (which == 1 && k.first != used->first) continue;
        candidates.push_back(k);
      }
      if (candidates.empty()) return PartStatementWithout();
      std::vector<PartKey> deleted;
      for (const PartKey& k : candidates)
        if (deleted_parts_.count(k)) deleted.push_back(k);
      const PartKey to = !deleted.empty() && random_.Chance(60) ? random_.Pick(deleted) : random_.Pick(candidates);
      Part row = parts_[*used];
      parts_.erase(*used);
      deleted_parts_.insert(*used);
      std::string set;
      if (to.first != used->first) set += "P1 = " + std::to_string(to.first);
      if (to.second != used->second)
        set += (set.empty() ? "" : ", ") + std::string("P2 = ") + Literal(std::optional<std::string>(to.second));
      if (random_.Chance(40)) set += ", V = " + Literal(row.v = Number(15));
      parts_[to] = row;
      deleted_parts_.erase(to);
      return "UPDATE PARTS SET " + set + PartWhere(*used);
    }
    parts_.erase(*used);
    deleted_parts_.insert(*used);
    return "DELETE FROM PARTS" + PartWhere(*used);
  }
  std::string PartStatementWithout() {
    const PartKey k = *UsedKey(parts_);
    if (random_.Chance(50)) {
      parts_.erase(k);
      deleted_parts_.insert(k);
      return "DELETE FROM PARTS" + PartWhere(k);
    }
    Part& row = parts_[k];
    return "UPDATE PARTS SET NOTE = " + Literal(row.note = Text(20, 15)) + PartWhere(k);
  }

  // ---- parents and children ----

  static constexpr int kParentKeys = 5;
  static constexpr int kChildKeys = 8;  // 11 to 18

  // Each change of a parent or a child carries the next time, so that the later change of a row is the newer.
  std::string Stamp() {
    ++clock_;
    char text[64];
    snprintf(text, sizeof text, "TIMESTAMP '2025-01-%02d %02d:%02d:%02d'", 1 + clock_ / 86400, clock_ / 3600 % 24,
             clock_ / 60 % 60, clock_ % 60);
    return text;
  }
  std::optional<std::string> ParentName() {
    static const std::vector<std::string> kNames = {
        "eins", "zwei \xE2\x80\x93 \xD0\xB4\xD0\xB2\xD0\xB0", "\xC3\xBC" "n" "\xC3\xAF" "c" "\xC3\xB8" "d" "\xC3\xA9",
        "\xE6\x9D\xB1\xE4\xBA\xAC", "O'Brien", ""};
    if (random_.Chance(10)) return std::nullopt;
    return random_.Pick(kNames);
  }
  // Decimals of up to 18 digits, 4 of them after the point.
  std::string Decimal() {
    if (random_.Chance(10)) return "NULL";
    std::string digits;
    const int length = 1 + random_.Below(14);
    for (int i = 0; i < length; ++i) digits += static_cast<char>('0' + random_.Below(10));
    std::string fraction;
    for (int i = 0; i < 4; ++i) fraction += static_cast<char>('0' + random_.Below(10));
    return (random_.Chance(30) ? "-" : "") + digits + "." + fraction;
  }
  std::vector<int> AllParentKeys() const {
    std::vector<int> all;
    for (int id = 1; id <= kParentKeys; ++id) all.push_back(id);
    return all;
  }
  std::vector<int> AllChildKeys() const {
    std::vector<int> all;
    for (int id = 11; id < 11 + kChildKeys; ++id) all.push_back(id);
    return all;
  }
  // Some parent, or none (NULL) now and then and when there is no parent.
  std::optional<int> SomeParent(std::optional<int> except = std::nullopt) {
    std::vector<int> choice;
    for (const auto& [id, name] : parents_)
      if (id != except) choice.push_back(id);
    if (choice.empty() || random_.Chance(10)) return std::nullopt;
    return random_.Pick(choice);
  }
  bool HasChildren(int parent) const {
    for (const auto& [id, child] : children_)
      if (child.parent == parent) return true;
    return false;
  }
  static std::string Id(std::optional<int> id) { return id ? std::to_string(*id) : "NULL"; }

  // One change of a parent or a child, as the source's own foreign key lets it be made: a parent with children is
  // retired by moving them to another parent first (two statements).
  void FamilyStatements(std::vector<std::string>& out) {
    const int draw = random_.Below(100);
    if (draw < 35) {
      ParentStatements(out);
    } else if (draw < 70) {
      out.push_back(ChildStatement());
    } else {
      LineStatements(out);
    }
  }
  void ParentStatements(std::vector<std::string>& out) {
    const int draw = random_.Below(100);
    std::optional<int> used = UsedKey(parents_);
    std::optional<int> free = FreeKey(AllParentKeys(), parents_, deleted_parents_, random_.Chance(60));
    if ((draw < 30 || !used) && free) {
      parents_[*free] = ParentName();
      deleted_parents_.erase(*free);
      out.push_back("INSERT INTO PARENTS (ID, NAME, CHANGED) VALUES (" + std::to_string(*free) + ", " +
                    Literal(parents_[*free]) + ", " + Stamp() + ")");
      return;
    }
    if (!used) return;
    if (draw < 50 || (draw < 65 && (!free || HasChildren(*used)))) {
      out.push_back("UPDATE PARENTS SET NAME = " + Literal(parents_[*used] = ParentName()) + ", CHANGED = " +
                    Stamp() + " WHERE ID = " + std::to_string(*used));
      return;
    }
    if (draw < 65) {  // a key change of a parent without children, its lines following; now and then twice
      ChangeParentKey(*used, *free, out);
      if (random_.Chance(30))
        if (std::optional<int> next = FreeKey(AllParentKeys(), parents_, deleted_parents_, true))
          ChangeParentKey(*free, *next, out);
      return;
    }
    if (HasChildren(*used)) {  // its children move to another parent (or to none) first
      const std::optional<int> to = SomeParent(*used);
      for (auto& [id, child] : children_)
        if (child.parent == *used) child.parent = to;
      out.push_back("UPDATE CHILDREN SET PARENT = " + Id(to) + ", CHANGED = " + Stamp() +
                    " WHERE PARENT = " + std::to_string(*used));
    }
    parents_.erase(*used);
    deleted_parents_.insert(*used);
    // Its lines go with it (the source's foreign key cascades the delete).
    for (auto it = lines_.begin(); it != lines_.end();) {
      if (it->first.first == *used) {
        deleted_lines_.insert(it->first);
        it = lines_.erase(it);
      } else {
        ++it;
      }
    }
    out.push_back("DELETE FROM PARENTS WHERE ID = " + std::to_string(*used));
  }
  // The source's foreign key cascades the key change to the parent's lines.
  void ChangeParentKey(int from, int to, std::vector<std::string>& out) {
    parents_[to] = parents_[from];
    parents_.erase(from);
    deleted_parents_.insert(from);
    deleted_parents_.erase(to);
    std::map<LineKey, std::string> moved;
    for (auto it = lines_.begin(); it != lines_.end();) {
      if (it->first.first == from) {
        moved[{to, it->first.second}] = it->second;
        deleted_lines_.insert(it->first);
        it = lines_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [key, v] : moved) {
      lines_[key] = v;
      deleted_lines_.erase(key);
    }
    out.push_back("UPDATE PARENTS SET ID = " + std::to_string(to) + ", CHANGED = " + Stamp() +
                  " WHERE ID = " + std::to_string(from));
  }

  // ---- lines: children whose key holds their parent's key ----

  static constexpr int kLineNumbers = 3;  // 1 to 3 under each parent

  std::optional<LineKey> FreeLineKey(std::optional<int> parent) {
    std::vector<LineKey> all;
    for (const auto& [id, name] : parents_)
      if (!parent || id == *parent)
        for (int ln = 1; ln <= kLineNumbers; ++ln) all.emplace_back(id, ln);
    return FreeKey(all, lines_, deleted_lines_, random_.Chance(60));
  }
  static std::string LineWhere(const LineKey& k) {
    return " WHERE PID = " + std::to_string(k.first) + " AND LN = " + std::to_string(k.second);
  }
  // A line inserted, updated, moved to another key (another parent, another number, or both; now and then on
  // again, or back, in the same transaction) or deleted.
  void LineStatements(std::vector<std::string>& out) {
    const int draw = random_.Below(100);
    std::optional<LineKey> used = UsedKey(lines_);
    if (draw < 30 || !used) {
      std::optional<LineKey> free = FreeLineKey(std::nullopt);
      if (!free) return;
      lines_[*free] = Decimal();
      deleted_lines_.erase(*free);
      out.push_back("INSERT INTO LINES (PID, LN, V, CHANGED) VALUES (" + std::to_string(free->first) + ", " +
                    std::to_string(free->second) + ", " + lines_[*free] + ", " + Stamp() + ")");
      return;
    }
    if (draw < 50) {
      out.push_back("UPDATE LINES SET V = " + (lines_[*used] = Decimal()) + ", CHANGED = " + Stamp() +
                    LineWhere(*used));
      return;
    }
    if (draw < 85) {
      std::optional<LineKey> to = FreeLineKey(random_.Chance(50) ? std::optional<int>(used->first) : std::nullopt);
      if (!to) return;
      MoveLine(*used, *to, out);
      if (random_.Chance(30)) {
        // On again, or back where it was.
        std::optional<LineKey> next = random_.Chance(50) && !lines_.count(*used) ? used : FreeLineKey(std::nullopt);
        if (next) MoveLine(*to, *next, out);
      }
      return;
    }
    lines_.erase(*used);
    deleted_lines_.insert(*used);
    out.push_back("DELETE FROM LINES" + LineWhere(*used));
  }
  void MoveLine(const LineKey& from, const LineKey& to, std::vector<std::string>& out) {
    std::string v = lines_[from];
    lines_.erase(from);
    deleted_lines_.insert(from);
    std::string set = "PID = " + std::to_string(to.first) + ", LN = " + std::to_string(to.second);
    if (random_.Chance(40)) set += ", V = " + (v = Decimal());
    lines_[to] = v;
    deleted_lines_.erase(to);
    out.push_back("UPDATE LINES SET " + set + ", CHANGED = " + Stamp() + LineWhere(from));
  }
  std::string ChildStatement() {
    const int draw = random_.Below(100);
    std::optional<int> used = UsedKey(children_);
    std::optional<int> free = FreeKey(AllChildKeys(), children_, deleted_children_, random_.Chance(60));
    if ((draw < 30 || !used) && free) {
      Child row{SomeParent(), Decimal()};
      children_[*free] = row;
      deleted_children_.erase(*free);
      return "INSERT INTO CHILDREN (ID, PARENT, V, CHANGED) VALUES (" + std::to_string(*free) + ", " +
             Id(row.parent) + ", " + row.v + ", " + Stamp() + ")";
    }
    if (!used) return "UPDATE CHILDREN SET V = 0 WHERE ID < 0";
    Child& row = children_[*used];
    const std::string where = " WHERE ID = " + std::to_string(*used);
    if (draw < 50) return "UPDATE CHILDREN SET V = " + (row.v = Decimal()) + ", CHANGED = " + Stamp() + where;
    if (draw < 70 || (draw < 85 && !free))  // moved to another parent, or to none
      return "UPDATE CHILDREN SET PARENT = " + Id(row.parent = SomeParent(row.parent)) + ", CHANGED = " + Stamp() +
             where;
    if (draw < 85) {  // a key change, moving it too now and then
      Child moved = row;
      std::string set = "ID = " + std::to_string(*free);
      if (random_.Chance(40)) set += ", PARENT = " + Id(moved.parent = SomeParent(moved.parent));
      children_.erase(*used);
      deleted_children_.insert(*used);
      children_[*free] = moved;
      deleted_children_.erase(*free);
      return "UPDATE CHILDREN SET " + set + ", CHANGED = " + Stamp() + where;
    }
    children_.erase(*used);
    deleted_children_.insert(*used);
    return "DELETE FROM CHILDREN" + where;
  }

  struct Child {
    std::optional<int> parent;
    std::string v;  // the literal
  };

  Random random_;
  std::map<int, std::optional<std::string>> parents_;  // the parent's name
  std::map<LineKey, std::string> lines_;                // the line's V literal
  std::set<LineKey> deleted_lines_;
  std::map<int, Child> children_;
  std::set<int> deleted_parents_, deleted_children_;
  int clock_ = 0;
  std::map<int, Item> items_;
  std::map<PartKey, Part> parts_;
  std::set<int> deleted_items_;
  std::set<PartKey> deleted_parts_;
  bool big_body_ = false;
};

// ---- the accounts schema ----
//
// A second schema, shaped as an application's accounts: pages whose titles are unique besides their key, users
// whose logins are unique besides their key, and the users' notes, whose foreign key cascades a user's key change
// and delete in the source and only the delete in the target. Rows exchange their unique values through a value
// none holds meanwhile (in one transaction, or each step its own), a unique value passes from a deleted row to a
// row changed before, a new row takes a deleted row's title, a user's key change carries its notes along. The
// target's own application keeps notes of its own on replicated users and memos in a table that only the target
// has (its foreign key sets a memo to no user when the user goes): the test writes them into the target after a
// run that caught up, and they must stay as they were, but for the notes that the target's foreign key deletes
// with a user that the source deleted. Such users keep their key from then on, since the target's foreign keys do
// not follow a key change and no such change could land; a user with memos is never deleted.

constexpr int kPages = 1, kUsers = 2, kNotes = 3;
constexpr int kOwnNotesFrom = 1001;  // the target's own notes; the source's keys stay below

const char* const kAccountTables[] = {
    "CREATE TABLE PAGES (ID INTEGER NOT NULL PRIMARY KEY, TITLE VARCHAR(6) CHARACTER SET UTF8 NOT NULL UNIQUE,"
    " LEN INTEGER, CHANGED TIMESTAMP)",
    "CREATE TABLE USERS (ID INTEGER NOT NULL PRIMARY KEY, LOGIN VARCHAR(8) CHARACTER SET UTF8 NOT NULL UNIQUE,"
    " NAME VARCHAR(30) CHARACTER SET UTF8, CHANGED TIMESTAMP)",
    "CREATE TABLE NOTES (ID INTEGER NOT NULL PRIMARY KEY, USER_ID INTEGER, BODY VARCHAR(40) CHARACTER SET UTF8,"
    " V NUMERIC(18,4), CHANGED TIMESTAMP)",
};
const char kSourceNotesKey[] =
    "ALTER TABLE NOTES ADD CONSTRAINT NOTES_USER FOREIGN KEY (USER_ID) REFERENCES USERS (ID) ON UPDATE CASCADE "
    "ON DELETE CASCADE";
const char kTargetNotesKey[] =
    "ALTER TABLE NOTES ADD CONSTRAINT NOTES_USER FOREIGN KEY (USER_ID) REFERENCES USERS (ID) ON DELETE CASCADE";
const char kTargetMemos[] =
    "CREATE TABLE MEMOS (ID INTEGER NOT NULL PRIMARY KEY, USER_ID INTEGER REFERENCES USERS (ID) ON DELETE SET NULL,"
    " MEMO VARCHAR(20) CHARACTER SET UTF8)";

// The pair over pages, users and notes, all under `method` with their time field CHANGED.
void LoadAccountsPair(ConfigScript& script, const std::string& source, const std::string& target, int commit_count,
                      int32_t method) {
  LoadFirebirdPair(script, source, target, commit_count);
  script.fields[kPages] = {{"TITLE", "TITLE"}, {"LEN", "LEN"}, {"CHANGED", "CHANGED"}};
  script.fields[kUsers] = {{"LOGIN", "LOGIN"}, {"NAME", "NAME"}, {"CHANGED", "CHANGED"}};
  script.fields[kNotes] = {{"USER_ID", "USER_ID"}, {"BODY", "BODY"}, {"V", "V"}, {"CHANGED", "CHANGED"}};
  auto databases_and_pair = script.load;
  script.load = [databases_and_pair, method](ScriptedConfiguration& cfg) {
    databases_and_pair(cfg);
    const std::pair<int, const char*> tables[] = {{kPages, "PAGES"}, {kUsers, "USERS"}, {kNotes, "NOTES"}};
    for (const auto& [number, name] : tables) {
      RegisterRelation({.SchemaNo = 1,
                        .TargetDbNo = 2,
                        .Number = number,
                        .Name = name,
                        .TimeField = "CHANGED",
                        .TargetName = name,
                        .ConflictMethod = method,
                        .Separator = ';'});
      REPLINFO* pair = FindPair(1, 2);
      pair->AddKeyPair(pair->InitKeyRegister(number), "ID", "ID");
    }
    if (method == CRS_PRIORITY) FindDatabase(1)->Priority = 2;
  };
}

// Statements that run as one source transaction.
using Transaction = std::vector<std::string>;

std::string TransactionText(const Transaction& statements) {
  if (statements.size() == 1) return statements[0];
  std::string block = "EXECUTE BLOCK AS BEGIN\n";
  for (const std::string& s : statements) block += "  " + s + ";\n";
  return block + "END";
}

std::string Quoted(const std::string& text) { return Literal(std::optional<std::string>(text)); }

class AccountsWorkload {
 public:
  explicit AccountsWorkload(uint64_t seed) : random_(seed) {}
  Random& random() { return random_; }

  // The transactions of one draw: 1 to 4 changes, most in one transaction; a change made step by step puts each
  // step in a transaction of its own.
  std::vector<Transaction> Draw() {
    std::vector<Transaction> out(1);
    for (int n = 1 + random_.Below(4); n > 0; --n) {
      const int table = random_.Below(100);
      if (table < 35)
        PageStatements(out);
      else if (table < 70)
        UserStatements(out);
      else
        NoteStatement(out.back());
    }
    std::erase_if(out, [](const Transaction& t) { return t.empty(); });
    return out;
  }

  // After a run that caught up, now and then a row of the target's own: a note on a user that the target holds,
  // or a memo on one. The statements are for the target.
  std::vector<std::string> TargetOwnRows(const std::set<int>& target_users) {
    std::vector<std::string> out;
    if (!random_.Chance(50)) return out;
    std::vector<int> users;
    for (const auto& [id, user] : users_)
      if (target_users.count(id)) users.push_back(id);
    if (users.empty()) return out;
    const int user = random_.Pick(users);
    if (random_.Chance(60)) {
      if (own_notes_.size() >= 6) return out;
      const int id = kOwnNotesFrom + next_own_note_++;
      own_notes_[id] = {user, OwnText(40)};
      kept_keys_.insert(user);
      out.push_back("INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (" + std::to_string(id) + ", " +
                    std::to_string(user) + ", " + Quoted(own_notes_[id].text) + ")");
    } else {
      if (memo_users_.size() >= 2 && !memo_users_.count(user)) return out;
      const int id = 1 + next_memo_++;
      memos_[id] = {user, OwnText(20)};
      memo_users_.insert(user);
      kept_keys_.insert(user);
      out.push_back("INSERT INTO MEMOS (ID, USER_ID, MEMO) VALUES (" + std::to_string(id) + ", " +
                    std::to_string(user) + ", " + Quoted(memos_[id].text) + ")");
    }
    return out;
  }

  // The target's own rows as they must be: "ID|USER_ID|text|" lines by ID.
  std::string OwnNotes() const { return OwnRowsText(own_notes_); }
  std::string Memos() const { return OwnRowsText(memos_); }

 private:
  struct Page {
    std::string title;
    std::optional<int> len;
  };
  struct User {
    std::string login;
    std::optional<std::string> name;
  };
  struct Note {
    std::optional<int> user;
    std::optional<std::string> body;
    std::string v;  // the literal
  };
  struct OwnRow {
    int user;
    std::string text;
  };

  static constexpr int kPageKeys = 6;
  static constexpr int kUserKeys = 6;
  static constexpr int kNoteKeys = 8;  // 11 to 18
  // The value a row holds while it passes its own on; no row keeps it.
  const std::string kSpare = "~";
  // Unique values of 1- to 4-byte characters, some at the column's limit.
  const std::vector<std::string> kTitles = {
      "Alpha",
      "Target",
      "abcdef",
      "O'Neil",
      "\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC",
      "\xE6\x9D\xB1\xE4\xBA\xAC\xE5\xA4\xA7\xE9\x98\xAA\xE7\xA5\x9E\xE6\x88\xB8",
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\xA4\xA3\xF0\x9F\x98\x83\xF0\x9F\x98\x84",
      "Zeta"};
  const std::vector<std::string> kLogins = {
      "ann",
      "bob",
      "b\xC3\xB6rje",
      "abcdefgh",
      "o'hara",
      "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
      "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
      "\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84"
      "\x9E\xF0\x9D\x84\x9E"};

  static std::vector<int> Keys(int from, int count) {
    std::vector<int> all;
    for (int id = from; id < from + count; ++id) all.push_back(id);
    return all;
  }
  // A unique value that no row holds, often one that a row gave up; none when all are held.
  template <class Row>
  std::optional<std::string> FreeValue(const std::vector<std::string>& pool, const std::map<int, Row>& rows,
                                       std::string Row::*field, const std::set<std::string>& given_up) {
    std::set<std::string> held;
    for (const auto& [id, row] : rows) held.insert(row.*field);
    std::vector<std::string> free, gone;
    for (const std::string& value : pool)
      if (!held.count(value)) (given_up.count(value) ? gone : free).push_back(value);
    if (!gone.empty() && random_.Chance(60)) return random_.Pick(gone);
    for (const std::string& value : gone) free.push_back(value);
    if (free.empty()) return std::nullopt;
    return random_.Pick(free);
  }
  // Up to `count` distinct keys of `rows`, in a random order.
  template <class Row>
  std::vector<int> SomeKeys(const std::map<int, Row>& rows, size_t count) {
    std::vector<int> keys;
    for (const auto& [id, row] : rows) keys.push_back(id);
    for (size_t i = keys.size(); i > 1; --i)
      std::swap(keys[i - 1], keys[static_cast<size_t>(random_.Below(static_cast<int>(i)))]);
    if (keys.size() > count) keys.resize(count);
    return keys;
  }

  std::string Stamp() {
    ++clock_;
    char text[64];
    snprintf(text, sizeof text, "TIMESTAMP '2025-02-%02d %02d:%02d:%02d'", 1 + clock_ / 86400, clock_ / 3600 % 24,
             clock_ / 60 % 60, clock_ % 60);
    return text;
  }
  std::optional<std::string> Name() {
    static const std::vector<std::string> kNames = {
        "Ann Lee", "\xD0\x91\xD0\xBE\xD1\x80\xD0\xB8\xD1\x81", "\xE6\x9D\xB1\xE4\xBA\xAC", "O'Brien", "",
        // 30 characters of 4 bytes: the column's limit
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"};
    if (random_.Chance(10)) return std::nullopt;
    return random_.Pick(kNames);
  }
  std::optional<std::string> Body() {
    if (random_.Chance(10)) return std::nullopt;
    if (random_.Chance(15)) {  // 40 characters of 2 bytes: the column's limit
      std::string text;
      for (int i = 0; i < 40; ++i) text += "\xD0\xB6";
      return text;
    }
    return OwnText(40);
  }
  std::string OwnText(int max_length) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'-";
    std::string text;
    const int length = random_.Below(max_length + 1);
    for (int i = 0; i < length; ++i) text += kLetters[random_.Below(sizeof kLetters - 1)];
    return text;
  }
  std::optional<int> Len() {
    if (random_.Chance(15)) return std::nullopt;
    return random_.Below(100000);
  }
  // Decimals of up to 18 digits, 4 of them after the point; now and then all 18.
  std::string Decimal() {
    if (random_.Chance(10)) return "NULL";
    std::string digits;
    const int length = random_.Chance(15) ? 14 : 1 + random_.Below(14);
    for (int i = 0; i < length; ++i) digits += static_cast<char>('0' + random_.Below(10));
    std::string fraction;
    for (int i = 0; i < 4; ++i) fraction += static_cast<char>('0' + random_.Below(10));
    return (random_.Chance(30) ? "-" : "") + digits + "." + fraction;
  }
  static std::string Id(std::optional<int> id) { return id ? std::to_string(*id) : "NULL"; }
  static std::string Where(int id) { return " WHERE ID = " + std::to_string(id); }

  // The rows pass their unique values round (each takes the next one's, the last the first's) through the spare
  // value, as an application must: the first row takes the spare, the last the first's value, and so on back.
  std::vector<std::string> Rotation(const std::string& table, const std::string& column, const std::vector<int>& ids,
                                    std::vector<std::string>& values) {
    const size_t k = ids.size();
    std::vector<std::string> steps;
    auto set = [&](size_t i, const std::string& value) {
      steps.push_back("UPDATE " + table + " SET " + column + " = " + Quoted(value) + ", CHANGED = " + Stamp() +
                      Where(ids[i]));
    };
    set(0, kSpare);
    set(k - 1, values[0]);
    for (size_t i = k - 1; i-- > 1;) set(i, values[i + 1]);
    set(0, values[1]);
    std::rotate(values.begin(), values.begin() + 1, values.end());
    return steps;
  }
  // Steps of one change: in the current transaction, or each in one of its own.
  void Steps(std::vector<Transaction>& out, const std::vector<std::string>& steps) {
    if (random_.Chance(40)) {
      for (const std::string& step : steps) out.push_back({step});
      out.emplace_back();
    } else {
      for (const std::string& step : steps) out.back().push_back(step);
    }
  }

  // ---- pages ----

  void PageStatements(std::vector<Transaction>& out) {
    const int draw = random_.Below(100);
    std::optional<int> used = PickUsedKey(random_, pages_);
    std::optional<int> free = PickFreeKey(random_, Keys(1, kPageKeys), pages_, deleted_pages_, random_.Chance(60));
    if ((draw < 20 || !used) && free) {
      if (std::optional<std::string> title = FreeValue(kTitles, pages_, &Page::title, given_up_titles_))
        out.back().push_back(InsertPage(*free, *title));
      return;
    }
    if (!used) return;
    if (draw < 35) {
      out.back().push_back("UPDATE PAGES SET LEN = " + Literal(pages_[*used].len = Len()) + ", CHANGED = " + Stamp() +
                           Where(*used));
      return;
    }
    if (draw < 48) {  // another title, often one a page gave up
      std::optional<std::string> title = FreeValue(kTitles, pages_, &Page::title, given_up_titles_);
      if (!title) return;
      given_up_titles_.insert(pages_[*used].title);
      given_up_titles_.erase(*title);
      pages_[*used].title = *title;
      out.back().push_back("UPDATE PAGES SET TITLE = " + Quoted(*title) + ", CHANGED = " + Stamp() + Where(*used));
      return;
    }
    if (draw < 63) {  // two or three pages exchange their titles
      std::vector<int> ids = SomeKeys(pages_, 2 + static_cast<size_t>(random_.Below(2)));
      if (ids.size() < 2) return;
      std::vector<std::string> titles;
      for (int id : ids) titles.push_back(pages_[id].title);
      std::vector<std::string> steps = Rotation("PAGES", "TITLE", ids, titles);
      for (size_t i = 0; i < ids.size(); ++i) pages_[ids[i]].title = titles[i];
      Steps(out, steps);
      return;
    }
    if (draw < 73) {  // a page changed, another deleted, and its title passed to the first
      std::vector<int> ids = SomeKeys(pages_, 2);
      if (ids.size() < 2) return;
      Page& kept = pages_[ids[0]];
      std::vector<std::string> steps = {
          "UPDATE PAGES SET LEN = " + Literal(kept.len = Len()) + ", CHANGED = " + Stamp() + Where(ids[0]),
          "DELETE FROM PAGES" + Where(ids[1])};
      const std::string title = pages_[ids[1]].title;
      given_up_titles_.insert(kept.title);
      kept.title = title;
      steps.push_back("UPDATE PAGES SET TITLE = " + Quoted(title) + ", CHANGED = " + Stamp() + Where(ids[0]));
      pages_.erase(ids[1]);
      deleted_pages_.insert(ids[1]);
      Steps(out, steps);
      return;
    }
    if (draw < 81) {  // a page deleted and a new one (under any free key) with its title
      const std::string title = pages_[*used].title;
      pages_.erase(*used);
      deleted_pages_.insert(*used);
      std::vector<std::string> steps = {"DELETE FROM PAGES" + Where(*used)};
      std::optional<int> key = PickFreeKey(random_, Keys(1, kPageKeys), pages_, deleted_pages_, random_.Chance(30));
      steps.push_back(InsertPage(*key, title));
      Steps(out, steps);
      return;
    }
    if (draw < 90 && free) {  // a key change
      pages_[*free] = pages_[*used];
      pages_.erase(*used);
      deleted_pages_.insert(*used);
      deleted_pages_.erase(*free);
      out.back().push_back("UPDATE PAGES SET ID = " + std::to_string(*free) + ", CHANGED = " + Stamp() + Where(*used));
      return;
    }
    given_up_titles_.insert(pages_[*used].title);
    pages_.erase(*used);
    deleted_pages_.insert(*used);
    out.back().push_back("DELETE FROM PAGES" + Where(*used));
  }
  std::string InsertPage(int id, const std::string& title) {
    pages_[id] = {title, Len()};
    deleted_pages_.erase(id);
    given_up_titles_.erase(title);
    return "INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (" + std::to_string(id) + ", " + Quoted(title) + ", " +
           Literal(pages_[id].len) + ", " + Stamp() + ")";
  }

  // ---- users ----

  void UserStatements(std::vector<Transaction>& out) {
    const int draw = random_.Below(100);
    std::optional<int> used = PickUsedKey(random_, users_);
    std::optional<int> free = PickFreeKey(random_, Keys(1, kUserKeys), users_, deleted_users_, random_.Chance(60));
    if ((draw < 20 || !used) && free) {
      std::optional<std::string> login = FreeValue(kLogins, users_, &User::login, given_up_logins_);
      if (!login) return;
      users_[*free] = {*login, Name()};
      deleted_users_.erase(*free);
      given_up_logins_.erase(*login);
      out.back().push_back("INSERT INTO USERS (ID, LOGIN, NAME, CHANGED) VALUES (" + std::to_string(*free) + ", " +
                           Quoted(*login) + ", " + Literal(users_[*free].name) + ", " + Stamp() + ")");
      return;
    }
    if (!used) return;
    if (draw < 48 && draw >= 35) {  // another login, often one a user gave up
      if (std::optional<std::string> login = FreeValue(kLogins, users_, &User::login, given_up_logins_)) {
        given_up_logins_.insert(users_[*used].login);
        given_up_logins_.erase(*login);
        users_[*used].login = *login;
        out.back().push_back("UPDATE USERS SET LOGIN = " + Quoted(*login) + ", CHANGED = " + Stamp() + Where(*used));
        return;
      }
    }
    if (draw < 66 && draw >= 48) {  // two or three users exchange their logins
      std::vector<int> ids = SomeKeys(users_, 2 + static_cast<size_t>(random_.Below(2)));
      if (ids.size() >= 2) {
        std::vector<std::string> logins;
        for (int id : ids) logins.push_back(users_[id].login);
        std::vector<std::string> steps = Rotation("USERS", "LOGIN", ids, logins);
        for (size_t i = 0; i < ids.size(); ++i) users_[ids[i]].login = logins[i];
        Steps(out, steps);
        return;
      }
    }
    if (draw < 82 && draw >= 66 && free && !kept_keys_.count(*used)) {  // a key change; now and then on again
      ChangeUserKey(*used, *free, out.back());
      if (random_.Chance(30))
        if (std::optional<int> next = PickFreeKey(random_, Keys(1, kUserKeys), users_, deleted_users_, true))
          ChangeUserKey(*free, *next, out.back());
      return;
    }
    if (draw >= 82 && !memo_users_.count(*used)) {
      DeleteUser(*used, out.back());
      return;
    }
    out.back().push_back("UPDATE USERS SET NAME = " + Literal(users_[*used].name = Name()) + ", CHANGED = " + Stamp() +
                         Where(*used));
  }
  // The source's foreign key carries the notes along; now and then the login changes with the key.
  void ChangeUserKey(int from, int to, Transaction& out) {
    users_[to] = users_[from];
    users_.erase(from);
    deleted_users_.insert(from);
    deleted_users_.erase(to);
    for (auto& [id, note] : notes_)
      if (note.user == from) note.user = to;
    std::string set = "ID = " + std::to_string(to);
    if (random_.Chance(30))
      if (std::optional<std::string> login = FreeValue(kLogins, users_, &User::login, given_up_logins_)) {
        given_up_logins_.insert(users_[to].login);
        given_up_logins_.erase(*login);
        users_[to].login = *login;
        set += ", LOGIN = " + Quoted(*login);
      }
    out.push_back("UPDATE USERS SET " + set + ", CHANGED = " + Stamp() + Where(from));
  }
  // Now and then its notes move to another user first; the rest go with it, in the source and (the target's own
  // notes on it too) in the target.
  void DeleteUser(int user, Transaction& out) {
    bool has_notes = false;
    for (const auto& [id, note] : notes_) has_notes = has_notes || note.user == user;
    if (has_notes && users_.size() > 1 && random_.Chance(50)) {
      int to = user;
      while (to == user) to = *PickUsedKey(random_, users_);
      for (auto& [id, note] : notes_)
        if (note.user == user) note.user = to;
      out.push_back("UPDATE NOTES SET USER_ID = " + std::to_string(to) + ", CHANGED = " + Stamp() +
                    " WHERE USER_ID = " + std::to_string(user));
    }
    for (auto it = notes_.begin(); it != notes_.end();) {
      if (it->second.user == user) {
        deleted_notes_.insert(it->first);
        it = notes_.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(own_notes_, [user](const auto& entry) { return entry.second.user == user; });
    kept_keys_.erase(user);
    given_up_logins_.insert(users_[user].login);
    users_.erase(user);
    deleted_users_.insert(user);
    out.push_back("DELETE FROM USERS" + Where(user));
  }

  // ---- notes ----

  std::optional<int> SomeUser(std::optional<int> except = std::nullopt) {
    std::vector<int> choice;
    for (const auto& [id, user] : users_)
      if (id != except) choice.push_back(id);
    if (choice.empty() || random_.Chance(10)) return std::nullopt;
    return random_.Pick(choice);
  }
  void NoteStatement(Transaction& out) {
    const int draw = random_.Below(100);
    std::optional<int> used = PickUsedKey(random_, notes_);
    std::optional<int> free = PickFreeKey(random_, Keys(11, kNoteKeys), notes_, deleted_notes_, random_.Chance(60));
    if ((draw < 30 || !used) && free) {
      Note& note = notes_[*free] = {SomeUser(), Body(), Decimal()};
      deleted_notes_.erase(*free);
      out.push_back("INSERT INTO NOTES (ID, USER_ID, BODY, V, CHANGED) VALUES (" + std::to_string(*free) + ", " +
                    Id(note.user) + ", " + Literal(note.body) + ", " + note.v + ", " + Stamp() + ")");
      return;
    }
    if (!used) return;
    Note& note = notes_[*used];
    if (draw < 50) {
      out.push_back("UPDATE NOTES SET BODY = " + Literal(note.body = Body()) + ", V = " + (note.v = Decimal()) +
                    ", CHANGED = " + Stamp() + Where(*used));
      return;
    }
    if (draw < 70 || (draw < 85 && !free)) {  // to another user, or to none
      out.push_back("UPDATE NOTES SET USER_ID = " + Id(note.user = SomeUser(note.user)) + ", CHANGED = " + Stamp() +
                    Where(*used));
      return;
    }
    if (draw < 85) {  // a key change, moving it too now and then
      Note moved = note;
      std::string set = "ID = " + std::to_string(*free);
      if (random_.Chance(40)) set += ", USER_ID = " + Id(moved.user = SomeUser(moved.user));
      notes_.erase(*used);
      deleted_notes_.insert(*used);
      notes_[*free] = moved;
      deleted_notes_.erase(*free);
      out.push_back("UPDATE NOTES SET " + set + ", CHANGED = " + Stamp() + Where(*used));
      return;
    }
    notes_.erase(*used);
    deleted_notes_.insert(*used);
    out.push_back("DELETE FROM NOTES" + Where(*used));
  }

  static std::string OwnRowsText(const std::map<int, OwnRow>& rows) {
    std::string text;
    for (const auto& [id, row] : rows)
      text += std::to_string(id) + "|" + std::to_string(row.user) + "|" + row.text + "|\n";
    return text;
  }

  Random random_;
  int clock_ = 0;
  std::map<int, Page> pages_;
  std::map<int, User> users_;
  std::map<int, Note> notes_;
  std::set<int> deleted_pages_, deleted_users_, deleted_notes_;
  std::set<std::string> given_up_titles_, given_up_logins_;
  std::map<int, OwnRow> own_notes_, memos_;  // the target's own rows
  std::set<int> kept_keys_;                  // users with rows of the target's own: their key stays
  std::set<int> memo_users_;                 // users with memos: never deleted
  int next_own_note_ = 0, next_memo_ = 0;
};

// ---- the parent ----

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = getenv(name);
  return text && *text ? atoi(text) : fallback;
}

class ConvergenceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = UseFirebirdRootInProcess();
    if (!root_) GTEST_SKIP() << "the Firebird client was bound without the private root";
    FbSession src(source_, 3, true), tgt(target_, 3, true);
    if (accounts_) {
      CreateAccounts(src, tgt);
      return;
    }
    for (const char* ddl : kTables) {
      src.Execute(ddl);
      tgt.Execute(ddl);
    }
    src.Execute(kSourceLinesKey);
    tgt.Execute(kTargetLinesKey);
    CreateCaptureObjects(src);
    CreateCaptureTrigger(src, {1, 2, kItems, "ITEMS", {"ID"}, ';', "IUD", ""});
    CreateCaptureTrigger(src, {1, 2, kParts, "PARTS", {"P1", "P2"}, ';', "IUD", ""});
    CreateCaptureTrigger(src, {1, 2, kParents, "PARENTS", {"ID"}, ';', "IUD", ""});
    CreateCaptureTrigger(src, {1, 2, kChildren, "CHILDREN", {"ID"}, ';', "IUD", ""});
    CreateCaptureTrigger(src, {1, 2, kLines, "LINES", {"PID", "LN"}, ';', "IUD", ""});
  }

  void CreateAccounts(FbSession& src, FbSession& tgt) {
    for (const char* ddl : kAccountTables) {
      src.Execute(ddl);
      tgt.Execute(ddl);
    }
    src.Execute(kSourceNotesKey);
    tgt.Execute(kTargetNotesKey);
    tgt.Execute(kTargetMemos);
    CreateCaptureObjects(src);
    CreateCaptureTrigger(src, {1, 2, kPages, "PAGES", {"ID"}, ';', "IUD", ""});
    CreateCaptureTrigger(src, {1, 2, kUsers, "USERS", {"ID"}, ';', "IUD", ""});
    CreateCaptureTrigger(src, {1, 2, kNotes, "NOTES", {"ID"}, ';', "IUD", ""});
  }

  // A server run in a child process, killed at the point or run to its end; the history says which, and
  // ran_to_end_.
  void RunChild(const KillPoint& kill, int commit_count) {
    ProcessOptions options;
    options.env = root_->Environment();
    options.env["YORV_CONVERGENCE_SOURCE"] = source_;
    options.env["YORV_CONVERGENCE_TARGET"] = target_;
    options.env["YORV_CONVERGENCE_KILL"] = KillPointText(kill);
    options.env["YORV_CONVERGENCE_COMMIT_COUNT"] = std::to_string(commit_count);
    options.env["YORV_CONVERGENCE_METHOD"] = method_;
    options.env["YORV_CONVERGENCE_SCHEMA"] = accounts_ ? "Accounts" : "";
    ran_to_end_ = false;
    options.timeout = std::chrono::seconds(120);
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0) << "cannot find this test program";
    ProcessResult r =
        RunProcess({self, std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"}, options);
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    if (r.signal == SIGKILL && r.err.find(KilledMark(kill)) != std::string::npos) {
      history_ << "-- run, " << KilledMark(kill) << "\n";
      return;
    }
    history_ << "-- run to its end" << (kill.at == KillAt::kNever ? "" : " (" + KilledMark(kill) + " not reached)")
             << ", exit " << r.exit_status << "\n";
    ASSERT_EQ(r.signal, 0) << r.err;
    // A run that ended by itself reports every pair error through its exit status.
    ASSERT_EQ(r.exit_status, 0) << "a server run failed\n" << r.out << r.err;
    ran_to_end_ = true;
  }

  KillPoint DrawKillPoint(Random& random) {
    switch (random.Below(8)) {
      case 0:
        return {};
      case 1:
      case 2:
      case 3:
        return {KillAt::kTargetCommit, 1 + random.Below(3)};
      case 4:
      case 5:
        return {KillAt::kSourceCommit, 1 + random.Below(3)};
      default:
        return {KillAt::kTargetExecute, 1 + random.Below(12)};
    }
  }

  static std::string Rows(FbSession& db, const std::string& table, const std::string& order) {
    std::string text;
    for (const auto& row : db.Query("SELECT * FROM " + table + " ORDER BY " + order)) {
      for (const auto& field : row) text += (field ? *field : "<null>") + "|";
      text += "\n";
    }
    return text;
  }

  void RunSeed(uint64_t seed, int rounds) {
    SCOPED_TRACE(Reproduce(seed, rounds));
    Workload workload(seed);
    Random& random = workload.random();
    const int commit_count = random.Below(5);  // 0: one batch per run
    history_ << "commit count " << commit_count << ", parents and children " << method_ << "\n";
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
      {
        FbSession src(source_, 3, false);
        for (int t = 1 + random.Below(4); t > 0; --t) {
          const std::string sql = workload.Transaction();
          history_ << sql << "\n";
          src.Execute(sql);
        }
      }
      if (random.Chance(75)) RunChild(DrawKillPoint(random), commit_count);
    }
    if (!HasFatalFailure()) CleanRunConverges(commit_count);
    if (HasFailure()) ADD_FAILURE() << "history of seed " << seed << ":\n" << history_.str();
  }

  std::string Reproduce(uint64_t seed, int rounds) const {
    return "seed " + std::to_string(seed) + " (reproduce: YORV_CONVERGENCE_SEED=" + std::to_string(seed) +
           " YORV_CONVERGENCE_ROUNDS=" + std::to_string(rounds) + " YORV_CONVERGENCE_METHOD=" + method_ +
           (accounts_ ? " YORV_CONVERGENCE_SCHEMA=Accounts" : "") + " scripts/convergence)";
  }

  // The accounts schema's seed: its transactions, runs as RunSeed draws them, and after each run that caught up
  // the rows the target's own application adds.
  void RunAccountsSeed(uint64_t seed, int rounds) {
    SCOPED_TRACE(Reproduce(seed, rounds));
    AccountsWorkload workload(seed);
    Random& random = workload.random();
    const int commit_count = random.Below(5);  // 0: one batch per run
    history_ << "accounts, commit count " << commit_count << ", " << method_ << "\n";
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
      {
        FbSession src(source_, 3, false);
        for (int t = 1 + random.Below(3); t > 0; --t)
          for (const Transaction& transaction : workload.Draw()) {
            const std::string sql = TransactionText(transaction);
            history_ << sql << "\n";
            src.Execute(sql);
          }
      }
      if (!random.Chance(75)) continue;
      RunChild(DrawKillPoint(random), commit_count);
      if (!ran_to_end_ || HasFatalFailure()) continue;
      std::set<int> target_users;
      FbSession tgt(target_, 3, false);
      for (const auto& row : tgt.Query("SELECT ID FROM USERS")) target_users.insert(std::stoi(*row[0]));
      for (const std::string& sql : workload.TargetOwnRows(target_users)) {
        history_ << "-- in the target: " << sql << "\n";
        tgt.Execute(sql);
      }
    }
    if (!HasFatalFailure()) CleanAccountsRunConverges(commit_count, workload.OwnNotes(), workload.Memos());
    if (HasFailure()) ADD_FAILURE() << "history of seed " << seed << ":\n" << history_.str();
  }

  // The clean run of the accounts: as CleanRunConverges, and the target's own rows as they must be.
  void CleanAccountsRunConverges(int commit_count, const std::string& own_notes, const std::string& memos) {
    history_ << "-- clean run\n";
    {
      RunEnvironment env;
      LogCapture log;
      LoadAccountsPair(env.Script(), source_, target_, commit_count, MethodNamed(method_.c_str()));
      ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
      EXPECT_EQ(Replicate(), 0) << log.All();
      EXPECT_EQ(ExitCode, 0) << log.All();
      for (int table : {kPages, kUsers, kNotes}) {
        EXPECT_EQ(env.Script().table_totals[table].Errors, 0) << "table " << table;
        EXPECT_EQ(env.Script().table_totals[table].Conflicts, 0) << "table " << table;
      }
    }
    FbSession src(source_, 3, false), tgt(target_, 3, false);
    EXPECT_EQ(Rows(tgt, "PAGES", "ID"), Rows(src, "PAGES", "ID"));
    EXPECT_EQ(Rows(tgt, "USERS", "ID"), Rows(src, "USERS", "ID"));
    const std::string replicated = "(SELECT * FROM NOTES WHERE ID < " + std::to_string(kOwnNotesFrom) + ")";
    EXPECT_EQ(Rows(tgt, replicated, "ID"), Rows(src, "NOTES", "ID"));
    EXPECT_EQ(
        Rows(tgt, "(SELECT ID, USER_ID, BODY FROM NOTES WHERE ID >= " + std::to_string(kOwnNotesFrom) + ")", "ID"),
        own_notes)
        << "the target's own notes";
    EXPECT_EQ(Rows(tgt, "MEMOS", "ID"), memos) << "the target's memos";
    EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
    EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0") << Rows(src, "REPL$MANUAL_LOG", "1");
  }

  // Statements run in the source, each its own transaction, and server runs: "run" to its end, or
  // "run <kill point>" (KillPointText's form). On the accounts, "target: <statement>" is a row of the target's own
  // application, and the target's own notes and memos must end as given ("ID|USER_ID|text|" lines).
  void RunSteps(int commit_count, const std::vector<std::string>& steps, const std::string& own_notes = "",
                const std::string& memos = "") {
    history_ << "commit count " << commit_count << "\n";
    const std::string in_target = "target: ";
    for (const std::string& step : steps) {
      if (HasFatalFailure()) break;
      if (step.compare(0, 3, "run") == 0) {
        RunChild(ParseKillPoint(step.size() > 4 ? step.substr(4) : ""), commit_count);
      } else if (step.compare(0, in_target.size(), in_target) == 0) {
        history_ << "-- in the " << step << "\n";
        FbSession(target_, 3, false).Execute(step.substr(in_target.size()));
      } else {
        history_ << step << "\n";
        FbSession(source_, 3, false).Execute(step);
      }
    }
    if (!HasFatalFailure()) {
      if (accounts_)
        CleanAccountsRunConverges(commit_count, own_notes, memos);
      else
        CleanRunConverges(commit_count);
    }
    if (HasFailure()) ADD_FAILURE() << "history:\n" << history_.str();
  }

  // The clean run, in this process: no error, nothing parked, the target equal to the source, the log empty.
  void CleanRunConverges(int commit_count) {
    history_ << "-- clean run\n";
    {
      RunEnvironment env;
      LogCapture log;
      LoadPair(env.Script(), source_, target_, commit_count, MethodNamed(method_.c_str()));
      ASSERT_EQ(ConfigInit(DB_FIREBIRD, "u", "", "", "cfg"), 0);
      EXPECT_EQ(Replicate(), 0) << log.All();
      EXPECT_EQ(ExitCode, 0) << log.All();
      for (int table : {kItems, kParts, kParents, kChildren, kLines}) {
        EXPECT_EQ(env.Script().table_totals[table].Errors, 0) << "table " << table;
        EXPECT_EQ(env.Script().table_totals[table].Conflicts, 0) << "table " << table;
      }
    }
    FbSession src(source_, 3, false), tgt(target_, 3, false);
    EXPECT_EQ(Rows(tgt, "ITEMS", "ID"), Rows(src, "ITEMS", "ID"));
    EXPECT_EQ(Rows(tgt, "PARTS", "P1, P2"), Rows(src, "PARTS", "P1, P2"));
    EXPECT_EQ(Rows(tgt, "PARENTS", "ID"), Rows(src, "PARENTS", "ID"));
    EXPECT_EQ(Rows(tgt, "CHILDREN", "ID"), Rows(src, "CHILDREN", "ID"));
    EXPECT_EQ(Rows(tgt, "LINES", "PID, LN"), Rows(src, "LINES", "PID, LN"));
    EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM REPL$LOG"), "0");
    // Every change the source makes wins: a row in the manual log is a false conflict.
    EXPECT_EQ(src.QueryText("SELECT COUNT(*) FROM REPL$MANUAL_LOG"), "0") << Rows(src, "REPL$MANUAL_LOG", "1");
  }

  const FirebirdRoot* root_ = nullptr;
  std::string method_ = "MasterSlave";  // of the parents and children (kMethods)
  bool accounts_ = false;               // the accounts schema, not the first one
  bool ran_to_end_ = false;             // the last RunChild
  TempDir dir_;
  std::string source_ = dir_.File("source.fdb"), target_ = dir_.File("target.fdb");
  std::ostringstream history_;
};

class FbConvergenceTest : public ConvergenceFixture,
                          public ::testing::WithParamInterface<std::tuple<Method, uint64_t>> {};

TEST_P(FbConvergenceTest, TargetEqualsSourceAfterKilledRuns) {
  method_ = std::get<0>(GetParam()).name;
  RunSeed(std::get<1>(GetParam()), kRounds);
}

// The seeds CI runs, under each method.
INSTANTIATE_TEST_SUITE_P(Seeds, FbConvergenceTest,
                         ::testing::Combine(::testing::ValuesIn(kMethods), ::testing::Values(1, 2, 3, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<Method, uint64_t>>& info) {
                           return std::string(std::get<0>(info.param).name) + "Seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Fresh seeds that failed once, with their method and length: each stays as it was drawn.
struct FoundSeed {
  Method method;
  uint64_t seed;
  int rounds;
};

// Seed 2144072428: parent 2 -> 5 -> 2 in one transaction, a new parent 5 and a line under it; the replayed key
// change removed the new parent 5, which the line's foreign key refused on every later run.
// Seeds 362473322 (drawn at 16 rounds, its first 12 show it) and 137297248 (drawn at 16, its first 15): a
// key-only move onto a key the Firebird target held already (its row there brought by a replayed insert or move)
// was answered as moved, so the row under the old key stayed: PARTS (1,'b') and LINES (4,1) kept, which the
// source no longer holds.
// Seeds 1991653662 (drawn at 32 rounds) and 190509 (8): a parent deleted while the target's child still pointed
// at it, made again under its key and moved on to a new key, a child then moved or made under the new key: the
// parent's delete waited for the old child, the child's row for the new key, and the key change behind the delete
// of its old key, so nothing could land: FKV on every run. Seeds 236134 and 236197 (8) stopped with FKV too, and
// land by the same copy under the new key.
// Seeds 7320008, 1089997 (drawn at 32 rounds), 15633484, 76120875 (48), 1360542772, 248036852, 416455301,
// 653246108 and 836458570 (16), under the time method: a batch the target committed and the source did not
// came again after the source had deleted a row made under a moved row's old key. The replayed move (a key alone,
// or with its data) met the target's row under the old key as that later row left it, newer than the change: the
// key alone carried it to the new key, where the row's next change met it as newer, or the change was refused
// beside it, and "Row exists with NEWER TimeStamp" parked it.
const FoundSeed kFoundSeeds[] = {{{"Priority", CRS_PRIORITY}, 2144072428, 16},
                                 {{"MasterSlave", CRS_MASTER_SLAVE}, 362473322, 12},
                                 {{"Timestamp", CRS_TIMESTAMP}, 137297248, 15},
                                 {{"MasterSlave", CRS_MASTER_SLAVE}, 1991653662, 32},
                                 {{"Priority", CRS_PRIORITY}, 190509, 8},
                                 {{"Timestamp", CRS_TIMESTAMP}, 236134, 8},
                                 {{"Timestamp", CRS_TIMESTAMP}, 236197, 8},
                                 {{"Timestamp", CRS_TIMESTAMP}, 7320008, 32},
                                 {{"Timestamp", CRS_TIMESTAMP}, 1089997, 32},
                                 {{"Timestamp", CRS_TIMESTAMP}, 15633484, 48},
                                 {{"Timestamp", CRS_TIMESTAMP}, 76120875, 48},
                                 {{"Timestamp", CRS_TIMESTAMP}, 1360542772, 16},
                                 {{"Timestamp", CRS_TIMESTAMP}, 248036852, 16},
                                 {{"Timestamp", CRS_TIMESTAMP}, 416455301, 16},
                                 {{"Timestamp", CRS_TIMESTAMP}, 653246108, 16},
                                 {{"Timestamp", CRS_TIMESTAMP}, 836458570, 16}};

void PrintTo(const FoundSeed& s, std::ostream* os) {
  *os << s.method.name << " seed " << s.seed << ", " << s.rounds << " rounds";
}

class FbConvergenceFoundSeed : public ConvergenceFixture, public ::testing::WithParamInterface<FoundSeed> {};

TEST_P(FbConvergenceFoundSeed, TargetEqualsSourceAfterKilledRuns) {
  method_ = GetParam().method.name;
  RunSeed(GetParam().seed, GetParam().rounds);
}

INSTANTIATE_TEST_SUITE_P(Found, FbConvergenceFoundSeed, ::testing::ValuesIn(kFoundSeeds),
                         [](const ::testing::TestParamInfo<FoundSeed>& info) {
                           return std::string(info.param.method.name) + "Seed" + std::to_string(info.param.seed);
                         });

// Sequences the random workload found, cut down to what shows each fault.
struct Sequence {
  const char* name;
  int commit_count;
  std::vector<std::string> steps;
};

void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

const Sequence kSequences[] = {
    // Seed 1: the update 4 to 2 was dropped because row 2 was gone, row 4 stayed in the target, and the later key
    // change 6 to 4 met it there.
    {"KeyChangedThenDeleted",
     3,
     {"INSERT INTO ITEMS (ID, NAME) VALUES (4, 'four')", "run", "UPDATE ITEMS SET ID = 2 WHERE ID = 4",
      "DELETE FROM ITEMS WHERE ID = 2", "INSERT INTO ITEMS (ID, NAME) VALUES (6, 'six')", "run",
      "UPDATE ITEMS SET ID = 4 WHERE ID = 6"}},
    // Keys swapped through a free key in one run: the first update's row is gone under its new key.
    {"KeysSwappedThroughAFreeKey",
     0,
     {"INSERT INTO ITEMS (ID, NAME) VALUES (1, 'one')", "INSERT INTO ITEMS (ID, NAME) VALUES (2, 'two')", "run",
      "UPDATE ITEMS SET ID = 3 WHERE ID = 1", "UPDATE ITEMS SET ID = 1 WHERE ID = 2",
      "UPDATE ITEMS SET ID = 2 WHERE ID = 3"}},
    // Seed 2: a child inserted under one parent and moved to a parent inserted after it, all in one backlog: the
    // child's insert carries the later parent, which the target's foreign key refused on every run.
    {"ChildMovedToALaterParent",
     0,
     {"INSERT INTO PARENTS (ID, NAME) VALUES (1, 'one')", "INSERT INTO CHILDREN (ID, PARENT, V) VALUES (10, 1, 1.5)",
      "INSERT INTO PARENTS (ID, NAME) VALUES (2, 'two')", "UPDATE CHILDREN SET PARENT = 2 WHERE ID = 10"}},
    // A parent retired (its child moved away first) and made again, the child moved back to it: the target cannot
    // delete the parent while the child, as the source has it now, points at it.
    {"ParentRetiredAndMadeAgain",
     2,
     {"INSERT INTO PARENTS (ID, NAME) VALUES (1, 'one')", "INSERT INTO PARENTS (ID, NAME) VALUES (2, 'two')",
      "INSERT INTO CHILDREN (ID, PARENT, V) VALUES (10, 1, 1.5)", "run", "UPDATE CHILDREN SET PARENT = 2 WHERE ID = 10",
      "DELETE FROM PARENTS WHERE ID = 1", "INSERT INTO PARENTS (ID, NAME) VALUES (1, 'again')",
      "UPDATE CHILDREN SET PARENT = 1 WHERE ID = 10"}},
    // A key change replayed after a kill between the target's and the source's commit: the old key is gone
    // from the target, the new one there already.
    {"KeyChangeReplayed",
     0,
     {"INSERT INTO PARTS (P1, P2, V) VALUES (1, 'a', 1)", "run", "UPDATE PARTS SET P2 = 'b', V = 2 WHERE P1 = 1",
      "run target-commit 1"}},
    // A key change whose old key the target still holds and whose new key it holds already (inserted there by a
    // replayed insert that re-read the source's row moved onto that key since): the change lands under the new key,
    // and the old key's row must go with it.
    {"KeyChangeOntoAKeyTheTargetHoldsAlready",
     3,
     {"INSERT INTO ITEMS (ID, NAME) VALUES (1, 'one')",
      "EXECUTE BLOCK AS BEGIN INSERT INTO ITEMS (ID, NAME) VALUES (5, 'five'); UPDATE ITEMS SET ID = 2 WHERE ID = 1; "
      "END",
      "EXECUTE BLOCK AS BEGIN INSERT INTO ITEMS (ID, NAME) VALUES (4, 'four'); UPDATE ITEMS SET ID = 8 WHERE ID = 4; "
      "END",
      "run target-commit 1",
      "EXECUTE BLOCK AS BEGIN UPDATE ITEMS SET QTY = 8 WHERE ID = 8; DELETE FROM ITEMS WHERE ID = 5; "
      "UPDATE ITEMS SET ID = 3 WHERE ID = 2; END",
      "INSERT INTO ITEMS (ID, NAME) VALUES (6, 'six')", "UPDATE ITEMS SET ID = 4 WHERE ID = 3"}},
};

// A key-changing update replayed onto a target where its old key holds the row inserted again after the change
// and its new key is there already: the target refuses the update with a unique violation.
const Sequence kOldKeyCameBack[] = {
    // Seeds 1023 and 4001: a key change replayed after a kill, its old key inserted again after the change: the
    // replayed update finds the old key (the new row of that key) and the new key in the target.
    {"KeyChangeReplayedAfterTheOldKeyCameBack",
     0,
     {"INSERT INTO ITEMS (ID, NAME) VALUES (7, 'seven')", "run", "UPDATE ITEMS SET ID = 1 WHERE ID = 7",
      "INSERT INTO ITEMS (ID, NAME) VALUES (7, 'new seven')", "run target-commit 1"}},
    // Seeds 2000, 2004 and 4004: the same with a blob, in a batch that inserted a blob before: whatever follows the
    // refused update must not use the blob handed to it.
    {"KeyChangeReplayedAfterTheOldKeyCameBackWithABlob",
     0,
     {"INSERT INTO ITEMS (ID, NAME, BODY) VALUES (4, 'four', 'body four')", "UPDATE ITEMS SET ID = 8 WHERE ID = 4",
      "INSERT INTO ITEMS (ID, NAME, BODY) VALUES (4, 'new four', 'new body')", "run target-commit 1"}},
    // A parent's key change replayed after a new parent took the old key and a child points at it: the replayed
    // change lands under its new key, and the new parent under the old key must stay (the child's foreign key
    // refused its removal on every later run).
    {"ParentKeyChangeReplayedAfterANewParentTookTheOldKey",
     0,
     {"INSERT INTO PARENTS (ID, NAME) VALUES (5, 'five')", "run", "UPDATE PARENTS SET ID = 2 WHERE ID = 5",
      "INSERT INTO PARENTS (ID, NAME) VALUES (5, 'new five')", "INSERT INTO CHILDREN (ID, PARENT) VALUES (10, 5)",
      "run target-commit 1"}},
};

class FbConvergenceSequence : public ConvergenceFixture, public ::testing::WithParamInterface<Sequence> {};

TEST_P(FbConvergenceSequence, TargetEqualsSource) { RunSteps(GetParam().commit_count, GetParam().steps); }

INSTANTIATE_TEST_SUITE_P(Found, FbConvergenceSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(OldKeyCameBack, FbConvergenceSequence, ::testing::ValuesIn(kOldKeyCameBack),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// The seed of the environment, for scripts/convergence.
class FbConvergenceSeed : public ConvergenceFixture {};

TEST_F(FbConvergenceSeed, DISABLED_SeedFromEnvironment) {
  const char* seed = getenv("YORV_CONVERGENCE_SEED");
  ASSERT_NE(seed, nullptr) << "set YORV_CONVERGENCE_SEED";
  if (const char* method = getenv("YORV_CONVERGENCE_METHOD")) method_ = method;
  RunSeed(std::strtoull(seed, nullptr, 10), EnvironmentNumber("YORV_CONVERGENCE_ROUNDS", kRounds));
}

// ---- the accounts schema's seeds ----

class FbAccountsConvergence : public ConvergenceFixture {
 protected:
  FbAccountsConvergence() { accounts_ = true; }
};

class FbAccountsConvergenceTest : public FbAccountsConvergence, public ::testing::WithParamInterface<FoundSeed> {};

TEST_P(FbAccountsConvergenceTest, TargetEqualsSourceAfterKilledRuns) {
  method_ = GetParam().method.name;
  RunAccountsSeed(GetParam().seed, GetParam().rounds);
}

// The seeds CI runs under each method: each has rows exchange their unique values, users change their key and are
// deleted, and rows of the target's own.
const FoundSeed kAccountSeeds[] = {
    {kMethods[0], 16, kRounds}, {kMethods[0], 31, kRounds}, {kMethods[0], 55, kRounds},
    {kMethods[1], 16, kRounds}, {kMethods[1], 31, kRounds}, {kMethods[1], 55, kRounds},
    {kMethods[2], 16, kRounds}, {kMethods[2], 31, kRounds}, {kMethods[2], 55, kRounds},
};

INSTANTIATE_TEST_SUITE_P(Seeds, FbAccountsConvergenceTest, ::testing::ValuesIn(kAccountSeeds),
                         [](const ::testing::TestParamInfo<FoundSeed>& info) {
                           return std::string(info.param.method.name) + "Seed" + std::to_string(info.param.seed);
                         });

// Fresh seeds that stopped for good once. Seed 722715786 (Priority, 16 rounds): a replayed insert met its key in the
// target, whose row still held the title that an earlier row of the group of rows set aside took, so the untying
// could land none of them. Seeds 846584939 (MasterSlave, 16) and 712958163 (Priority, 16): the same with a user's
// insert, whose row in the target had notes: that row could not be removed (its notes would go with it), and kept
// the login another user of the group took. Seeds 196457828 (MasterSlave, 16) and 125151870 (Priority, 16): users
// exchanged their logins while notes pointed at them, whose foreign key deletes them with their user, so that
// no user of the exchange could be removed for a moment. Seeds 27815694 and 123388582 (Timestamp, 16): users
// exchanged their logins, pages their titles, under the time method, where nothing was untied. Seeds 597003784 and
// 934128965 (MasterSlave, 16) and 814384101 (Timestamp, 16): a user's key change met its own login under the new
// key while notes still pointed at the old key, and the notes that the source's cascade logged before the user
// could not move before the user's copy. Seeds 1069020607 (MasterSlave, 16) and 586495877 (Priority, 48) lost a
// user's notes with exit 0: the user's delete waited behind an earlier change of its key while the notes landed on
// the user made again under that key, and the target's foreign key deleted them with the waiting delete
// (NoteBackOnAUserMadeAgain below). Seeds 293541057 and 137049936 (MasterSlave, 48) stopped on a user's key change
// whose old key a new user took (OldKeyOfAUserTakenAgain below), and on a user moved twice in one transaction
// (UserMovedTwiceInOneTransaction below). Seeds 703700058 (MasterSlave, 16) and 707360801 (Timestamp, 48) kept the
// target's own note of a user that the source deleted: the user's delete waited behind its exchange of logins
// while the user was made again under its key (OwnNoteOfAUserDeletedBehindAWaitingChange below).
// Seed 370806301 (Timestamp, 16) stopped on a login that a user made again under
// a moved user's key was to pass on (LoginsExchangedWithAUserMadeAgainUnderAMovedKey below); seed 12098301
// (Timestamp, 48) on a user whose key changed twice in one transaction while it had notes
// (UserKeyChangedTwiceInOneTransaction below); seeds 839972085 and 944782318 (Timestamp, 48) on a user moved off a
// key that a new user with a note took (UserMovedOffAKeyANewUserWithANoteTakes below); seed 403316202 (Timestamp,
// 16) on a user whose key changed and back and on while a new user took the first new key
// (UserKeyChangedAndBackThenOnWhileANewUserTakesTheFirstKey below). Seeds 672240238 (Timestamp, 16) and 456911431
// (Timestamp, 48) stopped on an untying that left a key change's old key to a later row of that key where the old
// row could have gone itself. Seeds 485381985 (Priority, 8), 292876514 (MasterSlave, 48) and 177828102 (Timestamp,
// 32) stopped on a user that moved with a new login while a new user took its old login and its note followed the
// new user (OldLoginOfAMovedUserTakenByTheUserItsNoteFollows below).
const FoundSeed kAccountFoundSeeds[] = {
    {kMethods[1], 722715786, 16}, {kMethods[0], 846584939, 16}, {kMethods[1], 712958163, 16},
    {kMethods[0], 196457828, 16}, {kMethods[1], 125151870, 16}, {kMethods[2], 27815694, 16},
    {kMethods[2], 123388582, 16}, {kMethods[0], 597003784, 16}, {kMethods[0], 934128965, 16},
    {kMethods[2], 814384101, 16}, {kMethods[0], 1069020607, 16}, {kMethods[1], 586495877, 48},
    {kMethods[0], 293541057, 48}, {kMethods[0], 137049936, 48},
    {kMethods[0], 703700058, 16}, {kMethods[2], 707360801, 48},
    {kMethods[2], 370806301, 16}, {kMethods[2], 12098301, 48}, {kMethods[2], 839972085, 48},
    {kMethods[2], 944782318, 48}, {kMethods[2], 403316202, 16}, {kMethods[2], 672240238, 16},
    {kMethods[2], 456911431, 48}, {kMethods[1], 485381985, 8}, {kMethods[0], 292876514, 48},
    {kMethods[2], 177828102, 32},
};

INSTANTIATE_TEST_SUITE_P(Found, FbAccountsConvergenceTest, ::testing::ValuesIn(kAccountFoundSeeds),
                         [](const ::testing::TestParamInfo<FoundSeed>& info) {
                           return std::string(info.param.method.name) + "Seed" + std::to_string(info.param.seed);
                         });

// The seed of the environment on the accounts schema, for scripts/convergence (YORV_CONVERGENCE_SCHEMA=Accounts).
class FbAccountsConvergenceSeed : public FbAccountsConvergence {};

TEST_F(FbAccountsConvergenceSeed, DISABLED_SeedFromEnvironment) {
  const char* seed = getenv("YORV_CONVERGENCE_SEED");
  ASSERT_NE(seed, nullptr) << "set YORV_CONVERGENCE_SEED";
  if (const char* method = getenv("YORV_CONVERGENCE_METHOD")) method_ = method;
  RunAccountsSeed(std::strtoull(seed, nullptr, 10), EnvironmentNumber("YORV_CONVERGENCE_ROUNDS", kRounds));
}

// Sequences on the accounts, cut down from fresh seeds and hand-made: what landed wrong or stopped once and lands
// now. Each names what the target must hold of its own.
struct AccountsSequence {
  const char* name;
  int commit_count;
  std::vector<std::string> steps;
  std::string own_notes = "", memos = "";  // "ID|USER_ID|text|" lines
  Method method = kMethods[0];
};

void PrintTo(const AccountsSequence& s, std::ostream* os) { *os << s.name; }

// A user's key changed, a new user under the old key, a note moved onto it, off it before that user's delete,
// and back onto the user made again under that key. The key change waits for the note (the target's foreign key
// does not carry key changes), the delete behind it, and the note lands ahead of the delete with its re-read
// values, on the key that the target's foreign key deletes it with.
const std::vector<std::string> kNoteBackOnAUserMadeAgain = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')",
    "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (11, 1, 'n')",
    "run",
    "UPDATE USERS SET ID = 2, LOGIN = 'dan' WHERE ID = 1",
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, 'bob')",
    "UPDATE NOTES SET USER_ID = 1 WHERE ID = 11",
    "EXECUTE BLOCK AS BEGIN UPDATE NOTES SET USER_ID = 2 WHERE ID = 11; DELETE FROM USERS WHERE ID = 1; END",
    "EXECUTE BLOCK AS BEGIN INSERT INTO USERS (ID, LOGIN) VALUES (1, 'cy'); "
    "UPDATE NOTES SET USER_ID = 1 WHERE ID = 11; END"};

// A user with a note changes its key, and a new user takes the old key, with a note of its own: the key change
// waits for its note (the target's foreign key does not carry key changes) and its copy under the new key meets
// its own login; the new user's note lands at once, re-read, on the old row that the target still holds under that
// key, so that row cannot go. Only the rows together land: the old row moved off its login, the user copied to
// its new key, and the new user's values written over the old row (fresh seed 293541057, master-slave, 48).
const std::vector<std::string> kOldKeyOfAUserTakenAgain = {
    "INSERT INTO USERS (ID, LOGIN, NAME) VALUES (1, '\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
    "\xC3\xA9', 'Ann Lee')",
    "INSERT INTO NOTES (ID, USER_ID, BODY, V) VALUES (15, 1, 'mine', 12345678901234.5678)",
    "run",
    "UPDATE USERS SET ID = 3 WHERE ID = 1",
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, '\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E"
    "\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E')",
    "INSERT INTO NOTES (ID, USER_ID, V) VALUES (13, 1, -99999999999999.9999)"};

// A user with a note moves on twice in one transaction: the first move finds no row in the source and moves the
// key alone, which the note refuses; the second carries the values, and its row under the last key meets the
// login that the user's old row still holds. The removal of the old key that the move becomes lands with the rows
// set aside once the note is out of its way (fresh seed 137049936, master-slave, 48).
const std::vector<std::string> kUserMovedTwiceInOneTransaction = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (5, '\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
    "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC')",
    "INSERT INTO NOTES (ID, USER_ID, V) VALUES (13, 5, 0.0001)",
    "run",
    "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 2 WHERE ID = 5; UPDATE USERS SET ID = 4 WHERE ID = 2; END"};

// A user with a note of the target's own, whose change (re-read, carrying the login of the user made again under
// its key, which another user holds in the target until a later change frees it) waits; the user deleted behind
// it and made again, and a note of the source's moved onto it. The source's note comes after the delete and
// waits behind it: the delete takes the target's own note with it, and the source's note lands on the user made
// again.
const std::vector<std::string> kOwnNoteOfAUserDeletedBehindAWaitingChange = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')",
    "INSERT INTO USERS (ID, LOGIN) VALUES (2, 'bob')",
    "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (11, 2, 'n')",
    "run",
    "target: INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (1001, 1, 'mine')",
    "UPDATE USERS SET NAME = 'z' WHERE ID = 1",
    "UPDATE USERS SET LOGIN = 'cy' WHERE ID = 2",
    "DELETE FROM USERS WHERE ID = 1",
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, 'bob')",
    "UPDATE NOTES SET USER_ID = 1 WHERE ID = 11"};

// A user with a note moves to another key, a new user takes the old key and a new note lands on it, and three
// users pass their logins round. The moved user is copied under its new key; the delete of its old key waits for
// the batch's end and is refused then (the new note would go with it), while the new user's row waits behind that
// delete and another user's login change waits for the login the old row keeps. The delete is passed over for
// the new user's row, which must then land untied with the exchange, before anything gets its final word.
const std::vector<std::string> kLoginsExchangedWithAUserMadeAgainUnderAMovedKey = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')",
    "INSERT INTO USERS (ID, LOGIN) VALUES (6, 'bob')",
    "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (16, 1, 'n')",
    "run",
    "UPDATE USERS SET ID = 5 WHERE ID = 1",
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, 'cy')",
    "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (18, 1, 'm')",
    "UPDATE USERS SET LOGIN = '~' WHERE ID = 5",
    "UPDATE USERS SET LOGIN = 'ann' WHERE ID = 6",
    "UPDATE USERS SET LOGIN = 'bob' WHERE ID = 1",
    "UPDATE USERS SET LOGIN = 'dan' WHERE ID = 5"};

// A user with notes changes its key twice in one transaction, and three times step by step while one of its notes
// moves to another user: each key change but the last is read as a move of the key alone (the source holds
// neither of its keys), refused while the notes point at the old key (the target's foreign key does not carry key
// changes), and the last one, with its data, meets the login that the old row keeps. The moves go on as the last
// change, from the first key, and land untied with the notes re-read under the last key.
const std::vector<std::string> kUserKeyChangedTwiceInOneTransaction = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (3, 'ann')", "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (13, 3, 'n')",
    "run", "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 1 WHERE ID = 3; UPDATE USERS SET ID = 5 WHERE ID = 1; END"};
const std::vector<std::string> kUserKeyChangedThreeTimesStepByStep = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (3, 'ann')",
    "INSERT INTO USERS (ID, LOGIN) VALUES (4, 'bob')",
    "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (13, 3, 'n')",
    "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (14, 3, 'm')",
    "run",
    "UPDATE USERS SET ID = 1 WHERE ID = 3",
    "UPDATE USERS SET ID = 2 WHERE ID = 1",
    "UPDATE USERS SET ID = 5 WHERE ID = 2",
    "UPDATE NOTES SET USER_ID = 4 WHERE ID = 14"};

// A user moves to a free key with the login that another user gives up for the moved user's own, and a new user
// takes the old key, with a note on it. Each user change waits for a login that another row holds; the note lands
// on the old row, which the source holds again as the new user. Untied, the old row cannot go (the note would go
// with it) and is the new user's to write over: the key change lands as its copy alone, and the new user moves
// the old row off its login.
const std::vector<std::string> kUserMovedOffAKeyANewUserWithANoteTakes = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (4, 'dan')",
    "INSERT INTO USERS (ID, LOGIN) VALUES (5, 'eve')",
    "run",
    "UPDATE USERS SET LOGIN = '~' WHERE ID = 4",
    "UPDATE USERS SET ID = 6, LOGIN = 'dan' WHERE ID = 5",
    "UPDATE USERS SET LOGIN = 'eve' WHERE ID = 4",
    "INSERT INTO USERS (ID, LOGIN) VALUES (5, 'fay')",
    "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (15, 5, 'n')"};

// A user with a note changes its key and back, a new user takes the first new key, and the user's key changes again:
// the first change, re-read as the new user, lands as that user's copy while the note refuses the change, and the
// delete of the old key it leaves waits; the last change, whose copy meets the login the old row keeps, waits
// behind that delete. The delete is passed over for the last change, which takes the row off the old key in its
// turn, untied with the note.
const std::vector<std::string> kUserKeyChangedAndBackThenOnWhileANewUserTakesTheFirstKey = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (4, 'ann')", "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (18, 4, 'n')",
    "run", "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 1 WHERE ID = 4; UPDATE USERS SET ID = 4 WHERE ID = 1; END",
    "EXECUTE BLOCK AS BEGIN INSERT INTO USERS (ID, LOGIN) VALUES (1, 'bob'); UPDATE USERS SET ID = 5 WHERE ID = 4; END"};

// Two pages exchange their titles through the spare one, a new page comes, and the pages move round three keys.
const std::vector<std::string> kTitlesExchangedBeforePagesMoveRoundThreeKeys = {
    "INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (3, 'abcdef', 1, TIMESTAMP '2025-02-01 00:00:01')",
    "INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (5, '\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82"
    "\xF0\x9F\xA4\xA3\xF0\x9F\x98\x83\xF0\x9F\x98\x84', 2, TIMESTAMP '2025-02-01 00:00:02')",
    "run",
    "EXECUTE BLOCK AS BEGIN UPDATE PAGES SET TITLE = '~', CHANGED = TIMESTAMP '2025-02-01 00:00:03' WHERE ID = 5; "
    "UPDATE PAGES SET TITLE = '\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82\xF0\x9F\xA4\xA3\xF0\x9F\x98"
    "\x83\xF0\x9F\x98\x84', CHANGED = TIMESTAMP '2025-02-01 00:00:04' WHERE ID = 3; "
    "UPDATE PAGES SET TITLE = 'abcdef', CHANGED = TIMESTAMP '2025-02-01 00:00:05' WHERE ID = 5; END",
    "INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (6, 'Target', 4, TIMESTAMP '2025-02-01 00:00:06')",
    "EXECUTE BLOCK AS BEGIN UPDATE PAGES SET ID = 2, CHANGED = TIMESTAMP '2025-02-01 00:00:07' WHERE ID = 6; "
    "UPDATE PAGES SET ID = 6, CHANGED = TIMESTAMP '2025-02-01 00:00:08' WHERE ID = 5; "
    "UPDATE PAGES SET ID = 5, CHANGED = TIMESTAMP '2025-02-01 00:00:09' WHERE ID = 3; END"};

// A user changes its login and moves to a free key, and a user with a note moves onto the key it left.
const std::vector<std::string> kUserMovesOntoTheKeyOfAUserThatChangesItsLoginAndMovesOn = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, '\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
    "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC')",
    "INSERT INTO USERS (ID, LOGIN) VALUES (6, 'b\xC3\xB6rje')",
    "INSERT INTO NOTES (ID, USER_ID, V) VALUES (15, 6, 12345678901234.5678)",
    "run",
    "UPDATE USERS SET LOGIN = 'ann' WHERE ID = 1",
    "UPDATE USERS SET ID = 2 WHERE ID = 1",
    "UPDATE USERS SET ID = 1 WHERE ID = 6"};

// A new user moves on to a free key, and a user with a note moves onto the key the new user left.
const std::vector<std::string> kUserMovesOntoTheKeyOfAMovedUserWhoseOldRowANoteKeeps = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (4, 'ann')", "INSERT INTO USERS (ID, LOGIN) VALUES (1, 'börje')",
    "INSERT INTO NOTES (ID, USER_ID) VALUES (11, 4)", "INSERT INTO NOTES (ID, USER_ID) VALUES (14, 1)", "run",
    "UPDATE USERS SET ID = 2, LOGIN = 'éééééééé' WHERE ID = 4", "UPDATE USERS SET ID = 4 WHERE ID = 1"};

const std::vector<std::string> kUserMovesOntoTheKeyOfANewUserThatMovesOn = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (6, '\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
    "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC')",
    "INSERT INTO USERS (ID, LOGIN) VALUES (5, '\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9')",
    "INSERT INTO NOTES (ID, USER_ID, V) VALUES (18, 6, -99999999999999.9999)",
    "run",
    "INSERT INTO USERS (ID, LOGIN) VALUES (2, 'ann')",
    "UPDATE NOTES SET USER_ID = 5 WHERE ID = 18",
    "UPDATE USERS SET ID = 4 WHERE ID = 2",
    "UPDATE USERS SET ID = 2 WHERE ID = 5"};

// A user with a note changes its key and its login, a new user takes the old login, and the note follows the new
// user: the note refuses the user's move (the target's foreign key does not carry key changes), so the user is
// copied under its new key and the delete of its old key waits for the note; the note waits for the new user, and
// the new user for the login that the old row holds. Only the rows together land: the note cleared, the old row
// removed, the new user and the note in their turn (fresh seeds 485381985, priority, 8 rounds, 292876514,
// master-slave, 48, and 177828102, time, 32).
const std::vector<std::string> kOldLoginOfAMovedUserTakenByTheUserItsNoteFollows = {
    "INSERT INTO USERS (ID, LOGIN) VALUES (1, '\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E"
    "\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E')",
    "INSERT INTO NOTES (ID, USER_ID, BODY, V) VALUES (14, 1, 'n', 12345678901234.5678)",
    "run",
    "UPDATE USERS SET ID = 6, LOGIN = '\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9' WHERE ID = 1",
    "INSERT INTO USERS (ID, LOGIN) VALUES (2, '\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E"
    "\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E')",
    "UPDATE NOTES SET USER_ID = 2 WHERE ID = 14"};

const AccountsSequence kAccountsSequences[] = {
    {"OwnNoteOfAUserDeletedBehindAWaitingChangeMasterSlave", 0, kOwnNoteOfAUserDeletedBehindAWaitingChange, "", "",
     kMethods[0]},
    {"OwnNoteOfAUserDeletedBehindAWaitingChangePriority", 0, kOwnNoteOfAUserDeletedBehindAWaitingChange, "", "",
     kMethods[1]},
    {"OwnNoteOfAUserDeletedBehindAWaitingChangeTimestamp", 0, kOwnNoteOfAUserDeletedBehindAWaitingChange, "", "",
     kMethods[2]},
    // The same in one transaction after the note of the target's own, and with commit points.
    {"OwnNoteOfAUserDeletedBehindAWaitingChangeInOneTransaction",
     1,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')", "INSERT INTO USERS (ID, LOGIN) VALUES (2, 'bob')",
      "INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (11, 2, 'n')", "run",
      "target: INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (1001, 1, 'mine')",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET NAME = 'z' WHERE ID = 1; UPDATE USERS SET LOGIN = 'cy' WHERE ID = 2; "
      "DELETE FROM USERS WHERE ID = 1; INSERT INTO USERS (ID, LOGIN) VALUES (1, 'bob'); "
      "UPDATE NOTES SET USER_ID = 1 WHERE ID = 11; END"}},
    {"NoteBackOnAUserMadeAgainMasterSlave", 0, kNoteBackOnAUserMadeAgain, "", "", kMethods[0]},
    {"NoteBackOnAUserMadeAgainPriority", 0, kNoteBackOnAUserMadeAgain, "", "", kMethods[1]},
    {"NoteBackOnAUserMadeAgainTimestamp", 0, kNoteBackOnAUserMadeAgain, "", "", kMethods[2]},
    {"OldKeyOfAUserTakenAgainMasterSlave", 0, kOldKeyOfAUserTakenAgain, "", "", kMethods[0]},
    {"OldKeyOfAUserTakenAgainPriority", 0, kOldKeyOfAUserTakenAgain, "", "", kMethods[1]},
    {"OldKeyOfAUserTakenAgainTimestamp", 0, kOldKeyOfAUserTakenAgain, "", "", kMethods[2]},
    {"UserMovedTwiceInOneTransactionMasterSlave", 0, kUserMovedTwiceInOneTransaction, "", "", kMethods[0]},
    {"UserMovedTwiceInOneTransactionPriority", 0, kUserMovedTwiceInOneTransaction, "", "", kMethods[1]},
    {"UserMovedTwiceInOneTransactionTimestamp", 0, kUserMovedTwiceInOneTransaction, "", "", kMethods[2]},
    {"OldLoginOfAMovedUserTakenByTheUserItsNoteFollowsMasterSlave", 0,
     kOldLoginOfAMovedUserTakenByTheUserItsNoteFollows, "", "", kMethods[0]},
    {"OldLoginOfAMovedUserTakenByTheUserItsNoteFollowsPriority", 0, kOldLoginOfAMovedUserTakenByTheUserItsNoteFollows,
     "", "", kMethods[1]},
    {"OldLoginOfAMovedUserTakenByTheUserItsNoteFollowsTimestamp", 0,
     kOldLoginOfAMovedUserTakenByTheUserItsNoteFollows, "", "", kMethods[2]},
    {"LoginsExchangedWithAUserMadeAgainUnderAMovedKeyMasterSlave", 0, kLoginsExchangedWithAUserMadeAgainUnderAMovedKey,
     "", "", kMethods[0]},
    {"LoginsExchangedWithAUserMadeAgainUnderAMovedKeyPriority", 0, kLoginsExchangedWithAUserMadeAgainUnderAMovedKey, "",
     "", kMethods[1]},
    {"LoginsExchangedWithAUserMadeAgainUnderAMovedKeyTimestamp", 0, kLoginsExchangedWithAUserMadeAgainUnderAMovedKey,
     "", "", kMethods[2]},
    {"UserKeyChangedTwiceInOneTransactionMasterSlave", 0, kUserKeyChangedTwiceInOneTransaction, "", "", kMethods[0]},
    {"UserKeyChangedTwiceInOneTransactionPriority", 0, kUserKeyChangedTwiceInOneTransaction, "", "", kMethods[1]},
    {"UserKeyChangedTwiceInOneTransactionTimestamp", 0, kUserKeyChangedTwiceInOneTransaction, "", "", kMethods[2]},
    {"UserKeyChangedThreeTimesStepByStepMasterSlave", 0, kUserKeyChangedThreeTimesStepByStep, "", "", kMethods[0]},
    {"UserKeyChangedThreeTimesStepByStepPriority", 0, kUserKeyChangedThreeTimesStepByStep, "", "", kMethods[1]},
    {"UserKeyChangedThreeTimesStepByStepTimestamp", 0, kUserKeyChangedThreeTimesStepByStep, "", "", kMethods[2]},
    {"UserMovedOffAKeyANewUserWithANoteTakesMasterSlave", 0, kUserMovedOffAKeyANewUserWithANoteTakes, "", "",
     kMethods[0]},
    {"UserMovedOffAKeyANewUserWithANoteTakesPriority", 0, kUserMovedOffAKeyANewUserWithANoteTakes, "", "", kMethods[1]},
    {"UserMovedOffAKeyANewUserWithANoteTakesTimestamp", 0, kUserMovedOffAKeyANewUserWithANoteTakes, "", "",
     kMethods[2]},
    {"UserKeyChangedAndBackThenOnWhileANewUserTakesTheFirstKeyMasterSlave", 0,
     kUserKeyChangedAndBackThenOnWhileANewUserTakesTheFirstKey, "", "", kMethods[0]},
    {"UserKeyChangedAndBackThenOnWhileANewUserTakesTheFirstKeyPriority", 0,
     kUserKeyChangedAndBackThenOnWhileANewUserTakesTheFirstKey, "", "", kMethods[1]},
    {"UserKeyChangedAndBackThenOnWhileANewUserTakesTheFirstKeyTimestamp", 0,
     kUserKeyChangedAndBackThenOnWhileANewUserTakesTheFirstKey, "", "", kMethods[2]},
    // A page changed, another deleted, and the deleted page's title passed to the first: the first page's change
    // comes first in the log, carrying the title that the later delete frees.
    {"TitlePassedFromADeletedPageToAPageChangedBefore",
     0,
     {"INSERT INTO PAGES (ID, TITLE, LEN) VALUES (1, 'Alpha', 1)",
      "INSERT INTO PAGES (ID, TITLE, LEN) VALUES (2, 'Target', 2)", "run", "UPDATE PAGES SET LEN = 3 WHERE ID = 1",
      "DELETE FROM PAGES WHERE ID = 2", "UPDATE PAGES SET TITLE = 'Target' WHERE ID = 1"}},
    // A new page whose title a page deleted after it still held: the insert carries the title the delete frees.
    {"NewPageTakesTheTitleOfAPageDeletedLater",
     0,
     {"INSERT INTO PAGES (ID, TITLE) VALUES (1, 'Alpha')", "run", "INSERT INTO PAGES (ID, TITLE) VALUES (2, 'Beta')",
      "DELETE FROM PAGES WHERE ID = 1", "UPDATE PAGES SET TITLE = 'Alpha' WHERE ID = 2"}},
    // A user with a note moves to a free key and back, in one transaction and step by step: the note must stay.
    {"UserKeyChangedAndBackInOneTransaction",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')", "INSERT INTO NOTES (ID, USER_ID) VALUES (13, 1)", "run",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 3 WHERE ID = 1; UPDATE USERS SET ID = 1 WHERE ID = 3; END"}},
    {"UserKeyChangedAndBackStepByStep",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')", "INSERT INTO NOTES (ID, USER_ID) VALUES (13, 1)", "run",
      "UPDATE USERS SET ID = 3 WHERE ID = 1", "UPDATE USERS SET ID = 1 WHERE ID = 3"}},
    // Two users exchange their logins through a spare value in one transaction: the source sends the rows as they
    // are now, so the spare never travels and each row's login is held by the other in the target.
    {"LoginsExchangedInOneTransaction",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')", "INSERT INTO USERS (ID, LOGIN) VALUES (2, 'bob')", "run",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET LOGIN = '~' WHERE ID = 1; UPDATE USERS SET LOGIN = 'ann' WHERE ID = 2; "
      "UPDATE USERS SET LOGIN = 'bob' WHERE ID = 1; END"}},
    // The same, each step its own transaction, three pages taking each other's titles round.
    {"TitlesPassedRoundStepByStep",
     0,
     {"INSERT INTO PAGES (ID, TITLE) VALUES (1, 'Alpha')", "INSERT INTO PAGES (ID, TITLE) VALUES (2, 'Target')",
      "INSERT INTO PAGES (ID, TITLE) VALUES (3, 'Zeta')", "run", "UPDATE PAGES SET TITLE = '~' WHERE ID = 1",
      "UPDATE PAGES SET TITLE = 'Alpha' WHERE ID = 3", "UPDATE PAGES SET TITLE = 'Zeta' WHERE ID = 2",
      "UPDATE PAGES SET TITLE = 'Target' WHERE ID = 1"}},
    // A page changed and deleted, and another page moved to its key: the change, re-read, carries the moved page's
    // title, which the moved page still holds under its old key while its move waits behind the delete; a third
    // page takes the deleted page's title meanwhile. Only the four rows together land.
    {"PageMovedToTheKeyOfADeletedPageWhoseTitleAnotherTakes",
     0,
     {"INSERT INTO PAGES (ID, TITLE, LEN) VALUES (1, 'Alpha', 1)",
      "INSERT INTO PAGES (ID, TITLE, LEN) VALUES (2, 'Target', 2)",
      "INSERT INTO PAGES (ID, TITLE, LEN) VALUES (3, 'Zeta', 3)", "run", "UPDATE PAGES SET LEN = 4 WHERE ID = 2",
      "DELETE FROM PAGES WHERE ID = 2", "UPDATE PAGES SET ID = 2 WHERE ID = 3",
      "UPDATE PAGES SET TITLE = 'Target' WHERE ID = 1"}},
    // A user with a note changes its key: the target's foreign key does not follow key changes, so the user is
    // copied under the new key, and the copy meets the old row's login.
    {"UserWithANoteChangesItsKey",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (2, 'bob')", "INSERT INTO NOTES (ID, USER_ID) VALUES (11, 2)", "run",
      "UPDATE USERS SET ID = 1 WHERE ID = 2"}},
    // A user's key change whose notes the source's cascade logged before it, one of them moved to another key in an
    // earlier batch, after runs killed on the way (fresh seed 514859399, priority): the user's copy under the new key
    // meets its own login, its old row cannot go while the notes point at it, and the notes cannot move before the
    // copy. Only the rows together land, in the order their keys allow.
    {"UserKeyChangeAfterKilledRunsWithNotesLoggedBeforeIt",
     4,
     {"EXECUTE BLOCK AS BEGIN INSERT INTO USERS (ID, LOGIN, NAME, CHANGED) VALUES (4, '𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞', '', TIMESTAMP "
      "'2025-02-01 00:00:01'); UPDATE USERS SET NAME = 'Ann Lee', CHANGED = TIMESTAMP '2025-02-01 00:00:02' WHERE ID = "
      "4; DELETE FROM USERS WHERE ID = 4; INSERT INTO NOTES (ID, USER_ID, BODY, V, CHANGED) VALUES (12, NULL, "
      "'жжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжжж', 0303.7047, TIMESTAMP '2025-02-01 00:00:03'); END",
      "EXECUTE BLOCK AS BEGIN INSERT INTO USERS (ID, LOGIN, NAME, CHANGED) VALUES (2, '𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞', '', TIMESTAMP "
      "'2025-02-01 00:00:04'); INSERT INTO USERS (ID, LOGIN, NAME, CHANGED) VALUES (4, 'éééééééé', NULL, TIMESTAMP "
      "'2025-02-01 00:00:05'); END",
      "EXECUTE BLOCK AS BEGIN INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (1, 'Alpha', 51142, TIMESTAMP "
      "'2025-02-01 00:00:06'); DELETE FROM NOTES WHERE ID = 12; INSERT INTO NOTES (ID, USER_ID, BODY, V, CHANGED) "
      "VALUES (12, 2, '6mqj0G329tDU7S2d', -96044.5898, TIMESTAMP '2025-02-01 00:00:07'); DELETE FROM PAGES WHERE ID = "
      "1; INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (1, 'Alpha', 9759, TIMESTAMP '2025-02-01 00:00:08'); END",
      "EXECUTE BLOCK AS BEGIN UPDATE PAGES SET TITLE = 'üüüüüü', CHANGED = TIMESTAMP '2025-02-01 00:00:09' WHERE ID = "
      "1; DELETE FROM NOTES WHERE ID = 12; END",
      "EXECUTE BLOCK AS BEGIN INSERT INTO NOTES (ID, USER_ID, BODY, V, CHANGED) VALUES (14, 2, '05cWd2', "
      "50366699406406.9205, TIMESTAMP '2025-02-01 00:00:10'); UPDATE USERS SET NAME = 'O''Brien', CHANGED = TIMESTAMP "
      "'2025-02-01 00:00:11' WHERE ID = 2; UPDATE NOTES SET ID = 11, CHANGED = TIMESTAMP '2025-02-01 00:00:12' WHERE "
      "ID = 14; END",
      "EXECUTE BLOCK AS BEGIN UPDATE PAGES SET ID = 5, CHANGED = TIMESTAMP '2025-02-01 00:00:13' WHERE ID = 1; UPDATE "
      "USERS SET LOGIN = 'bob', CHANGED = TIMESTAMP '2025-02-01 00:00:14' WHERE ID = 2; UPDATE PAGES SET LEN = 39204, "
      "CHANGED = TIMESTAMP '2025-02-01 00:00:15' WHERE ID = 5; END",
      "run target-commit 3",
      "EXECUTE BLOCK AS BEGIN UPDATE NOTES SET ID = 13, CHANGED = TIMESTAMP '2025-02-01 00:00:16' WHERE ID = 11; "
      "INSERT INTO USERS (ID, LOGIN, NAME, CHANGED) VALUES (5, '𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞', '😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀', TIMESTAMP "
      "'2025-02-01 00:00:17'); END",
      "EXECUTE BLOCK AS BEGIN UPDATE NOTES SET BODY = 'RVwWPyU1QrDPrIB18', V = 26942507655.8937, CHANGED = TIMESTAMP "
      "'2025-02-01 00:00:18' WHERE ID = 13; DELETE FROM USERS WHERE ID = 4; UPDATE NOTES SET ID = 12, USER_ID = 5, "
      "CHANGED = TIMESTAMP '2025-02-01 00:00:19' WHERE ID = 13; END",
      "run target-execute 10",
      "EXECUTE BLOCK AS BEGIN INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (1, 'Alpha', 75783, TIMESTAMP "
      "'2025-02-01 00:00:20'); INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (4, 'abcdef', 1605, TIMESTAMP "
      "'2025-02-01 00:00:21'); END",
      "run target-execute 7",
      "EXECUTE BLOCK AS BEGIN INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (6, '😀😁😂🤣😃😄', 71916, TIMESTAMP "
      "'2025-02-01 00:00:22'); UPDATE NOTES SET USER_ID = 2, CHANGED = TIMESTAMP '2025-02-01 00:00:23' WHERE USER_ID = "
      "5; DELETE FROM USERS WHERE ID = 5; UPDATE USERS SET LOGIN = 'ann', CHANGED = TIMESTAMP '2025-02-01 00:00:24' "
      "WHERE ID = 2; END",
      "run target-commit 1",
      "EXECUTE BLOCK AS BEGIN DELETE FROM PAGES WHERE ID = 5; INSERT INTO PAGES (ID, TITLE, LEN, CHANGED) VALUES (5, "
      "'üüüüüü', 35989, TIMESTAMP '2025-02-01 00:00:25'); UPDATE NOTES SET BODY = 'TjxEiT', V = -9869763.3172, CHANGED "
      "= TIMESTAMP '2025-02-01 00:00:26' WHERE ID = 12; UPDATE USERS SET ID = 4, CHANGED = TIMESTAMP '2025-02-01 "
      "00:00:27' WHERE ID = 2; END",
      "UPDATE PAGES SET LEN = 22772, CHANGED = TIMESTAMP '2025-02-01 00:00:28' WHERE ID = 4",
      "DELETE FROM PAGES WHERE ID = 1",
      "UPDATE PAGES SET TITLE = 'Alpha', CHANGED = TIMESTAMP '2025-02-01 00:00:29' WHERE ID = 4"},
     "",
     "",
     kMethods[1]},
    // A user with a note moves to a free key and back, and a new user takes that key: the move's re-read row is the
    // new user, copied under the key while the old key's delete waits for the batch's end; that delete removes the
    // user that the source holds again, and the target's foreign key deletes the note with it (exit 0).
    {"UserKeyChangedAndBackThenANewUserTakesTheKey",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')", "INSERT INTO NOTES (ID, USER_ID) VALUES (13, 1)", "run",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 3 WHERE ID = 1; UPDATE USERS SET ID = 1 WHERE ID = 3; END",
      "INSERT INTO USERS (ID, LOGIN) VALUES (3, 'bob')"}},
    // In one backlog a user with a note moves to another key, a new user takes the old key and the note moves back
    // to it: the move, re-read, meets the note under the old key, the user is copied and its old key deleted, and
    // the target's foreign key deletes the note with the user that the source holds again (exit 0).
    {"NoteFollowsANewUserUnderAMovedUsersKey",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (5, 'bob')", "INSERT INTO NOTES (ID, USER_ID) VALUES (15, 5)",
      "UPDATE USERS SET ID = 1 WHERE ID = 5", "INSERT INTO USERS (ID, LOGIN) VALUES (5, 'ann')",
      "UPDATE NOTES SET USER_ID = 5 WHERE ID = 15"}},
    // Under the time method, a page's key chain 5 -> 2 -> 4 -> 3, a new page 4, and a run killed after its 12th
    // target statement; page 4 deleted then: the clean run parks the move 4 -> 3 as "Row exists with NEWER
    // TimeStamp", replication the only writer, and the target ends without page 3.
    {"PageKeyChainReplayedUnderTheTimeMethod",
     1,
     {"INSERT INTO PAGES (ID, TITLE, CHANGED) VALUES (5, 'Target', TIMESTAMP '2025-02-01 00:00:02')",
      "EXECUTE BLOCK AS BEGIN UPDATE PAGES SET ID = 2, CHANGED = TIMESTAMP '2025-02-01 00:00:05' WHERE ID = 5; "
      "INSERT INTO USERS (ID, LOGIN, CHANGED) VALUES (6, 'bob', TIMESTAMP '2025-02-01 00:00:06'); END",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 2, CHANGED = TIMESTAMP '2025-02-01 00:00:24' WHERE ID = 6; "
      "UPDATE USERS SET ID = 3, CHANGED = TIMESTAMP '2025-02-01 00:00:25' WHERE ID = 2; END",
      "UPDATE PAGES SET ID = 4, CHANGED = TIMESTAMP '2025-02-01 00:00:38' WHERE ID = 2",
      "UPDATE PAGES SET ID = 3, CHANGED = TIMESTAMP '2025-02-01 00:01:06' WHERE ID = 4",
      "INSERT INTO PAGES (ID, TITLE, CHANGED) VALUES (4, 'Alpha', TIMESTAMP '2025-02-01 00:01:09')",
      "run target-execute 12", "DELETE FROM PAGES WHERE ID = 4"},
     "",
     "",
     kMethods[2]},
    // A user with a note changes its key and back in one transaction, a new user takes the key it passed through,
    // and another user takes its login: the first key change arrives re-read as the new user, while the source
    // holds the old key again. The target's foreign key refuses the move (the note points at the old key), so the
    // row is copied under its new key, and the delete of its old key waits for the end of the batch, refused then
    // by the note, while the rows behind it free the login the other user takes. That delete is passed over for
    // the later rows of its key before the other user's change gets its final word, which stopped the pair for
    // good (fresh seed 874662367, priority).
    {"UserKeyChangedAndBackWhileAnotherTakesItsLogin",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (2, 'börje')", "INSERT INTO USERS (ID, LOGIN) VALUES (3, '€€€€€€€€')",
      "INSERT INTO NOTES (ID, USER_ID) VALUES (18, 2)", "run",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 4 WHERE ID = 2; UPDATE USERS SET ID = 2 WHERE ID = 4; END",
      "UPDATE USERS SET LOGIN = '~' WHERE ID = 2", "UPDATE USERS SET LOGIN = 'börje' WHERE ID = 3",
      "INSERT INTO USERS (ID, LOGIN) VALUES (4, 'abcdefgh')"},
     "",
     "",
     kMethods[1]},
    // The same, the two users exchanging their logins meanwhile and the new user taking one of them: the copy of
    // the first key change needs a login that the other user gives up later, so the rows set aside are untied;
    // the old key is another row's, so its row is left to the row that writes that key later, and the refused
    // move lands as its copy (fresh seed 874662367, priority).
    {"UserKeyChangedAndBackWhileLoginsAreExchanged",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (2, 'börje')", "INSERT INTO NOTES (ID, USER_ID) VALUES (18, 2)",
      "INSERT INTO USERS (ID, LOGIN) VALUES (1, 'bob')", "run",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 4 WHERE ID = 2; UPDATE USERS SET ID = 2 WHERE ID = 4; END",
      "UPDATE USERS SET LOGIN = 'ann' WHERE ID = 1", "UPDATE USERS SET LOGIN = 'bob' WHERE ID = 2",
      "INSERT INTO USERS (ID, LOGIN) VALUES (4, 'abcdefgh')", "UPDATE USERS SET LOGIN = 'börje' WHERE ID = 1",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET LOGIN = '~' WHERE ID = 2; UPDATE USERS SET LOGIN = 'bob' WHERE ID = 4; "
      "END"},
     "",
     "",
     kMethods[1]},
    // Users move round three keys, the first moved and deleted, a note made on the last, which follows it onto the
    // key the second left: the first move arrives re-read as the second user under its new key, whose login the
    // target's row of the second still holds, and the second's move is refused by the note, while the source holds
    // its old key again. Untied, the second's move leaves its old key's row to the third user's move, which writes
    // over it (fresh seed 574456146, priority).
    {"UsersMovedRoundWhileANoteFollowsTheUserThatTakesAKey",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (1, 'börje')", "INSERT INTO USERS (ID, LOGIN) VALUES (6, '€€€€€€€€')",
      "INSERT INTO USERS (ID, LOGIN) VALUES (5, 'abcdefgh')", "run", "UPDATE USERS SET ID = 4 WHERE ID = 5",
      "DELETE FROM USERS WHERE ID = 4",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 4 WHERE ID = 1; INSERT INTO NOTES (ID, USER_ID) VALUES (12, 6); "
      "END",
      "UPDATE USERS SET ID = 1 WHERE ID = 6"},
     "",
     "",
     kMethods[1]},
    // Users with rows of the target's own exchange their logins: a note on one, whose foreign key deletes it with
    // its user, and a memo on the other, emptied with its user. Neither user may be removed for a moment, so the
    // exchange lands with the users kept in place, and the rows of the target's own stay as they are.
    {"LoginsExchangedByUsersWithRowsOfTheTargetsOwn",
     0,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (1, 'ann')", "INSERT INTO USERS (ID, LOGIN) VALUES (2, 'bob')", "run",
      "target: INSERT INTO NOTES (ID, USER_ID, BODY) VALUES (1001, 1, 'mine')",
      "target: INSERT INTO MEMOS (ID, USER_ID, MEMO) VALUES (1, 2, 'memo')",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET LOGIN = '~' WHERE ID = 1; UPDATE USERS SET LOGIN = 'ann' WHERE ID = 2; "
      "UPDATE USERS SET LOGIN = 'bob' WHERE ID = 1; END"},
     "1001|1|mine|\n",
     "1|2|memo|\n"},
    // Two pages exchange their titles, a new page comes, and the pages move round three keys, the new one off its
    // key first. The title change of page 5 is re-read as the page that moves onto key 5 last, newer than the move
    // off it, and the new page 6 as page 5 moved there, whose title the target's page 3 still holds. Untied under
    // the time method, the move 6 -> 2 meets the row at 6 newer and lands as its copy, leaving that row to the
    // move 5 -> 6, whose copy then writes over it (fresh seed 859896687, timestamp, 8).
    {"TitlesExchangedBeforePagesMoveRoundThreeKeysTimestamp", 0, kTitlesExchangedBeforePagesMoveRoundThreeKeys, "",
     "", kMethods[2]},
    {"TitlesExchangedBeforePagesMoveRoundThreeKeysMasterSlave", 0, kTitlesExchangedBeforePagesMoveRoundThreeKeys, "",
     "", kMethods[0]},
    // The login change arrives re-read as the user that moves onto its key later, and meets the login that user's
    // old row still holds; the note lands at once, re-read, on the old row of that key, and refuses its move. That
    // row met the login change first, so the move off it is tried as it comes in the untying: refused, it lands
    // as its copy, and the later move writes over the row it left (fresh seed 470752406, priority, 48).
    {"UserMovesOntoTheKeyOfAUserThatChangesItsLoginAndMovesOnMasterSlave", 0,
     kUserMovesOntoTheKeyOfAUserThatChangesItsLoginAndMovesOn, "", "", kMethods[0]},
    {"UserMovesOntoTheKeyOfAUserThatChangesItsLoginAndMovesOnPriority", 1,
     kUserMovesOntoTheKeyOfAUserThatChangesItsLoginAndMovesOn, "", "", kMethods[1]},
    {"UserMovesOntoTheKeyOfAUserThatChangesItsLoginAndMovesOnTimestamp", 0,
     kUserMovesOntoTheKeyOfAUserThatChangesItsLoginAndMovesOn, "", "", kMethods[2]},
    // The same where the row that meets the key first is the new user's insert, re-read as the user that moves
    // onto its key later (fresh seed 708830912, master-slave, 48).
    {"UserMovesOntoTheKeyOfANewUserThatMovesOnMasterSlave", 2, kUserMovesOntoTheKeyOfANewUserThatMovesOn, "", "",
     kMethods[0]},
    {"UserMovesOntoTheKeyOfANewUserThatMovesOnTimestamp", 0, kUserMovesOntoTheKeyOfANewUserThatMovesOn, "", "",
     kMethods[2]},
    // Key chains replayed after a run killed between the target's commit and the source's: the target holds the
    // rows the first run wrote, re-read then, and the replayed move 5 -> 1 meets the login of a user the batch
    // moves onto key 1 later; the move off key 1 meets the row an earlier row of the group left there, and is
    // refused by the note that points at it. Untied, the move of user 1 (whose key the source holds again, its
    // note on it) lands as its copy under the new key, and the old key's row is left to the move onto key 1
    // (fresh seed 574456146, priority).
    {"UserKeyChainsReplayedAfterAKilledRun",
     3,
     {"INSERT INTO USERS (ID, LOGIN) VALUES (6, '𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞')", "UPDATE USERS SET ID = 5, LOGIN = 'börje' WHERE ID = 6",
      "INSERT INTO USERS (ID, LOGIN) VALUES (2, '€€€€€€€€')",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 6 WHERE ID = 2; INSERT INTO USERS (ID, LOGIN) VALUES (2, 'bob'); "
      "END",
      "UPDATE USERS SET ID = 1 WHERE ID = 5", "run target-commit 2",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 4 WHERE ID = 1; INSERT INTO NOTES (ID, USER_ID) VALUES (12, 6); "
      "END",
      "UPDATE USERS SET ID = 1 WHERE ID = 6"},
     "",
     "",
     kMethods[1]},
    // A user moves to a free key with a new login while its note refuses the move, and another user moves onto
    // the key it left, its note following it: that note lands on the old row still there, which so stays for the
    // later move. The later move writes over that row, with the login its own old row still holds: untied alone,
    // its old row is cleared first (fresh seed 522900523, timestamp, 48).
    {"UserMovesOntoTheKeyOfAMovedUserWhoseOldRowANoteKeepsMasterSlave", 0,
     kUserMovesOntoTheKeyOfAMovedUserWhoseOldRowANoteKeeps, "", "", kMethods[0]},
    {"UserMovesOntoTheKeyOfAMovedUserWhoseOldRowANoteKeepsPriority", 0,
     kUserMovesOntoTheKeyOfAMovedUserWhoseOldRowANoteKeeps, "", "", kMethods[1]},
    {"UserMovesOntoTheKeyOfAMovedUserWhoseOldRowANoteKeepsTimestamp", 0,
     kUserMovesOntoTheKeyOfAMovedUserWhoseOldRowANoteKeeps, "", "", kMethods[2]},
    // Users move round three keys twice, a note on the first, and the run is killed after the target's commit of
    // the first moves: the target keeps the second user's row under key 4 newer than the replayed move 4 -> 6,
    // which arrives re-read as the first user under key 6, whose login the target's row of the first still holds.
    // Untied under the time method, the move's old key's row is replication's own later write, named by later
    // rows of the log (the move back onto 4, the source's delete of 4): the move lands as its copy under key 6,
    // and the note follows it there (fresh seed 1019597373, timestamp, 48).
    {"UserMovedOffAKeyItsReplayedLaterRowHoldsNewerTimestamp",
     1,
     {"EXECUTE BLOCK AS BEGIN INSERT INTO USERS (ID, LOGIN, NAME, CHANGED) VALUES (1, 'éééééééé', '東京', TIMESTAMP "
      "'2025-02-01 00:00:01'); INSERT INTO NOTES (ID, USER_ID, BODY, V, CHANGED) VALUES (16, 1, '😀', "
      "12345678901234.5678, TIMESTAMP '2025-02-01 00:00:02'); END",
      "INSERT INTO USERS (ID, LOGIN, NAME, CHANGED) VALUES (4, 'ann', '', TIMESTAMP '2025-02-01 00:00:03')",
      "run target-commit 3",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 6, CHANGED = TIMESTAMP '2025-02-01 00:00:37' WHERE ID = 4; "
      "UPDATE USERS SET ID = 4, CHANGED = TIMESTAMP '2025-02-01 00:00:38' WHERE ID = 6; END",
      "EXECUTE BLOCK AS BEGIN UPDATE USERS SET ID = 6, CHANGED = TIMESTAMP '2025-02-01 00:00:40' WHERE ID = 1; "
      "UPDATE USERS SET ID = 1, CHANGED = TIMESTAMP '2025-02-01 00:00:41' WHERE ID = 4; UPDATE USERS SET ID = 4, "
      "CHANGED = TIMESTAMP '2025-02-01 00:00:42' WHERE ID = 1; END",
      "run target-commit 1", "DELETE FROM USERS WHERE ID = 4"},
     "",
     "",
     kMethods[2]},
};

class FbAccountsConvergenceSequence : public FbAccountsConvergence,
                                      public ::testing::WithParamInterface<AccountsSequence> {};

TEST_P(FbAccountsConvergenceSequence, TargetEqualsSource) {
  method_ = GetParam().method.name;
  RunSteps(GetParam().commit_count, GetParam().steps, GetParam().own_notes, GetParam().memos);
}

INSTANTIATE_TEST_SUITE_P(Found, FbAccountsConvergenceSequence, ::testing::ValuesIn(kAccountsSequences),
                         [](const ::testing::TestParamInfo<AccountsSequence>& info) { return info.param.name; });

}  // namespace

#endif  // YORV_CONVERGENCE_PROGRAM
