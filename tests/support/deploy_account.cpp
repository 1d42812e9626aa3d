/*
 * Wraps commands in setpriv and changes file ownership, both only when CanRunAsNobody() holds;
 * otherwise commands and files stay as they are.
 */
#include "tests/support/deploy_account.h"

#include <pwd.h>
#include <unistd.h>

namespace testsupport {

bool CanRunAsNobody() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

std::vector<std::string> AsDeployAccount(std::vector<std::string> argv) {
  if (!CanRunAsNobody()) return argv;
  // Changing the user and group ids alone would keep root's supplementary groups, hence
  // --clear-groups.
  std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

bool GiveToDeployAccount(const std::string& path) {
  if (!CanRunAsNobody()) return true;
  const struct passwd* pw = getpwnam("nobody");
  return pw && chown(path.c_str(), pw->pw_uid, pw->pw_gid) == 0;
}

}  // namespace testsupport
