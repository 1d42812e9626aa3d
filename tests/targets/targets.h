// The kinds of target the behaviour suite runs over, one adapter each (tests/support/target_adapter.h).
#pragma once

#include <memory>

#include "tests/support/target_adapter.h"

namespace testsupport {

std::unique_ptr<ReplicationTarget> MakeFirebirdTarget();
std::unique_ptr<ReplicationTarget> MakeFileTarget();
std::unique_ptr<ReplicationTarget> MakeInterBaseTarget();
std::unique_ptr<ReplicationTarget> MakeOracleTarget();
// The ODBC targets (SQLite, PostgreSQL, MariaDB).
std::unique_ptr<ReplicationTarget> MakeSqliteTarget();
std::unique_ptr<ReplicationTarget> MakePostgresTarget();
std::unique_ptr<ReplicationTarget> MakeMariaTarget();

}  // namespace testsupport
