/*
 * Reports a row that never reached the target to the log and by mail, then counts it; the row's
 * result and the source's log are left untouched.
 */
#include "core/parked.h"

#include <cstdio>

#include "core/database.h"
#include "core/log.h"
#include "core/services.h"

namespace repl {

void ReportParkedLogRow(REPLINFO& pair, TLogRow& row, const std::string& message) {
  char subject[512];
  snprintf(subject, sizeof subject,
           "Conflict happen during execution of schema %.100s (%.100s -> %.100s) and waits for manual resolution.",
           pair.Name.c_str(), pair.Source ? pair.Source->Name.c_str() : "",
           pair.Target ? pair.Target->Name.c_str() : "");
  LogTimedText(1, subject);
  LogText(1, row.Describe().c_str());
  LogText(1, message.c_str());
  if (Services().MailError) Services().MailError(subject, row.Describe().c_str(), message.c_str());
  // This count belongs to the open batch and goes with a rollback, while the relation's goes
  // straight to Statistics, which a rollback keeps.
  pair.Batch.Conflicts++;
  if (row.Relation) row.Relation->Statistics.Conflicts++;
}

}  // namespace repl
