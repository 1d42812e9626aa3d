// A log row that a source parks itself, before any target sees it (a key text the server cannot read as the row's
// key): after the source has moved it to its manual log, the run reports it as it reports a conflict of a target.
// Called on the replication thread.
#pragma once

#include <string>

#include "core/model.h"

namespace repl {

// Logs and mails "Conflict happen during execution of schema ..." with the row and `message`, and counts a
// conflict of the pair's batch and of the row's relation.
void ReportParkedLogRow(REPLINFO& pair, TLogRow& row, const std::string& message);

}  // namespace repl
