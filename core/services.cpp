#include "core/services.h"

#include "core/dialup.h"
#include "core/mail.h"

namespace repl {

RunServices& Services() {
  // The error mail and the dial-up layer are called directly; the window installs its own entries.
  static RunServices services = [] {
    RunServices s;
    s.MailError = &MailError;
    s.RasAdd = &RASAddByName;
    s.RasDisconnectAll = &RASDisConnectAll;
    s.RasFreeAll = &RASFreeAll;
    return s;
  }();
  return services;
}

}  // namespace repl
