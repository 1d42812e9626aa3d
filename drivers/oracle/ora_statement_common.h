// What the Oracle statement files share inside the driver: the status check, the typed views of a bind
// descriptor's value and descriptor, and the quoted target of a relation. Included only by the statement files.
#pragma once

#include <string>

#include "core/model.h"
#include "core/oci_binding.h"
#include "drivers/oracle/ora_statement.h"

namespace repl::oracle_statement {

inline void Check(sword code, OCIError* error, const char* tag) { CheckOraStatus(code, error, tag); }

inline bool IsTimestampType(ub2 t) { return t == SQLT_TIMESTAMP || t == SQLT_TIMESTAMP_TZ || t == SQLT_TIMESTAMP_LTZ; }
inline bool IsIntervalType(ub2 t) { return t == SQLT_INTERVAL_YM || t == SQLT_INTERVAL_DS; }
inline bool IsLobType(ub2 t) { return t == SQLT_CLOB || t == SQLT_BLOB; }

inline char* At(OraSqlVar& v) { return static_cast<char*>(v.Value); }
inline OCINumber* NumberAt(OraSqlVar& v) { return static_cast<OCINumber*>(v.Value); }
inline OCIDateTime* DateTimeOf(OraSqlVar& v) { return static_cast<OCIDateTime*>(v.Descriptor); }
inline OCIInterval* IntervalOf(OraSqlVar& v) { return static_cast<OCIInterval*>(v.Descriptor); }
inline OCILobLocator* LobOf(OraSqlVar& v) { return static_cast<OCILobLocator*>(v.Descriptor); }

// The target table or procedure as it stands in SQL text: the quoted schema, ".", the quoted name; without a
// schema the quoted name alone, which Oracle resolves in the session user's schema.
inline std::string Target(const TRelation& r) {
  return (r.TargetSchema.empty() ? "" : QuotedIdentifier(r.TargetSchema) + ".") + QuotedIdentifier(r.TargetName);
}

}  // namespace repl::oracle_statement
