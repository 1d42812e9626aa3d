// The main window drawn in a terminal with ncurses: title, menu bar (File, Options, Help; F10 or the Alt
// letters), the four toolbar buttons as keys (F5 Replicate, F6 Replication Timer, F7 Clear Parameters, F8 Reload
// Configuration Parameters) with their enabled and checked states, the six labelled fields with their Alt
// accelerators, the log list, the status bar with its three parts, the About dialog and the modal message boxes
// (installed as the message-box hook while the window runs).
//
// Keys: Tab/Shift+Tab or Up/Down move between fields; typing edits the focused field (Backspace deletes); in the
// kind field Left/Right choose the kind, in the configuration field F4 steps through the configuration list;
// PgUp/PgDn/Home/End move the log list's caret. Alt+X, File/Exit close the window.
//
// Threads: everything here runs on the window thread. A message box asked for on another thread is handed to the
// window thread and its caller waits for the answer (the default button once the window is gone).
// Failures: when the terminal cannot be set up, the model runs headless instead.
#pragma once

namespace repl {

class WindowModel;

// True when standard input and output are a terminal that ncurses can drive (TERM set, not "dumb").
bool TerminalAvailable();
// Runs the window until the model is destroyed.
void RunTerminalWindow(WindowModel& model);
// For a fault handler (async-signal-safe): while the terminal window is open, shows the cursor, leaves the
// full-screen mode and restores the terminal modes from before the window opened. Once only.
void RestoreTerminalAfterFault();

}  // namespace repl
