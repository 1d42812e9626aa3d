// One replication run: every enabled pair in configuration order, its databases connected (use-counted and kept
// across consecutive pairs), the source producing change rows, each row applied to the target and acknowledged at
// the source by ProcessRow, statistics per table, pair and run, and every database disconnected at the end.
//
// Threads: the run and everything it calls run on the control loop's thread. ExitFlag and RunErrorFlag may be
// set by other threads; they are tested between pairs and, by the sources, between rows.
//
// Statistics:
//   - a pair's Batch counts the rows applied since the last commit point; at a commit row it is added to the
//     pair's Committed and to the run totals, and reset; at a rollback it is dropped;
//   - each relation's Batch counts the same way per table; at a commit row it moves into the relation's
//     Statistics, which UpdateRelationStats writes back and which are reset only after a write that succeeded
//     (a failed write keeps them for the next write, in this run or a later one); at a rollback the Batch is
//     dropped; so the table's inserts, updates and deletes reach the configuration exactly once for what the
//     target kept;
//   - the write back is a synced commit in the configuration database, as dear as the commits of the data, so a
//     long pair does not write at every commit point: it writes at its first commit point, then at the first
//     commit point after StatisticsInterval has passed since the last write, and always at the final commit,
//     at a rollback and at the end of the pair when counts wait. A crash loses the counts of the commit points
//     since the last write (they are never counted twice, and no replicated row depends on them);
//   - an error is counted once, by ReportRowError (pair, run and the row's relation Statistics, kept through a
//     rollback), never again by the batch; a row the target applied whose acknowledgement failed counts as
//     applied as well;
//   - a rollback is: a rollback row, a commit that failed at the target or the source, or a commit row that
//     ended in an error; sequences get back the last value they had before the batch, so that the next run
//     sends it again.
//
// Failures: a ReplConflict (or a foreign-key violation under behaviour 1) parks the row and the pair goes on; any
// other ReplException stops the pair (the open batch is rolled back at the next commit row); an error while
// acknowledging a conflict row stops the pair too, so that the row stays in the source log. A commit point
// that was rolled back (or whose acknowledgement failed) ends the pair as well: its rows come again in the next
// run, and no later commit of the pair can delete their log rows. Every error is
// logged, mailed and reported to the configuration (ErrorNotify), and makes ExitCode 1. Memory exhaustion ends
// the run with ExitCode 8446 and ExitFlag set.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/exceptions.h"
#include "core/model.h"
#include "core/services.h"  // the window, mail and dial-up entries the run calls

namespace repl {

// The run totals, reset at the start of each run.
TStatistics& RunTotals();

// The least time between two writes of a pair's table statistics at its commit points (see above); 0 writes at
// every commit point.
extern std::chrono::milliseconds StatisticsInterval;

// 0 when the run ended without RunErrorFlag, else 1.
int Replicate();
// One pair whose databases are connected.
void ReplicatePair(REPLINFO& pair);
// Applies, acknowledges and counts one row, which it owns and frees. FKViolation, ReplConflict and ReplException
// from the target, and ReplException from the acknowledgement, are handled here; a ReplException from a commit
// row's DeleteLogRows, errors of the error handling and any other exception leave it.
void ProcessRow(REPLINFO& pair, TLogRowPtr row);
// ProcessRow for a row the target may refuse for now (core/set_aside.h): when the target refuses the insert, update
// or delete with a foreign-key violation (an ODBC target reports every constraint's refusal alike), the row comes
// back as it came, with nothing applied, acknowledged or counted; otherwise it is processed and nullptr comes back.
TLogRowPtr ProcessRowUnlessRefused(REPLINFO& pair, TLogRowPtr row);
// ProcessRowUnlessRefused that also hands back a change the time method keeps off a target row (conflict 1 or 4):
// the row comes back as it came, its conflict's code and text in ErrorCode and ErrorText, `held` set, nothing
// acknowledged or counted, so that its batch may still settle it (core/set_aside.h).
TLogRowPtr ProcessRowUnlessRefusedOrTimeHeld(REPLINFO& pair, TLogRowPtr row, bool& held);
// Parks a change row handed back by the time method (its conflict in ErrorCode and ErrorText): handled,
// acknowledged and counted as ProcessRow does a conflict. The row is freed.
void ParkHeldConflict(REPLINFO& pair, TLogRowPtr row);
// Acknowledges a change row that is not applied because a later row of its batch accounts for it: its log row goes
// with the batch, and it counts as nothing the target received. An error of the acknowledgement is reported as in
// ProcessRow. The row is freed.
void AcknowledgeUnapplied(REPLINFO& pair, TLogRowPtr row);
// Acknowledges and counts a change row that the target received outside ProcessRow (the untying of rows set
// aside, core/untie.h), as ProcessRow does after the target applied it. The row is freed.
void AcknowledgeApplied(REPLINFO& pair, TLogRowPtr row);
// Logs, mails and reports one error of a pair; row may be null.
void ReportRowError(REPLINFO& pair, TLogRow* row, const ReplException& error);

void LogPair(const REPLINFO& pair);
void DisplayTotalStats();
void DisplayDBStats(const TStatistics& statistics);

}  // namespace repl
