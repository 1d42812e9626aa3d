// Oracle row triggers in the stand-in: the PL/SQL forms the editor writes for change capture, translated into
// SQLite triggers (one per triggering event, named "<trigger>/<EVENT>"), their compile errors, and the SQL
// functions the translated triggers call. Any other PL/SQL is refused with an ORA error.
#pragma once

#include <string>

#include "platform/oci/tier2.h"

namespace platform::oci {

// CREATE [OR REPLACE] TRIGGER in Oracle's form. OCI_SUCCESS; OCI_SUCCESS_WITH_INFO with ORA-24344 when the
// trigger was stored with compilation errors (USER_ERRORS tells them; firing it fails with ORA-04098);
// OCI_ERROR for a form the stand-in does not run, or a table it cannot put a trigger on.
sword CreateOracleTrigger(Conn* c, const std::string& text, ErrorSink* err);
// DROP TRIGGER [schema.]name: every part of an Oracle trigger, or a trigger in SQLite's own form. ORA-04080 when
// there is none.
sword DropTrigger(Conn* c, const std::string& name, ErrorSink* err);
// True when a CREATE TRIGGER text is in Oracle's form (FOR EACH ROW, a DECLARE section or :NEW/:OLD); any other
// trigger text is SQLite's own and goes to SQLite as it is.
bool IsOracleTrigger(const std::string& text);
// The functions and views the translated triggers and the dictionary need, for one session.
void SetUpTriggers(Conn* c);
// After the dictionary tables were filled from SQLite's catalog: the parts of a trigger become one row with its
// events joined by " OR ", each trigger depends on the tables its body writes, and a trigger with compilation
// errors is INVALID.
void MergeTriggerParts(Conn* c);

}  // namespace platform::oci
