// CREATE OBJECTS checks the target column names of its tables against an ODBC target's catalog (target_names.cpp).
#pragma once

#include <cstdint>

#include "editor/configuration.h"
#include "editor/records.h"

namespace editor {

// For every ODBC target of the scope (the schema's targets, or `target` alone, and of it every table or `table`
// alone): notes on standard output for each field whose target name matches no column of the target table
// exactly, one column in another letter case (which the server writes, as the catalog spells it), several such
// columns, or none; a table the target lacks, or a target that cannot be reached, is named too. Changes nothing.
void CheckTargetColumnNames(TConfiguration& store, int32_t schema, const TargetInfo* target,
                            const RelationInfo* table);

}  // namespace editor
