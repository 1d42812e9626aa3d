#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/apply_sql.h"

using namespace repl;

namespace {

std::string DoubleQuoted(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Plain "?" parameters, the table without its schema (as the Firebird and most ODBC targets write them).
TSqlDialect QuestionMarks() {
  return {.name = DoubleQuoted,
          .placeholder = [](int) { return std::string("?"); },
          .target = [](const TRelation& r) { return DoubleQuoted(r.TargetName); },
          .time_placeholder = ""};
}

// Numbered parameters, the table qualified by its schema, a named guard (as the Oracle target writes them).
TSqlDialect Numbered() {
  return {.name = DoubleQuoted,
          .placeholder = [](int i) { return ":P" + std::to_string(i); },
          .target = [](const TRelation& r) { return DoubleQuoted(r.TargetSchema) + "." + DoubleQuoted(r.TargetName); },
          .time_placeholder = ":REPL$TSF"};
}

// Two key fields (one with a quote in its name), two data fields, the second the time field.
struct Relation : TRelation {
  Relation() : TRelation(1) {
    TargetSchema = "S";
    TargetName = "T\"T";
    KeyTargetNames = {"K1", "K\"2"};
    DataTargetNames = {"D", "TS"};
    KeyCount = 2;
    DataCount = 2;
    TimeFieldName = "TS";
    TimeFieldIndex = 3;
  }
};

struct TextCase {
  const char* statement;
  std::string (*make)(const TSqlDialect&, const TRelation&);
  const char* question_marks;
  const char* numbered;
};

const TextCase kTexts[] = {
    {"insert", InsertText, R"(INSERT INTO "T""T"("K1","K""2","D","TS") VALUES (?,?,?,?))",
     R"(INSERT INTO "S"."T""T"("K1","K""2","D","TS") VALUES (:P0,:P1,:P2,:P3))"},
    {"update", [](const TSqlDialect& d, const TRelation& r) { return UpdateText(d, r, false); },
     R"(UPDATE "T""T" SET "K1"=?,"K""2"=?,"D"=?,"TS"=? WHERE "K1"=? AND "K""2"=?)",
     R"(UPDATE "S"."T""T" SET "K1"=:P0,"K""2"=:P1,"D"=:P2,"TS"=:P3 WHERE "K1"=:P4 AND "K""2"=:P5)"},
    {"time-guarded update", [](const TSqlDialect& d, const TRelation& r) { return UpdateText(d, r, true); },
     R"(UPDATE "T""T" SET "K1"=?,"K""2"=?,"D"=?,"TS"=? WHERE "K1"=? AND "K""2"=? AND ("TS"<=? OR "TS" IS NULL))",
     R"(UPDATE "S"."T""T" SET "K1"=:P0,"K""2"=:P1,"D"=:P2,"TS"=:P3 WHERE "K1"=:P4 AND "K""2"=:P5 AND ("TS"<=:REPL$TSF OR "TS" IS NULL))"},
    {"delete", [](const TSqlDialect& d, const TRelation& r) { return DeleteText(d, r, false); },
     R"(DELETE FROM "T""T" WHERE "K1"=? AND "K""2"=?)", R"(DELETE FROM "S"."T""T" WHERE "K1"=:P0 AND "K""2"=:P1)"},
    {"time-guarded delete", [](const TSqlDialect& d, const TRelation& r) { return DeleteText(d, r, true); },
     R"(DELETE FROM "T""T" WHERE "K1"=? AND "K""2"=? AND ("TS"<=? OR "TS" IS NULL))",
     R"(DELETE FROM "S"."T""T" WHERE "K1"=:P0 AND "K""2"=:P1 AND ("TS"<=:REPL$TSF OR "TS" IS NULL))"},
    {"count by key", [](const TSqlDialect& d, const TRelation& r) { return KeyCountText(d, r, false); },
     R"(SELECT COUNT(*) FROM "T""T" WHERE "K1"=? AND "K""2"=?)",
     R"(SELECT COUNT(*) FROM "S"."T""T" WHERE "K1"=:P0 AND "K""2"=:P1)"},
    {"time-guarded count", [](const TSqlDialect& d, const TRelation& r) { return KeyCountText(d, r, true); },
     R"(SELECT COUNT(*) FROM "T""T" WHERE "K1"=? AND "K""2"=? AND ("TS"<=? OR "TS" IS NULL))",
     R"(SELECT COUNT(*) FROM "S"."T""T" WHERE "K1"=:P0 AND "K""2"=:P1 AND ("TS"<=:REPL$TSF OR "TS" IS NULL))"},
    {"count of the same values (D is NULL)",
     [](const TSqlDialect& d, const TRelation& r) { return SameValuesCountText(d, r, {false, false, true, false}); },
     R"(SELECT COUNT(*) FROM "T""T" WHERE "K1"=? AND "K""2"=? AND "D" IS NULL AND "TS"=?)",
     R"(SELECT COUNT(*) FROM "S"."T""T" WHERE "K1"=:P0 AND "K""2"=:P1 AND "D" IS NULL AND "TS"=:P2)"},
    {"key move", [](const TSqlDialect& d, const TRelation& r) { return KeyMoveText(d, r); },
     R"(UPDATE "T""T" SET "K1"=?,"K""2"=? WHERE "K1"=? AND "K""2"=? AND NOT EXISTS )"
     R"((SELECT 1 FROM "T""T" WHERE "K1"=? AND "K""2"=?))",
     R"(UPDATE "S"."T""T" SET "K1"=:P0,"K""2"=:P1 WHERE "K1"=:P2 AND "K""2"=:P3 AND NOT EXISTS )"
     R"((SELECT 1 FROM "S"."T""T" WHERE "K1"=:P4 AND "K""2"=:P5))"},
};

}  // namespace

TEST(ApplyTexts, EveryStatementInTwoDialects) {
  const Relation relation;
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(c.make(QuestionMarks(), relation), c.question_marks);
    EXPECT_EQ(c.make(Numbered(), relation), c.numbered);
  }
}

// A target whose "=" does not tell every difference writes its own comparison of the fields that are not null.
TEST(ApplyTexts, SameValuesCountTakesTheTargetsComparison) {
  const Relation relation;
  const auto compare = [](size_t i, const std::string& name, const std::string& parameter) {
    return i == 2 ? "CAST(" + name + " AS BINARY)=" + parameter : name + "=" + parameter;
  };
  EXPECT_EQ(SameValuesCountText(Numbered(), relation, {false, true, false, false}, compare),
            R"(SELECT COUNT(*) FROM "S"."T""T" WHERE "K1"=:P0 AND "K""2" IS NULL AND CAST("D" AS BINARY)=:P1 AND )"
            R"("TS"=:P2)");
}

// The guard names the target's column of the time field, which the configuration may map to another name (the
// source's CHANGED kept as STAMP), as a key field or as a data field.
TEST(ApplyTexts, TheTimeGuardNamesTheTargetsColumnOfTheTimeField) {
  Relation relation;
  relation.TimeFieldName = "CHANGED";
  relation.DataTargetNames = {"D", "STAMP"};
  EXPECT_EQ(UpdateText(QuestionMarks(), relation, true),
            R"(UPDATE "T""T" SET "K1"=?,"K""2"=?,"D"=?,"STAMP"=? WHERE "K1"=? AND "K""2"=? AND )"
            R"(("STAMP"<=? OR "STAMP" IS NULL))");
  EXPECT_EQ(DeleteText(Numbered(), relation, true),
            R"(DELETE FROM "S"."T""T" WHERE "K1"=:P0 AND "K""2"=:P1 AND ("STAMP"<=:REPL$TSF OR "STAMP" IS NULL))");
  EXPECT_EQ(KeyCountText(QuestionMarks(), relation, true),
            R"(SELECT COUNT(*) FROM "T""T" WHERE "K1"=? AND "K""2"=? AND ("STAMP"<=? OR "STAMP" IS NULL))");
  // The time field as the second key field, named "stamp" in the target.
  relation.TimeFieldIndex = 1;
  relation.KeyTargetNames = {"K1", "stamp"};
  EXPECT_EQ(KeyCountText(QuestionMarks(), relation, true),
            R"(SELECT COUNT(*) FROM "T""T" WHERE "K1"=? AND "stamp"=? AND ("stamp"<=? OR "stamp" IS NULL))");
}

// The slots every driver lays its descriptions out by, for the relation's two keys and two data fields and for
// one key alone: the texts' parameters read them in this order.
TEST(ApplyLayout, SlotsFollowTheTextsParameterOrder) {
  const struct {
    const char* name;
    TSqlSlots slots;
    int count, old_key_0, time_guard;
    std::vector<int> key_move;  // the slot of each key-move parameter
  } cases[] = {
      {"two keys, two data fields", TSqlSlots(Relation()), 6, 4, 6, {0, 1, 4, 5, 0, 1}},
      {"one key, no data field", TSqlSlots(1, 0), 2, 1, 2, {0, 1, 0}},
      {"one key, three data fields", TSqlSlots(1, 3), 5, 4, 5, {0, 4, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.slots.Count(), c.count);
    EXPECT_EQ(c.slots.OldKeyAt(0), c.old_key_0);
    EXPECT_EQ(c.slots.TimeGuardAt(), c.time_guard);
    std::vector<int> moves;
    for (int i = 0; i < 3 * c.slots.keys; ++i) moves.push_back(c.slots.KeyMoveSlot(i));
    EXPECT_EQ(moves, c.key_move);
  }
  // A relation whose data fields are not loaded yet counts none.
  Relation unloaded;
  unloaded.DataCount = -1;
  EXPECT_EQ(TSqlSlots(unloaded).OldKeyAt(0), 2);
  EXPECT_EQ(OldKeysAt(unloaded), 2);
}
