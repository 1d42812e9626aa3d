/*
 * Supplies the plain Firebird target through the factory; its behaviour is in the header.
 */
#include "tests/targets/firebird_target.h"

#include <memory>

#include "tests/targets/targets.h"

namespace testsupport {

std::unique_ptr<ReplicationTarget> MakeFirebirdTarget() { return std::make_unique<FirebirdTarget>(); }

}  // namespace testsupport
