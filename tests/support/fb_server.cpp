#include "tests/support/fb_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstalledRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
constexpr const char* kServerProgram = "/usr/sbin/firebird";
constexpr const char* kIsql = "/usr/bin/isql-fb";
constexpr const char* kSecuritySql = "/usr/share/firebird/3.0/security.sql";

// A port nobody listens on now: bound to 0, read back, released. Another program may take it before the server
// does; the server then fails to start and says so.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("FirebirdServer: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("FirebirdServer: no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool PortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string FreshPassword() {
  std::random_device random;
  const char* digits = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string password;
  for (int i = 0; i < 12; ++i) password += digits[random() % 32];
  return password;
}

// SQL text literal: apostrophes doubled.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

bool FirebirdServerAvailable() {
  return access(kServerProgram, X_OK) == 0 && access(kIsql, X_OK) == 0 && access(kSecuritySql, R_OK) == 0;
}

FirebirdServer::FirebirdServer() {
  if (!FirebirdServerAvailable()) throw std::runtime_error("FirebirdServer: firebird3.0-server is not installed");
  root_ = dir_.File("root");
  lock_ = dir_.File("lock");
  security_ = dir_.File("security3.fdb");
  log_ = dir_.File("firebird.log");
  fs::create_directories(root_);
  fs::create_directories(lock_);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kInstalledRoot)) {
    std::string name = entry.path().filename().string();
    if (name == "firebird.conf" || name == "databases.conf") continue;
    fs::create_symlink(entry.path(), fs::path(root_) / name, ec);
    if (ec) throw std::runtime_error("FirebirdServer: cannot link " + entry.path().string() + ": " + ec.message());
  }
  port_ = FreeLoopbackPort();
  WriteFile(root_ + "/firebird.conf",
            "# A private server of a test: its own port, security database and lock folder.\n"
            "ServerMode = Super\n"
            "RemoteServicePort = " + std::to_string(port_) + "\n"
            "RemoteBindAddress = 127.0.0.1\n"
            "SecurityDatabase = " + security_ + "\n");
  WriteFile(root_ + "/databases.conf", "security.db = " + security_ + "\n");

  // The security database is made with the embedded engine under our root before the server starts: the
  // installed schema, then SYSDBA with a password of this server's own.
  sysdba_password_ = FreshPassword();
  std::string script = dir_.File("security.sql");
  WriteFile(script, "SET BAIL ON;\nCREATE DATABASE " + Quoted(security_) + ";\nINPUT " + Quoted(kSecuritySql) +
                        ";\nCOMMIT;\nCREATE USER SYSDBA PASSWORD " + Quoted(sysdba_password_) +
                        " USING PLUGIN Srp;\nCOMMIT;\n");
  ProcessOptions options;
  options.env = {{"FIREBIRD", root_}, {"FIREBIRD_LOCK", lock_}, {"ISC_USER", "SYSDBA"}, {"ISC_PASSWORD", std::nullopt}};
  ProcessResult made = RunProcess({kIsql, "-q", "-i", script}, options);
  if (made.exit_status != 0 || !made.err.empty()) {
    throw std::runtime_error("FirebirdServer: security database not made: " + made.out + made.err);
  }
  Start();
}

FirebirdServer::~FirebirdServer() { Stop(); }

void FirebirdServer::Start() {
  if (pid_ > 0) return;
  pid_ = StartServerProcess({"/usr/bin/env", "FIREBIRD=" + root_, "FIREBIRD_LOCK=" + lock_, kServerProgram},
                            dir_.Path(), log_);
  WaitForServer(pid_, [this] { return PortAccepts(port_); }, "Firebird server", log_, SIGTERM);
}

// A server whose shutdown hangs (seen after a restart over a crashed server's lock files) is killed after a while:
// a test's stop must not wait a minute.
void FirebirdServer::Stop() { StopServerProcess(pid_, SIGTERM, std::chrono::seconds(15)); }

void FirebirdServer::Kill() {
  StopServerProcess(pid_, SIGKILL);
  // The dead server's lock files stay behind, as after a real crash. A server started over them serves clients,
  // but its own shutdown then hangs; the files are cleared so that the restarted server stops as any other.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(lock_, ec)) fs::remove_all(entry.path(), ec);
}

std::string FirebirdServer::Remote(const std::string& path) const {
  return "127.0.0.1/" + std::to_string(port_) + ":" + path;
}

void FirebirdServer::AddUser(const std::string& user, const std::string& password) {
  Isql(Remote(security_), "CREATE USER " + user + " PASSWORD " + Quoted(password) + " USING PLUGIN Srp;\nCOMMIT;\n");
}

std::string FirebirdServer::CreateDatabase(const std::string& path) {
  std::string script = "SET BAIL ON;\nCREATE DATABASE " + Quoted(Remote(path)) + " USER 'SYSDBA' PASSWORD " +
                       Quoted(sysdba_password_) + " DEFAULT CHARACTER SET UTF8;\nCOMMIT;\n";
  ProcessOptions options;
  options.input = script;
  options.env = {{"ISC_USER", std::nullopt}, {"ISC_PASSWORD", std::nullopt}};
  ProcessResult made = RunProcess({kIsql, "-q"}, options);
  if (made.exit_status != 0 || !made.err.empty()) {
    throw std::runtime_error("FirebirdServer: database " + path + " not created: " + made.out + made.err);
  }
  return Remote(path);
}

std::string FirebirdServer::Isql(const std::string& database, const std::string& sql, const std::string& user,
                                 const std::string& password) const {
  ProcessOptions options;
  options.input = "SET BAIL ON;\n" + sql + "\n";
  options.env = {{"ISC_USER", std::nullopt}, {"ISC_PASSWORD", std::nullopt}};
  std::string who = user.empty() ? "SYSDBA" : user;
  std::string secret = user.empty() ? sysdba_password_ : password;
  ProcessResult run = RunProcess({kIsql, "-q", "-user", who, "-password", secret, database}, options);
  if (run.exit_status != 0 || !run.err.empty()) {
    throw std::runtime_error("isql on " + database + " as " + who + " failed: " + run.out + run.err);
  }
  return run.out;
}

}  // namespace testsupport
