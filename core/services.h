// The services table: what the run, the configuration loader, the model's run total and the drivers' error mail
// reach outside the core (the window, the error mail and the dial-up layer), as one table of entries that the
// window and tests replace. Declared apart from the run, so that whoever only needs a service does not see the
// replication run.
//
// Threads: set before a run starts; read only on the control loop's thread.
#pragma once

namespace repl {

class RAS;  // a dial-up entry (core/dialup.h)

// Window states posted by the run and the configuration loader.
enum WindowStateCode : int { WINDOW_BUSY = 8, WINDOW_IDLE = 9, WINDOW_LOADED = 11, WINDOW_UNLOADED = 12 };

// What the run needs from the window, the error mail and the dial-up layer. Every entry may be null (nothing
// happens then). The mail and dial-up entries start as MailError (core/mail.h) and the RAS functions
// (core/dialup.h); the window entries start empty and are installed by the window, the run total as ShowRunTotal
// (server/window_model.h, which reaches the current window, if any). Tests replace entries with recorders. Set
// before a run starts; read only on the control loop's thread.
struct RunServices {
  void (*PostState)(int code, const char* text) = nullptr;  // busy ("Replicating..."), idle, loaded, unloaded
  void (*StatusText)(const char* text) = nullptr;           // the status bar's pair text; "" clears it
  void (*RunTotal)(long long total) = nullptr;              // the status bar's run total
  void (*Beep)() = nullptr;                                 // the information beep
  // The error mail: subject, second text or null, message.
  void (*MailError)(const char* subject, const char* second, const char* message) = nullptr;
  // Dial-up entries: find or add by name; hang every entry up (end of run); free the list (ConfigFinal).
  RAS* (*RasAdd)(const char* name) = nullptr;
  void (*RasDisconnectAll)() = nullptr;
  void (*RasFreeAll)() = nullptr;
};
RunServices& Services();

}  // namespace repl
