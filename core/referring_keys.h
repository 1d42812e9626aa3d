// The foreign keys of a target that refer to a replicated table, as the target's own catalog lists them, and the
// statement that counts the rows one of them holds under a key.
//
// A key change that the target refuses while rows point at the old key is applied as a copy under the new key
// and then the delete of the old key (core/apply.h, core/set_aside.h). That delete is no delete of the source:
// where a foreign key deletes or changes its rows with its parent (ON DELETE CASCADE, SET NULL, SET DEFAULT), the
// target would lose or change rows that replication does not carry (a table that is not replicated, a row only
// the target holds). So before such a delete the target is asked which of these keys still have rows under the
// old key; the catalog is read once per table and connection and kept with the table's statements.
//
// Pure data and a pure text function: no state, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/apply_sql.h"
#include "core/model.h"

namespace repl {

// What a delete of the referred row does to the referring rows. RESTRICT and NO ACTION are one here: the target
// itself refuses the delete then.
enum class TDeleteRule : uint8_t { kRefuse, kCascade, kSetNull, kSetDefault };

struct TReferringKey {
  std::string constraint;             // as the catalog names it; "" where the target keeps no name
  std::string table;                  // the referring table, as the catalog names it (for messages)
  std::string table_sql;              // the same as it stands in the target's SQL text: quoted, qualified
  std::vector<std::string> columns;   // the referring columns, catalog names
  std::vector<std::string> referred;  // the columns of the relation's target table they refer to, in that order
  TDeleteRule on_delete = TDeleteRule::kRefuse;
};

// True when a delete of the referred row changes the referring rows (they go, or their columns change) instead of
// being refused by the target.
inline bool ChangesReferringRows(const TReferringKey& key) { return key.on_delete != TDeleteRule::kRefuse; }

// The rule's words as SQL writes them ("CASCADE", "SET NULL", "SET DEFAULT", "NO ACTION").
const char* DeleteRuleText(TDeleteRule rule);
// The rule of the catalog's text: "CASCADE", "SET NULL", "SET DEFAULT" (blanks around it ignored, any case);
// anything else (RESTRICT, NO ACTION) refuses.
TDeleteRule DeleteRuleOf(const std::string& text);

// "SELECT COUNT(*) FROM child R WHERE EXISTS (SELECT 1 FROM target T WHERE T.k=p0 ... AND R.c=T.r ...)": the rows
// of the referring table that refer to the target's row under the key bound at 0..k-1 (the row's old key).
// The referred columns need not be the key: the join finds them in the target's row.
std::string ReferringRowsText(const TSqlDialect& dialect, const TRelation& relation, const TReferringKey& key);

// How a message names the key: "FK_NOTES on table NOTES" ("a foreign key on table NOTES" without a name).
std::string DescribeReferringKey(const TReferringKey& key);

}  // namespace repl
