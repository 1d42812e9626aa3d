// The server as a system service: the systemd unit yorvsync.service stands for the service Yorvsync.
//
// InstallService writes the unit (Description=Replication Server, ordered after the network and a local Firebird
// server, Type=notify, ExecStart= the program's full path, the account, the redirected locations as Environment=,
// Restart=on-failure, no core dumps, the sandboxing that leaves the configured files and the engine's lock folder
// reachable, each dependency as Requires= and After=, with auto also WantedBy=multi-user.target and its enable
// link) into the unit folder, /etc/systemd/system unless YORVMIRROR_UNIT_DIR names another, and the log rotation
// for its account and folder; UninstallService removes them. The packaged unit and log rotation are made by the
// same functions (packaging/packaged_files.cpp), so that a package ships what /install writes. A dependency given as another unit's Description is replaced by that unit's name; a plain
// service name gets the suffix ".service".
//
// The program was started by the service manager when NOTIFY_SOCKET is set. StartServiceDispatcher then runs
// ServiceMain on a thread of its own (the service's thread) while a signal thread takes SIGTERM and SIGINT (stop
// and shutdown) and SIGHUP (interrogate) and calls ServiceControlHandler. Status reports go to the notify socket:
// start pending "STATUS=Starting", running "READY=1" once the configuration is open, a failed load as "STATUS=" with
// the reason and the time of the next try, after each run how it went and when the next is due, stopped
// "STOPPING=1" and "EXIT_STATUS=<code>".
//
// Threads: install and uninstall run on the first thread during start-up; ServiceMain and the control loop on
// the service's thread; the control handler on the signal thread, where it only sets ExitFlag, an event and
// reports. Failures of install and uninstall are shown in message boxes and give 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace repl {

constexpr const char* kServiceName = "Yorvsync";
constexpr const char* kServiceDisplayName = "Replication Server";
constexpr const char* kUnitFileName = "yorvsync.service";

// Service states and controls, numbered as the service control manager numbers them.
enum ServiceState : uint32_t { SERVICE_STOPPED = 1, SERVICE_START_PENDING = 2, SERVICE_RUNNING = 4 };
enum ServiceControl : uint32_t {
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_CONTROL_SHUTDOWN = 5
};

// 0 done, 1 failed (shown with ShowSystemError).
int InstallService();
int UninstallService();

// The unit folder in use, and the unit's text for the current start-up settings (dependencies resolved), with
// the log readers' group as a supplementary group unless it is empty.
std::string UnitFolder();
std::string UnitFileText(const std::string& program_path, const std::string& log_readers);
// The log rotation of the service's logs in its program-data folder, rotated as the account (logrotate's "su"),
// and the folder /install writes it into as kLogrotateFileName: /etc/logrotate.d unless YORVMIRROR_LOGROTATE_DIR
// names another. A folder that does not exist (no logrotate on the machine) is left alone.
constexpr const char* kLogrotateFileName = "yorvmirror";
std::string LogrotateFolder();
std::string LogrotateFileText(const std::string& account, const std::string& data_folder);
// The locations redirected in this process's environment that the service must share ("NAME=value", sorted): the
// YORVMIRROR_ variables but those of the installer itself, PROGRAMDATA, FIREBIRD, FIREBIRD_LOCK, ODBCINI and
// ODBCSYSINI. The unit carries them as Environment=.
std::vector<std::string> RedirectedLocations();

// True when the program was not started by the service manager (the caller runs the window then); false when
// the service ran and stopped, or the dispatcher failed (ServiceExitCode tells which).
bool StartServiceDispatcher();
// The service's exit code after StartServiceDispatcher returned false: the control loop's result, or 3 when the
// dispatcher could not run the service.
uint32_t ServiceExitCode();

// The words are overwritten once parsed (they may hold a password): they are taken, not borrowed.
void ServiceMain(std::vector<std::string> arguments);
void ServiceControlHandler(uint32_t control);
void ReportServiceStatus(uint32_t state, uint32_t exit_code, uint32_t check_point);
// Told by the control loop after every load of the configuration, in service mode. Result 0: the configuration
// is open; the first time this reports running (READY=1), and a trouble the status showed gives way. Any other
// result: the status says why (the first error line logged since the last report) and, when retry_at is not 0,
// when the load is tried again (seconds since 1970; now is the loop's clock).
void ReportConfigurationLoad(int result, int64_t retry_at, int64_t now);
// Told by the control loop right after each run, in service mode: a failed run repeats its error lines on
// standard error (the journal) and keeps its first error (the pair, the tag, the message's first line) for the
// status.
void ReportRunEnd(bool failed);
// Told by the control loop once it knows when the next run is due (0: none scheduled soon): the status says when
// the last run ended, whether it failed and with which error, and when the next is due. A trouble with the
// configuration or the log comes before it.
void ReportRunOutcome(bool failed, int64_t ended, int64_t next_run);
// Told by the control loop right before each load, in service mode.
void ReportConfigurationLoading();

// A run as root while the service is installed to run as an account of its own: 0 when the run may go on (not
// root, or no such service); otherwise says, titled "Error", why not and the command to run it as the account,
// and gives the exit status 3.
int RefuseRootRunBesideTheService();

// "%s\n%s" with the text and strerror(errno), titled "Error".
void ShowSystemError(const char* text);

}  // namespace repl
