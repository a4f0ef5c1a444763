// The connector as the benchmark sees it from outside.
#include "connector_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "core/eintr.h"
#include "socket_io.h"

namespace bench {
namespace {

// The loopback port on which the connector serves its status page; the Host header in
// statusPageAnswers repeats the same number.
constexpr int kConnectorPort = 4456;

// Runs only in the forked child and never returns: either execv replaces the child with the
// connector, or the child exits with 127. The death signal is armed before the parent check, so a
// driver that died between fork and prctl is still caught by that check.
[[noreturn]] void execConnector(const std::string& program, int logFd, pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A driver that ended before prctl took effect leaves the child reparented, so getppid differs
  // from the pid saved before fork and the child stops instead of running unsupervised.
  if (::getppid() != parent) ::_exit(127);
  ::dup2(logFd, STDERR_FILENO);
  // Standard input and output go to /dev/null, so only standard error, duplicated from the log
  // descriptor, reaches the log.
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(null, STDOUT_FILENO);
  // execv needs a null-terminated argument array of non-const pointers, hence the cast.
  const char* argv[] = {program.c_str(), "--no-tray", nullptr};
  ::execv(program.c_str(), const_cast<char* const*>(argv));
  ::_exit(127);
}

// True only when a fresh loopback connection gets a response whose first body bytes equal the name
// string, trailing space included. Any connect, write or read failure, or a different body, gives
// false, and the caller simply polls again.
bool statusPageAnswers() {
  std::string err;
  int fd = connectLoopback(kConnectorPort, err);
  if (fd < 0) return false;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:4456\r\n\r\n";
  const std::string name = "ZEL Overlay Connector ";
  // Sized to the expected name, so readExact takes exactly that many bytes after the head; the
  // rest of the response is left unread and dropped by close.
  std::string body(name.size(), '\0');
  bool ok = writeAll(fd, request.data(), request.size(), err) && readHead(fd, err) &&
            readExact(fd, body.data(), body.size(), err) && body == name;
  ::close(fd);
  return ok;
}

// WNOHANG makes waitpid return 0 while the child still runs; once the child has ended it is
// reaped, and a later call on that pid fails with -1, which also reads as not running.
bool running(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

// Opened in the parent, so an open failure is reported before any fork. O_APPEND keeps earlier
// output, and O_CLOEXEC keeps this descriptor from leaking into the connector, which gets the log
// only through the dup2 onto standard error.
pid_t startConnector(const std::string& program, const std::string& logPath, std::string& err) {
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd < 0) {
    err = "open " + logPath + ": " + std::strerror(errno);
    return -1;
  }
  // Read before fork so the child can compare it with getppid.
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) execConnector(program, logFd, parent);
  // On failure pid is -1 and err names the program; the parent's log descriptor is closed either
  // way, since a child has its own copy.
  if (pid < 0) err = std::string("fork for ") + program + ": " + std::strerror(errno);
  ::close(logFd);
  return pid;
}

// The model is the value after ": " on the first "model name" line, else "?"; the load is the
// first field of /proc/loadavg, else "?".
std::string machine() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "?";
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname u{};
  ::uname(&u);
  std::ifstream loadavg("/proc/loadavg");
  std::string load = "?";
  loadavg >> load;
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " CPUs, Linux " + u.release +
         ", load average " + load + " at the end";
}

pid_t gConnector = -1;

// std::exchange sets gConnector to -1 before stopping the child, so a later call, such as the
// atexit one after an explicit call, does nothing.
void killConnector() {
  if (gConnector > 0) stopConnector(std::exchange(gConnector, -1));
}

namespace {
// Uses only kill and _exit. SIGKILL is sent without waiting, and _exit skips the atexit handlers,
// so killConnector does not run as well.
void onSignal(int) {
  if (gConnector > 0) ::kill(gConnector, SIGKILL);
  ::_exit(1);
}
}  // namespace

// The two parts cover different exits: atexit covers a return from main and std::exit (fail()
// included), while the handlers cover the three signals, which would otherwise end the process
// without running atexit handlers.
void killConnectorOnExit() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, onSignal);
  std::atexit(killConnector);
}

void stopConnector(pid_t pid) {
  // A pid of 0 or -1 passed to kill would signal a process group or every permitted process, so
  // non-positive pids are ignored.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  // Waiting reaps the child; retryEintr repeats waitpid when a signal interrupts it.
  zel::retryEintr([&] { return ::waitpid(pid, &status, 0); });
}

// Each round tries the status page before checking liveness, so an answer always wins. Rounds are
// 200 µs apart until timeoutMs has passed.
bool waitForStatusPage(pid_t pid, int timeoutMs, std::string& err) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (statusPageAnswers()) return true;
    if (!running(pid)) {
      err = "the connector ended before its status page answered (see its log)";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  err = "the connector's status page did not answer within " + std::to_string(timeoutMs) + " ms";
  return false;
}

namespace {

// /proc/PID/stat from field 3 (the state) on: the fields after the command name, which is in
// parentheses and may hold spaces.
std::istringstream statFromField3(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // rfind takes the last ')', so spaces or ')' inside the command name cannot shift the fields; +2
  // skips ")" and the following space, so the state field comes first.
  return std::istringstream(line.substr(line.rfind(')') + 2));
}

}  // namespace

double cpuSeconds(pid_t pid) {
  std::istringstream rest = statFromField3(pid);
  std::string skip;
  // With field 3 first in the stream, eleven reads skip fields 3 to 13, so the next two values are
  // fields 14 and 15.
  for (int field = 3; field < 14; ++field) rest >> skip;
  unsigned long long utime = 0, stime = 0;  // fields 14 and 15
  rest >> utime >> stime;
  // utime and stime are in clock ticks; for example, 250 ticks at 100 ticks per second give 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double minorFaults(pid_t pid) {
  std::istringstream rest = statFromField3(pid);
  std::string skip;
  // Seven reads skip fields 3 to 9, so the next value is field 10; it stays 0 when the file cannot
  // be read.
  for (int field = 3; field < 10; ++field) rest >> skip;
  double faults = 0;  // field 10
  rest >> faults;
  return faults;
}

long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches the name followed by a colon at the start of a line; stol skips the leading blanks
    // and stops at " kB", so "VmRSS:    1234 kB" gives 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace bench
