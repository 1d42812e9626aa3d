// The account the programs run as in a deployment: never root. A test that runs as root runs them as nobody
// (through setpriv) and gives that account the folders and files it needs; a test that runs as another account
// runs them as itself, which is no root either.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// True when the test runs as root and the programs can be run as nobody instead.
bool CanRunAsNobody();

// The command run as nobody when CanRunAsNobody(), else unchanged.
std::vector<std::string> AsDeployAccount(std::vector<std::string> argv);

// Gives a folder or file to the deploy account (nothing when that is the test's own); false when it cannot.
bool GiveToDeployAccount(const std::string& path);

}  // namespace testsupport
