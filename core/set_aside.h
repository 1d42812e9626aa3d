// Rows a foreign key in the target refuses for now, set aside and tried again before their batch commits.
//
// A source re-reads each changed row's current values when it sends the row, so a row may already name a parent
// that a later row of the same batch brings: a child inserted, then moved to a parent inserted after it, arrives
// as an insert under the new parent ahead of that parent's own insert. The other way round, a parent's delete
// may reach the target while a child still points at it there, because the row that moved the child away found
// no current source row and a later row of the child accounts for it. Neither is a fault of the change: the
// target's foreign key only refuses the order. So such a row waits, and every later row of a key it names waits
// behind it, so that no change overtakes an earlier one of the same row; the rest of the batch goes on. Before
// the batch commits the waiting rows are tried again in log order, pass after pass while a pass applies one.
//
// A key change with its data that waits behind an earlier kept delete of its old key moves a row made under that
// key after the delete: a parent deleted while the target's child still points at it, made again and moved on,
// its new child's row waiting for the new key, whose move away lets the delete land. Nothing there can go first,
// so the change's row is inserted under its new key at once, where no earlier kept row names that key, and the
// change is done as that insert: the old key's row is the delete's to remove (or to keep, where a later row
// brings that key back). A copy the target refuses is tried again once another row has landed.
//
// A parent's key change that the target refuses while its children point at the old key comes back from the
// apply routine as the delete of its old key, its row copied under the new key already (core/apply.h): that delete
// is tried only once the batch's rows are all in, when the children's rows have moved them. A key move still
// refused then becomes the delete of its old key (core/key_move.h), and the passes go on; but where the next kept
// row of its new key moves the row on from there (a parent's key changed twice or more, its children re-read
// under the last key), that row takes the move's old key instead and moves the row from there at once, as one
// key change (with its data: a copy under its new key, untied where the old row's unique values stand in the
// way): the move is done as part of it, and the children land under the last key before the old key's row goes.
//
// Under the time method a change that meets a newer target row (or has no time where the row has one) is held,
// not parked at once: a later delete of its key in the batch removes the target's row whatever its time, and the
// source deleted the row after the change, so nothing is left for the change to win or lose. That delete settles
// it: acknowledged, no conflict (a row updated, deleted and made again with an older time is re-read as the new
// row and met the target's row as newer, though the data end equal). What no delete settles is parked before the
// batch commits (at a commit point that commits, or in Settle). A held row holds back no later row of its key.
//
// Rows that hold each other back through a unique constraint besides their keys (two rows that exchanged their
// values) make no pass land either: before the final word, the rows a pass tried and the target refused are
// untied together (core/untie.h), and the passes go on with what that landed. The delete a key change became
// joins them in its place (the old row may hold the value a later row needs, while the rows that point at it wait
// for that later row), except where a later row of the batch brings its key back or moves the row on from it:
// that delete is passed over (below).
//
// A delete of the source's own that waits keeps the rows that point at its key behind it: a later row whose new
// values point at the deleted key through a foreign key of the target that deletes or changes its rows with the
// parent (ON DELETE CASCADE, SET NULL, SET DEFAULT) waits behind the delete, as behind a kept row of its own key.
// Such a row was re-read from the source after the delete, onto the parent a later row makes again under that key
// (a note moved onto the user made again): landed ahead of the delete, the target's foreign key would take it
// with the delete, and no later row would bring it back. Kept behind, it lands once the delete and the row that
// makes the key again are in, so the delete does in the target what the source's did: the target's foreign keys
// take the rows that pointed at the deleted parent, the target's own among them (a note only the target holds),
// and the rows the source holds come back onto the parent made again with their later rows. A row that landed
// earlier with its re-read values on that key has such a later row too: the source's delete took or moved
// whatever pointed at the key then, so every row that points at the key made again got there by a later row.
// The foreign keys are the target's, read from its catalog once per table and batch (TargetReferringKeys), when
// such a delete is kept; a row's values are compared with the delete's key as the kept rows compare keys.
// Where that cannot tell (the target cannot list its foreign keys, a key refers to columns besides the table's
// key, or the pair carries only some of its columns), the delete is tried with the mark TLogRow::KeyBroughtBack
// when a later kept row brings its key back, in a pass and in an untying alike: rows that landed ahead of it may
// point at the key for that later row, and where the target's foreign key would take them with it, the row stays
// for the later row (core/apply.h).
//
// What a pass cannot apply gets the final word (Settle): a delete whose key a later waiting row brings back (the
// parent deleted and inserted again while a child points at it once more, or moved off its key while a new row
// takes the key and a child of that new row lands on the old one) is passed over, since that later row leaves the
// target's row as the source has it; so is the delete a key change became where a later key change of the batch
// moves the row off that key (it came back there, and moves on), which takes it off the key in its turn. That
// comes first, alone: the rows behind such a delete may land then, or be untied with rows that wait for their
// values (a user made again under a moved user's key, whose login another user of the batch takes; a user whose
// copy under its new key meets its own login while its notes wait for it; a user moved onto the key of a moved
// user whose old row stays there for it, a note on that row, and whose own old row holds the login it brings), so the passes and the untying go on
// before anything else gets its final word.
// Anything else goes through ProcessRow once more, where the table's foreign-key behaviour decides as for any
// refused row (error, parked, or ignored). Every row of a pass that applied nothing gets it at once, except those
// that wait behind an earlier kept row of their key: these are tried next, in their turn.
//
// A kept row that the target refused is not tried again until some row has landed since (a row applied, or a copy
// under a new key): nothing else changes what the target's foreign keys see within the batch. So a row refused
// for good costs a few statements, not one per pass or per commit point, and a batch of many rows refused for
// good (children whose parents the target never gets) stays linear.
//
// A waiting row is neither acknowledged nor counted until it is applied, parked or passed over, so its log row
// is deleted only with a batch in which it arrived. Every row must be settled before the commit of its batch: a
// source deletes the log rows of a batch by their range of sequence numbers. One object serves one batch of one
// pair (a cycle, or the change files of one batch); rows left in it when it goes are dropped unacknowledged (their batch was
// rolled back). Not thread-safe: the replication worker only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/referring_keys.h"

namespace repl {

// The identity of the key a row names, its new key or its old one: the relation and each key value's bytes (keys
// split from a log are string values) or text, so that two rows name the same key exactly when their identities
// are equal. Within one batch of one pair only: the relation is told apart by its address.
std::string KeyIdentity(const TLogRow& row, bool use_new);
// The identities of the keys a row names: an insert its new key, a delete its old key, an update its old key
// (first) and, when the key changes, its new key too.
std::vector<std::string> KeysNamed(const TLogRow& row);

class TRowsSetAside {
 public:
  explicit TRowsSetAside(REPLINFO& pair) : pair_(pair) {}
  TRowsSetAside(const TRowsSetAside&) = delete;
  TRowsSetAside& operator=(const TRowsSetAside&) = delete;

  // Applies the row through ProcessRow, or keeps it: when a key it names is named by a kept row, or when the
  // target refuses it with a foreign-key violation.
  void Pass(TLogRowPtr row);
  // Tries the kept rows again in log order, pass after pass while one applies a row. True when none is left.
  bool Retry();
  // Retry at a commit point, when at least as many rows have landed since the last such try as are kept (else it
  // answers false at once): retrying every kept row at every commit point, while unrelated rows land between
  // them, would make a batch of rows refused for good quadratic. Putting the commit off only lets the batch grow;
  // Settle tries them all in the end. True when none is left.
  bool RetryAtCommitPoint();
  // Retry, and the final word on what is still refused (see above); nothing is left afterwards.
  void Settle();

  size_t Count() const { return rows_.size(); }
  // The time conflicts held for a later delete of their key (see above).
  size_t Held() const { return held_.size(); }

 private:
  // A kept row's last try: refused while `landed_` had this value. Until another row lands the target refuses it
  // again for the same reason, so it is not tried again.
  static constexpr uint64_t kNotTried = ~uint64_t{0};

  struct TKept {
    TLogRowPtr row;
    std::vector<std::string> keys;  // the keys it names (KeysNamed)
    bool after_batch = false;       // tried only once the batch's rows are all in (Settle)
    uint64_t refused_at = kNotTried;
    uint64_t copy_refused_at = kNotTried;  // the same for its copy under the new key (CopyAhead)
    uint64_t untie_tried_at = kNotTried;  // as refused_at, for the last untying it was part of
  };

  // True when the kept row at `at` is a delete and a later kept row brings its key back.
  bool BroughtBack(std::list<TKept>::iterator at) const;
  // The mark a kept delete is tried with (TLogRow::KeyBroughtBack): a later kept row brings its key back, and the
  // rows that point at its key could not be kept behind it (see above).
  bool MarkBroughtBack(std::list<TKept>::iterator at);

  // The target's foreign keys that delete or change their rows with a row of a table (see above), read when a
  // delete of the source's own is kept, once per table.
  struct TParentKeys {
    std::vector<TReferringKey> keys;
    // A later row's values tell whether it points at a key of the table: every such key refers to the table's
    // key, and the pair carries all of its columns or none.
    bool comparable = true;
  };
  TParentKeys& ParentKeys(TLogRow& deleted);
  // Adds to `keys` the identity of each key that a kept delete of the source's own removes and that the row's new
  // values point at through such a foreign key: the row waits behind that delete.
  void NoteDeletedParents(TLogRow& row, std::vector<std::string>& keys);
  // One pass over the kept rows; true when it applied one.
  bool RetryOnce();
  // A kept row that was a key-changing update with its data (`data_update`) and is now the delete of its old key
  // (its copy landed under the new key): it names its old key alone and waits for the end of the batch.
  void NoteCopy(TKept& kept, bool data_update);
  // A kept key-changing update with its data that waits behind an earlier kept delete of its old key (`deleted`
  // holds the old keys of the earlier kept deletes) while no earlier kept row names its new key (`blocked`):
  // its row is inserted under the new key, and the change is done (see above). True when the row is gone (done,
  // or the pair stopped).
  // Adds a kept row's keys to `blocked`, and its old key to `deleted` where it is a delete.
  static void NoteKeys(const TKept& kept, std::set<std::string>& blocked, std::set<std::string>& deleted);
  bool CopyAhead(TKept& kept, const std::set<std::string>& blocked, const std::set<std::string>& deleted);
  // The first later kept row that names a kept key move's keys, where it moves the row on from the move's new key
  // (and names the move's old key not at all); rows_.end() where there is none.
  std::list<TKept>::iterator MovedOnFrom(std::list<TKept>::iterator move);
  // Turns every kept key move into the delete of its old key, or, where a later kept row moves the row on from its
  // new key (MovedOnFrom), into that row's move from the old key; true when there was one.
  bool RemoveOldKeysOfMoves();
  // Unties the kept rows that no earlier kept row holds back and that the target refused (core/untie.h); true
  // when that landed one.
  bool UntieFrontRows();
  // True when the kept row at `at` is the delete a key change became and the next kept row of its key is a later
  // key change from that key: the row came back to it and moves on.
  bool MovedOnLater(std::list<TKept>::iterator at) const;
  // Passes over every kept delete that no earlier kept row holds back and whose key a later kept row brings back,
  // or that a later key change moves the row off (MovedOnLater; see above); true when there was one.
  bool PassOverDeletesBroughtBack();
  // The final word on every kept row that no earlier kept row holds back (the rows a pass tried and the target
  // refused, with nothing landed since): through ProcessRow.
  void SettleFrontRows();
  // Applies the row, or answers it back refused; a row applied counts as landed. A time conflict is held.
  TLogRowPtr Apply(TLogRowPtr row);
  // A delete of `key` settles the time conflicts held for it: acknowledged, not parked.
  void SettleHeld(const std::string& key, TLogRow& by);
  // Parks every time conflict still held.
  void ParkHeld();

  struct THeld {
    TLogRowPtr row;
    std::string key;  // its new key (KeyIdentity)
  };

  REPLINFO& pair_;
  std::map<const TRelation*, TParentKeys> parent_keys_;
  std::list<TKept> rows_;    // in log order
  std::vector<THeld> held_;  // in log order
  uint64_t landed_ = 0;      // rows applied in the target since the object began (also a copy under a new key)
  uint64_t landed_at_commit_point_try_ = 0;
  bool settling_ = false;  // Settle has begun: the rows kept for the end of the batch are tried too
};

}  // namespace repl
