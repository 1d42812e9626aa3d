/*
 * Runs ApplyRow and EatTargetRow against scripted targets and compares what they did with tables
 * of expectations. ScriptedTarget stands for the statements of one table: it takes a row count
 * from its script for each statement, notes the call, and can throw in place of answering. Each
 * entry of Cases() describes a row, the script and the expected end; the first test builds the
 * relation, the pair and the row from it, runs it through Apply, which turns exceptions into short
 * texts, then compares calls, row type and log. ScriptedRows stands one level higher, for the
 * hooks EatTargetRow chooses between, and hands out a ScriptedTarget when a test gives it one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/apply.h"
#include "core/exceptions.h"
#include "core/values.h"
#include "tests/support/recording_database.h"

using namespace repl;

namespace {

// A target that answers each statement from its script (0 rows when the script says nothing more) and notes
// every call, so that a case shows which statements the apply routine asked for, in which order.
class ScriptedTarget final : public TApplyTarget {
 public:
  // Row counts by call name, taken from the front, one for each call. The key must be the exact
  // text noted in Calls, suffix included: an entry for "Update" would never be used, because
  // Update asks for "Update forced" or "Update guarded".
  std::map<std::string, std::deque<int>> Answers;
  // The answer of HoldsOldKey. Unlike the row counts it is not used up, so a second question gets
  // the same answer.
  bool HoldsOld = false;
  // The answer of RowAlreadyHolds, also not used up. In the insert cases it decides between a
  // conflict and a row that ends as done with its type turned into ROW_UPDATE.
  bool Holds = false;
  // Makes Update throw before the script is read, so an "Update forced" entry in Answers has no
  // effect while this is set.
  bool UpdateRefusedByForeignKey = false;
  // Makes InsertFix throw a ReplException, which the test can tell from the FKViolation of Update:
  // the case with both set expects "FK", so the failed copy must not replace the first refusal.
  bool CopyRefused = false;
  // Compared whole with the expected list, so a missing, extra or reordered call fails the case.
  // Calls that throw are noted too, before the throw.
  std::vector<std::string> Calls;

  int Insert(TLogRow&) override { return Answer("Insert"); }
  // The guard is visible only in the noted name. A refused update is noted as plain "Update", so
  // the cases with a foreign key refusal expect that name whichever guard was asked for.
  int Update(TLogRow&, bool forced) override {
    if (UpdateRefusedByForeignKey) {
      Calls.push_back("Update");
      throw FKViolation("refused", "FK_T");
    }
    return Answer(forced ? "Update forced" : "Update guarded");
  }
  int Delete(TLogRow&) override { return Answer("Delete"); }
  int InsertFix(TLogRow&) override {
    if (CopyRefused) {
      Calls.push_back("InsertFix");
      throw ReplException("T::InsertFix", "copy refused");
    }
    return Answer("InsertFix");
  }
  // Kept apart from Update in the notes, since it addresses the row by its new key: that is how an
  // insert that met its key, or a key change onto a held key, reaches the row already there.
  int UpdateByNewKey(TLogRow&, bool forced) override {
    return Answer(forced ? "UpdateByNewKey forced" : "UpdateByNewKey guarded");
  }
  // An answer of 0 stands for a new key that is already held. The cases then expect ReferringKeys
  // and, if no referring row forbids it, DeleteOldKey.
  int MoveKey(TLogRow&) override { return Answer("MoveKey"); }
  int DeleteOldKey(TLogRow&) override { return Answer("DeleteOldKey"); }
  int DeleteOldKeyUnlessNewer(TLogRow&) override { return Answer("DeleteOldKeyUnlessNewer"); }
  bool HoldsOldKey(TLogRow&) override {
    Calls.push_back("HoldsOldKey");
    return HoldsOld;
  }
  bool RowAlreadyHolds(TLogRow&) override {
    Calls.push_back("RowAlreadyHolds");
    return Holds;
  }
  // The target's foreign keys that refer to the table, and the rows each holds under the old key.
  std::vector<TReferringKey> Referring;
  // Parallel to Referring by index. It may be shorter: a key without an entry here counts 0 rows.
  std::vector<int64_t> ReferringRows;
  // Returns the member itself, not a copy, because RowsReferringToOldKey finds the index of a key
  // from its address within this vector.
  const std::vector<TReferringKey>& ReferringKeys(TLogRow&) override {
    Calls.push_back("ReferringKeys");
    return Referring;
  }
  // Precondition: key is an element of Referring, reached through the reference that ReferringKeys
  // returned. The table name alone would not do, as two keys of one case can name the same table.
  int64_t RowsReferringToOldKey(TLogRow&, const TReferringKey& key) override {
    Calls.push_back("RowsReferringToOldKey " + key.table);
    // The distance from the first element is the index. With Referring holding a refusing and a
    // cascading key and ReferringRows {5, 1}, the second key gives 1 and so 1 row; the 5 rows of
    // the refusing key are not asked for in that case.
    const size_t at = static_cast<size_t>(&key - Referring.data());
    return at < ReferringRows.size() ? ReferringRows[at] : 0;
  }
  // Absent from the call lists of Cases(), which run ApplyRow directly; the last test expects it
  // after the statements, because there EatTargetRow ends the row.
  void EndRow() override { Calls.push_back("EndRow"); }

 private:
  // Notes the call first, then takes the next count. With {"Insert", {1}} the first Insert returns
  // 1 and a second one 0.
  int Answer(const std::string& call) {
    Calls.push_back(call);
    // The subscript creates an empty queue for a name the script lacks, which leads to the answer
    // 0 below; at() would throw instead.
    std::deque<int>& answers = Answers[call];
    if (answers.empty()) return 0;
    // Copied before pop_front, which destroys the element.
    const int rows = answers.front();
    answers.pop_front();
    return rows;
  }
};

// Whether the new key differs from the old one "1": Same writes "1" again, Changed writes "2". It
// has no effect on a delete, which gets no new values.
enum class Key { Same, Changed };

// One way through ApplyRow: the row and the target's state going in, the calls, type, outcome and
// log coming out. Designated initializers must follow the order of these fields, so a new field
// belongs where the existing entries still keep that order, with a default if they are not to name
// it.
struct ApplyCase {
  const char* name;
  uint32_t type;
  // CRS_PRIORITY cases expect the forced statements, CRS_TIMESTAMP cases the guarded ones unless
  // force is set.
  int32_t method;
  Key key;
  // Copied into ScriptedTarget::Answers. A count of -1 is a target that cannot tell how many rows
  // it touched: after Insert it leads on to UpdateByNewKey just as 0 does, while from
  // UpdateByNewKey or InsertFix it counts as landed.
  std::map<std::string, std::deque<int>> answers;
  std::vector<std::string> calls;
  // ApplyRow may change the type of the row to what really happened or still has to happen: an
  // update that had to insert ends as ROW_INSERT, and one whose old key is still to be removed
  // ends as ROW_DELETE.
  uint32_t type_after;
  // "done", "conflict N", "error TAG" or "FK".
  std::string outcome;
  // A line the log must hold ("" for none asked).
  std::string logged;
  // Becomes the row's ForceCount. With 1, an insert under CRS_TIMESTAMP that meets its key expects
  // "UpdateByNewKey forced" in place of the guarded call.
  int32_t force = 0;
  bool holds_old = false;
  bool holds = false;
  // Becomes the row's OldKeyInSource. With 1 the source holds the old key again and no call to
  // remove that row is expected; with 0 the guarded case expects HoldsOldKey right after the
  // failed update and no InsertFix; with the default -1 InsertFix follows the failed update
  // directly.
  int8_t old_key_in_source = -1;
  // The row then gets a new key but no new data value, and the cases expect MoveKey in place of
  // Update.
  bool keys_only = false;
  bool fk = false;
  bool copy_refused = false;
  // Gives the source priority 1 against the target's 3; otherwise it has 5. Where the first
  // statement touches no row, the lower priority stops ApplyRow from overwriting, and only
  // RowAlreadyHolds is still asked.
  bool low_priority = false;
  // A delete that a key change became, and the target's foreign keys that refer to the table with the rows each
  // holds under the old key.
  bool old_key_of_key_change = false;
  // Copied into the target together with referring_rows, whose entries belong to these keys by
  // index.
  std::vector<TReferringKey> referring = {};
  std::vector<int64_t> referring_rows = {};
  // The constraint an FKViolation names ("" not asked) and a part of its message.
  std::string fk_constraint = "";
  // Looked at only when fk_constraint is set, so an entry that gives a message must name the
  // constraint as well.
  std::string fk_message = "";
};

// A foreign key of NOTES that differs between cases in its delete rule alone. The rule decides
// whether rows are counted: kCascade and kSetNull lead to RowsReferringToOldKey, while kRefuse
// does not, since the target would refuse such a delete itself.
TReferringKey Notes(TDeleteRule rule) { return {"FK_NOTES", "NOTES", "\"NOTES\"", {"PID"}, {"K"}, rule}; }

// Shared by the update cases whose first statement reached no row; the 1 is the old key the test
// gives the row.
const char kResolving[] = "Warning: Update S.T 1 failed, trying automatic conflict resolution...";

std::vector<ApplyCase> Cases() {
  // To read an entry, follow calls against answers. "update of a missing row inserted" scripts
  // only InsertFix: "Update forced" finds no script and returns 0, the warning is logged,
  // InsertFix returns 1, and the row ends as ROW_INSERT. An empty script therefore means that each
  // statement reaches no row.
  return {
      {.name = "insert lands", .type = ROW_INSERT, .method = CRS_PRIORITY, .key = Key::Same,
       .answers = {{"Insert", {1}}}, .calls = {"Insert"}, .type_after = ROW_INSERT, .outcome = "done", .logged = ""},
      {.name = "insert onto its key, priority too low", .type = ROW_INSERT, .method = CRS_PRIORITY, .key = Key::Same,
       .answers = {}, .calls = {"Insert", "RowAlreadyHolds"}, .type_after = ROW_INSERT, .outcome = "conflict 2",
       .logged = "Warning: Insert into S.T 1 failed, trying automatic conflict resolution...", .low_priority = true},
      {.name = "insert onto its key, priority too low, values in place", .type = ROW_INSERT,
       .method = CRS_PRIORITY, .key = Key::Same, .answers = {}, .calls = {"Insert", "RowAlreadyHolds"},
       .type_after = ROW_UPDATE, .outcome = "done",
       .logged = "Warning: Insert into S.T 1 found its values in place already: applied before, absorbed",
       .holds = true, .low_priority = true},
      {.name = "insert onto its key, updated unguarded", .type = ROW_INSERT, .method = CRS_PRIORITY,
       .key = Key::Same, .answers = {{"UpdateByNewKey forced", {1}}},
       .calls = {"Insert", "UpdateByNewKey forced"}, .type_after = ROW_UPDATE, .outcome = "done", .logged = ""},
      {.name = "insert onto its key, a count it cannot tell", .type = ROW_INSERT, .method = CRS_PRIORITY,
       .key = Key::Same, .answers = {{"Insert", {-1}}, {"UpdateByNewKey forced", {-1}}},
       .calls = {"Insert", "UpdateByNewKey forced"}, .type_after = ROW_UPDATE, .outcome = "done", .logged = ""},
      {.name = "insert onto its key, unguarded update reaches none", .type = ROW_INSERT, .method = CRS_PRIORITY,
       .key = Key::Same, .answers = {}, .calls = {"Insert", "UpdateByNewKey forced"}, .type_after = ROW_INSERT,
       .outcome = "error ACR-IU", .logged = ""},
      {.name = "insert onto a newer row", .type = ROW_INSERT, .method = CRS_TIMESTAMP, .key = Key::Same,
       .answers = {}, .calls = {"Insert", "UpdateByNewKey guarded", "RowAlreadyHolds"}, .type_after = ROW_INSERT,
       .outcome = "conflict 4", .logged = ""},
      {.name = "insert onto a newer row that holds its values", .type = ROW_INSERT, .method = CRS_TIMESTAMP,
       .key = Key::Same, .answers = {}, .calls = {"Insert", "UpdateByNewKey guarded", "RowAlreadyHolds"},
       .type_after = ROW_UPDATE, .outcome = "done", .logged = "", .holds = true},
      {.name = "forced insert onto a newer row", .type = ROW_INSERT, .method = CRS_TIMESTAMP, .key = Key::Same,
       .answers = {{"UpdateByNewKey forced", {1}}}, .calls = {"Insert", "UpdateByNewKey forced"},
       .type_after = ROW_UPDATE, .outcome = "done", .logged = "", .force = 1},
      {.name = "update lands", .type = ROW_UPDATE, .method = CRS_PRIORITY, .key = Key::Same,
       .answers = {{"Update forced", {1}}}, .calls = {"Update forced"}, .type_after = ROW_UPDATE, .outcome = "done",
       .logged = ""},
      {.name = "guarded update lands", .type = ROW_UPDATE, .method = CRS_TIMESTAMP, .key = Key::Same,
       .answers = {{"Update guarded", {1}}}, .calls = {"Update guarded"}, .type_after = ROW_UPDATE,
       .outcome = "done", .logged = ""},
      {.name = "update of a missing row, priority too low", .type = ROW_UPDATE, .method = CRS_PRIORITY,
       .key = Key::Same, .answers = {}, .calls = {"Update forced", "RowAlreadyHolds"}, .type_after = ROW_UPDATE,
       .outcome = "conflict 2", .logged = kResolving, .low_priority = true},
      {.name = "update of a missing row inserted", .type = ROW_UPDATE, .method = CRS_PRIORITY, .key = Key::Same,
       .answers = {{"InsertFix", {1}}}, .calls = {"Update forced", "InsertFix"}, .type_after = ROW_INSERT,
       .outcome = "done", .logged = kResolving},
      {.name = "update whose insert cannot tell its count", .type = ROW_UPDATE, .method = CRS_PRIORITY,
       .key = Key::Same, .answers = {{"InsertFix", {-1}}}, .calls = {"Update forced", "InsertFix"},
       .type_after = ROW_INSERT, .outcome = "done", .logged = ""},
      {.name = "update of a missing row, insert met the key", .type = ROW_UPDATE, .method = CRS_PRIORITY,
       .key = Key::Same, .answers = {}, .calls = {"Update forced", "InsertFix"}, .type_after = ROW_UPDATE,
       .outcome = "error ACR-UI", .logged = ""},
      {.name = "guarded update of a missing row, insert met a newer key", .type = ROW_UPDATE,
       .method = CRS_TIMESTAMP, .key = Key::Same, .answers = {},
       .calls = {"Update guarded", "InsertFix", "RowAlreadyHolds"}, .type_after = ROW_UPDATE,
       .outcome = "conflict 1", .logged = ""},
      {.name = "key change onto a held key, old key's row removed", .type = ROW_UPDATE, .method = CRS_PRIORITY,
       .key = Key::Changed, .answers = {{"UpdateByNewKey forced", {1}}, {"DeleteOldKey", {1}}},
       .calls = {"Update forced", "InsertFix", "UpdateByNewKey forced", "ReferringKeys", "DeleteOldKey"},
       .type_after = ROW_UPDATE,
       .outcome = "done",
       .logged = "Update S.T 1 landed under its new key, which the target held already: the row under the old key "
                 "is removed"},
      {.name = "key change onto a held key, nothing under the old key", .type = ROW_UPDATE, .method = CRS_PRIORITY,
       .key = Key::Changed, .answers = {{"UpdateByNewKey forced", {1}}},
       .calls = {"Update forced", "InsertFix", "UpdateByNewKey forced", "ReferringKeys", "DeleteOldKey"},
       .type_after = ROW_UPDATE,
       .outcome = "done", .logged = ""},
      {.name = "guarded key change onto a held key, newer old key's row stays", .type = ROW_UPDATE,
       .method = CRS_TIMESTAMP, .key = Key::Changed, .answers = {{"UpdateByNewKey guarded", {1}}},
       .calls = {"Update guarded", "InsertFix", "UpdateByNewKey guarded", "ReferringKeys", "DeleteOldKeyUnlessNewer",
                 "HoldsOldKey"},
       .type_after = ROW_UPDATE, .outcome = "done",
       .logged = "Warning: Update S.T 1 landed under its new key, which the target held already: the row under "
                 "the old key has a NEWER TimeStamp and stays",
       .holds_old = true, .old_key_in_source = -1},
      // The row left under the old key is not removed where the target's rows refer to it through a key that
      // deletes them with it: the change landed, and what waits is the delete of its old key.
      {.name = "key change onto a held key, rows refer to the old key through a cascading key", .type = ROW_UPDATE,
       .method = CRS_PRIORITY, .key = Key::Changed, .answers = {{"UpdateByNewKey forced", {1}}, {"DeleteOldKey", {1}}},
       .calls = {"Update forced", "InsertFix", "UpdateByNewKey forced", "ReferringKeys", "RowsReferringToOldKey NOTES"},
       .type_after = ROW_DELETE, .outcome = "FK", .logged = "", .referring = {Notes(TDeleteRule::kCascade)},
       .referring_rows = {1}, .fk_constraint = "FK_NOTES on table NOTES",
       .fk_message = "would delete 1 row of NOTES through FK_NOTES on table NOTES (ON DELETE CASCADE)"},
      // A replay of 5 -> 2 after a new row took 5 in the source: the target's row under 5 is that new row.
      {.name = "key change onto a held key, the source holds the old key again", .type = ROW_UPDATE,
       .method = CRS_PRIORITY, .key = Key::Changed, .answers = {{"UpdateByNewKey forced", {1}}, {"DeleteOldKey", {1}}},
       .calls = {"Update forced", "InsertFix", "UpdateByNewKey forced"}, .type_after = ROW_UPDATE,
       .outcome = "done",
       .logged = "Update S.T 1 landed under its new key, which the target held already: the source holds its old "
                 "key again, so the row under it stays",
       .holds_old = true, .old_key_in_source = 1},
      {.name = "guarded key change onto a held key, the source holds the old key again", .type = ROW_UPDATE,
       .method = CRS_TIMESTAMP, .key = Key::Changed,
       .answers = {{"UpdateByNewKey guarded", {1}}, {"DeleteOldKeyUnlessNewer", {1}}},
       .calls = {"Update guarded", "InsertFix", "UpdateByNewKey guarded"}, .type_after = ROW_UPDATE,
       .outcome = "done",
       .logged = "Update S.T 1 landed under its new key, which the target held already: the source holds its old "
                 "key again, so the row under it stays",
       .holds_old = true, .old_key_in_source = 1},
      {.name = "guarded key change beside a newer row the source left", .type = ROW_UPDATE,
       .method = CRS_TIMESTAMP, .key = Key::Changed, .answers = {},
       .calls = {"Update guarded", "HoldsOldKey", "UpdateByNewKey guarded", "RowAlreadyHolds"},
       .type_after = ROW_UPDATE, .outcome = "conflict 1", .logged = "", .holds_old = true, .old_key_in_source = 0},
      {.name = "key change refused by a foreign key, copied under the new key", .type = ROW_UPDATE,
       .method = CRS_PRIORITY, .key = Key::Changed, .answers = {{"InsertFix", {1}}},
       .calls = {"Update", "InsertFix"}, .type_after = ROW_DELETE, .outcome = "FK",
       .logged = "Update S.T 1 is refused by a foreign key: its row is copied under its new key, and its old key "
                 "is removed after the rest of the batch",
       .fk = true},
      {.name = "key change refused by a foreign key, copy refused", .type = ROW_UPDATE, .method = CRS_PRIORITY,
       .key = Key::Changed, .answers = {}, .calls = {"Update", "InsertFix"}, .type_after = ROW_UPDATE,
       .outcome = "FK", .logged = "", .fk = true, .copy_refused = true},
      {.name = "update refused by a foreign key, key kept", .type = ROW_UPDATE, .method = CRS_PRIORITY,
       .key = Key::Same, .answers = {}, .calls = {"Update"}, .type_after = ROW_UPDATE, .outcome = "FK",
       .logged = "", .fk = true},
      {.name = "key moved alone", .type = ROW_UPDATE, .method = CRS_PRIORITY, .key = Key::Changed,
       .answers = {{"MoveKey", {1}}}, .calls = {"MoveKey"}, .type_after = ROW_UPDATE, .outcome = "done",
       .logged = "", .keys_only = true},
      {.name = "key moved alone onto a held key", .type = ROW_UPDATE, .method = CRS_PRIORITY, .key = Key::Changed,
       .answers = {{"DeleteOldKey", {1}}}, .calls = {"MoveKey", "ReferringKeys", "DeleteOldKey"},
       .type_after = ROW_DELETE, .outcome = "done", .logged = "", .keys_only = true},
      {.name = "key moved alone onto a held key, rows refer to the old key through a SET NULL key",
       .type = ROW_UPDATE, .method = CRS_PRIORITY, .key = Key::Changed, .answers = {},
       .calls = {"MoveKey", "ReferringKeys", "RowsReferringToOldKey NOTES"}, .type_after = ROW_UPDATE,
       .outcome = "FK", .logged = "", .keys_only = true, .referring = {Notes(TDeleteRule::kSetNull)},
       .referring_rows = {2}, .fk_constraint = "FK_NOTES on table NOTES",
       .fk_message = "would change 2 rows of NOTES through FK_NOTES on table NOTES (ON DELETE SET NULL)"},
      {.name = "old key of a key change, rows refer to it through a cascading key", .type = ROW_DELETE,
       .method = CRS_PRIORITY, .key = Key::Same, .answers = {{"Delete", {1}}},
       .calls = {"ReferringKeys", "RowsReferringToOldKey NOTES"}, .type_after = ROW_DELETE, .outcome = "FK",
       .logged = "", .old_key_of_key_change = true,
       .referring = {Notes(TDeleteRule::kRefuse), Notes(TDeleteRule::kCascade)}, .referring_rows = {5, 1},
       .fk_constraint = "FK_NOTES on table NOTES",
       .fk_message = "Delete from S.T 1 would delete 1 row of NOTES through FK_NOTES on table NOTES (ON DELETE "
                     "CASCADE): the source changed the key of its row and deleted nothing, so the row under the "
                     "old key stays"},
      {.name = "old key of a key change, no row refers to it", .type = ROW_DELETE, .method = CRS_PRIORITY,
       .key = Key::Same, .answers = {{"Delete", {1}}},
       .calls = {"ReferringKeys", "RowsReferringToOldKey NOTES", "Delete"}, .type_after = ROW_DELETE,
       .outcome = "done", .logged = "", .old_key_of_key_change = true,
       .referring = {Notes(TDeleteRule::kCascade)}, .referring_rows = {0}},
      {.name = "old key of a key change, the only key refuses deletes itself", .type = ROW_DELETE,
       .method = CRS_PRIORITY, .key = Key::Same, .answers = {{"Delete", {1}}}, .calls = {"ReferringKeys", "Delete"},
       .type_after = ROW_DELETE, .outcome = "done", .logged = "", .old_key_of_key_change = true,
       .referring = {Notes(TDeleteRule::kRefuse)}, .referring_rows = {3}},
      {.name = "delete lands", .type = ROW_DELETE, .method = CRS_PRIORITY, .key = Key::Same,
       .answers = {{"Delete", {1}}}, .calls = {"Delete"}, .type_after = ROW_DELETE, .outcome = "done", .logged = ""},
      {.name = "delete of a missing row", .type = ROW_DELETE, .method = CRS_PRIORITY, .key = Key::Same,
       .answers = {}, .calls = {"Delete"}, .type_after = ROW_DELETE, .outcome = "done",
       .logged = "Warning: Delete from S.T 1 could not find row. Dunno why."},
      {.name = "delete of several rows", .type = ROW_DELETE, .method = CRS_PRIORITY, .key = Key::Same,
       .answers = {{"Delete", {2}}}, .calls = {"Delete"}, .type_after = ROW_DELETE, .outcome = "error SchemaError",
       .logged = ""},
      {.name = "update of several rows", .type = ROW_UPDATE, .method = CRS_PRIORITY, .key = Key::Same,
       .answers = {{"Update forced", {3}}}, .calls = {"Update forced"}, .type_after = ROW_UPDATE,
       .outcome = "error SchemaError", .logged = ""},
  };
}

// The length passed leaves out the terminating zero.
TValuePtr Text(const char* text) { return std::make_unique<TStringValue>(std::strlen(text), text); }

// Runs one row and returns its end in the wording of ApplyCase::outcome. The two output strings
// are written only for "FK" and otherwise keep what the caller put there.
std::string Apply(const REPLINFO& pair, TLogRow& row, ScriptedTarget& target, std::string* constraint,
                  std::string* message) {
  // The two special exceptions are caught ahead of ReplException, so that a general handler cannot
  // take them first and lose the constraint or the conflict code.
  try {
    ApplyRow(pair, row, target);
  } catch (const FKViolation& e) {
    *constraint = e.Constraint();
    *message = e.Message();
    return "FK";
  } catch (const ReplConflict& e) {
    // The number tells the reasons apart: the cases expect 2 when the priority is too low, 4 for
    // an insert onto a newer row and 1 for an update that meets one.
    return "conflict " + std::to_string(e.Code());
  } catch (const ReplException& e) {
    // Kind is the tag of the exception, such as ACR-IU, ACR-UI or SchemaError, so a case can tell
    // which check threw without depending on the message text.
    return std::string("error ") + e.Kind();
  }
  return "done";
}

}  // namespace

// One case for each way through the apply routine: the statements it asks the target for, what the row becomes,
// how it ends and what it logs.
TEST(ApplyRow, EachBranchAsksForItsStatements) {
  // Everything below is built anew for each case, since ApplyRow changes the row and the target
  // uses up its script.
  for (const ApplyCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Has to exist before Apply runs, or the lines logged there would not be captured.
    testsupport::LogCapture log;
    testsupport::RecordingDatabase source, target_database;
    // The target's 3 lies between the two source values, so the flag alone turns the comparison: 5
    // against 3 may overwrite, 1 against 3 may not.
    source.Priority = c.low_priority ? 1 : 5;
    target_database.Priority = 3;
    REPLINFO pair;
    // The pair and the row hold plain pointers to locals of this loop body, which must stay alive
    // until Apply has returned.
    pair.Source = &source;
    pair.Target = &target_database;
    TRelation relation(1);
    relation.Schema = "S";
    relation.Name = "T";
    relation.TargetSchema = "S";
    relation.TargetName = "T";
    relation.KeyTargetNames = {"K"};
    relation.DataTargetNames = {"D"};
    relation.KeyCount = 1;
    relation.DataCount = 1;
    relation.ConflictMethod = c.method;
    // Two values, one for each column of the relation: the key at index 0 and the data field at
    // index 1. This must agree with KeyCount plus DataCount.
    TLogRow row(c.type, 2);
    row.Relation = &relation;
    row.ForceCount = c.force;
    row.KeysOnly = c.keys_only;
    row.OldKeyInSource = c.old_key_in_source;
    // An insert has no old key and a delete no new values. The old data value is left unset for
    // updates too, so these cases show nothing about comparing old data.
    if (c.type != ROW_INSERT) row.Values[0].Old = Text("1");
    if (c.type != ROW_DELETE) {
      row.Values[0].New = Text(c.key == Key::Changed ? "2" : "1");
      if (!c.keys_only) row.Values[1].New = Text("d");
    }
    ScriptedTarget target;
    target.Answers = c.answers;
    target.HoldsOld = c.holds_old;
    target.Holds = c.holds;
    target.UpdateRefusedByForeignKey = c.fk;
    target.CopyRefused = c.copy_refused;
    target.Referring = c.referring;
    target.ReferringRows = c.referring_rows;
    row.OldKeyOfKeyChange = c.old_key_of_key_change;

    std::string constraint, message;
    EXPECT_EQ(Apply(pair, row, target, &constraint, &message), c.outcome);
    // The script is compared only through the calls: an answer that was never taken is no failure.
    // Some cases script a DeleteOldKey on purpose, so that a wrong call would succeed and show up
    // here.
    EXPECT_EQ(target.Calls, c.calls);
    // Entries that leave fk_constraint empty check only that a foreign key refusal came out, not
    // which constraint it named.
    if (!c.fk_constraint.empty()) {
      EXPECT_EQ(constraint, c.fk_constraint);
      EXPECT_NE(message.find(c.fk_message), std::string::npos) << message;
    }
    EXPECT_EQ(row.Type, c.type_after);
    // An empty text asks nothing of the log; it does not demand that the log stay empty.
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.All();
    }
  }
}

namespace {

// A target whose hooks note what EatTargetRow asked of them; its commit fails when told to.
class ScriptedRows final : public TSqlTargetRows {
 public:
  // Makes CommitTargetRows return false after noting the call. The failure is reported by the
  // return value, not by an exception.
  bool CommitFails = false;
  std::vector<std::string> Calls;
  ScriptedTarget* Statements = nullptr;  // none: the change rows go to ApplyChangeRow, as a procedure's do

  // The null pointer is the signal that sends EatTargetRow to ApplyChangeRow; a pointer sends the
  // row through ApplyRow.
  TApplyTarget* ApplyTargetFor(TLogRow&) override { return Statements; }
  void ApplyChangeRow(REPLINFO&, TLogRow&) override { Calls.push_back("change"); }
  void ApplySequenceRow(TLogRow&) override { Calls.push_back("sequence"); }
  bool CommitTargetRows() override {
    Calls.push_back("commit");
    return !CommitFails;
  }
  // Also reached from a commit row whose commit failed, which is why those cases expect "commit"
  // and then "rollback".
  void RollBackTargetRows() override { Calls.push_back("rollback"); }
};

}  // namespace

// Every row type reaches its hook with its result set to done; a commit that fails becomes a rollback.
TEST(EatTargetRow, EachRowTypeReachesItsHook) {
  // For a failed commit the changed type matters as much as the call: the row goes on as
  // ROW_ROLLBACK, so whoever reads it afterwards does not take the batch for committed.
  // ROW_END_OF_PAIR expects no hook at all.
  struct {
    uint32_t type;
    bool commit_fails;
    std::vector<std::string> calls;
    uint32_t type_after;
  } const cases[] = {
      {ROW_INSERT, false, {"change"}, ROW_INSERT},
      {ROW_UPDATE, false, {"change"}, ROW_UPDATE},
      {ROW_DELETE, false, {"change"}, ROW_DELETE},
      {ROW_SEQUENCE, false, {"sequence"}, ROW_SEQUENCE},
      {ROW_COMMIT_POINT, false, {"commit"}, ROW_COMMIT_POINT},
      {ROW_FINAL_COMMIT, false, {"commit"}, ROW_FINAL_COMMIT},
      {ROW_COMMIT_POINT, true, {"commit", "rollback"}, ROW_ROLLBACK},
      {ROW_FINAL_COMMIT, true, {"commit", "rollback"}, ROW_ROLLBACK},
      {ROW_ROLLBACK, false, {"rollback"}, ROW_ROLLBACK},
      {ROW_END_OF_PAIR, false, {}, ROW_END_OF_PAIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.commit_fails ? ", commit fails" : ""));
    REPLINFO pair;
    TLogRow row(c.type);
    // Starts from an error so that the check for RESULT_DONE proves that EatTargetRow wrote the
    // result.
    row.Result = RESULT_ERROR;
    // Statements stays null here, so the three change types end in ApplyChangeRow and the row
    // needs no relation or values.
    ScriptedRows target;
    target.CommitFails = c.commit_fails;
    EatTargetRow(pair, row, target);
    EXPECT_EQ(target.Calls, c.calls);
    EXPECT_EQ(row.Type, c.type_after);
    EXPECT_EQ(row.Result, RESULT_DONE);
  }
}

// A change row for which the target has statements is applied through them by the shared routine, which ends
// the row with them whether it landed or threw; the target's own call is not asked.
TEST(EatTargetRow, AChangeRowWithStatementsGoesThroughApplyRowAndEndsThere) {
  const struct {
    const char* name;
    uint32_t type;
    bool refused;  // the target's foreign key refuses the update
    std::vector<std::string> calls;
    const char* outcome;
  } cases[] = {
      {"insert", ROW_INSERT, false, {"Insert", "EndRow"}, "done"},
      {"delete", ROW_DELETE, false, {"Delete", "EndRow"}, "done"},
      {"update refused", ROW_UPDATE, true, {"Update", "EndRow"}, "FK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    REPLINFO pair;
    TRelation relation(1);
    relation.Name = "T";
    relation.KeyTargetNames = {"K"};
    relation.KeyCount = 1;
    relation.ConflictMethod = CRS_PRIORITY;
    // One value, the key, as the relation has no data field here.
    TLogRow row(c.type, 1);
    row.Relation = &relation;
    if (c.type != ROW_INSERT) row.Values[0].Old = Text("1");
    // The update keeps its key "1". With a changed key, ApplyRow would answer the refusal by
    // trying InsertFix, and the calls would no longer be just "Update" and "EndRow".
    if (c.type != ROW_DELETE) row.Values[0].New = Text("1");
    ScriptedTarget statements;
    // Both counts are scripted for each case, but only the one for its row type is taken. The
    // update needs none, because it throws before the script is read.
    statements.Answers = {{"Insert", {1}}, {"Delete", {1}}};
    statements.UpdateRefusedByForeignKey = c.refused;
    ScriptedRows target;
    target.Statements = &statements;
    std::string outcome = "done";
    // The refusal must still reach the caller after EndRow: swallowing it inside EatTargetRow
    // would leave the outcome at "done" and fail the third case.
    try {
      EatTargetRow(pair, row, target);
    } catch (const FKViolation&) {
      outcome = "FK";
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(statements.Calls, c.calls);
    // Shows that ApplyChangeRow was not called as well, which would apply the row twice.
    EXPECT_TRUE(target.Calls.empty());
    // Holds for the refused update too, so a caller cannot learn of the refusal from Result at
    // this point; the exception carries it.
    EXPECT_EQ(row.Result, RESULT_DONE);
  }
}
