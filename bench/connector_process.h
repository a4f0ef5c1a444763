// The connector as the benchmark sees it from outside: started as a child process, asked for
// its status page, measured through /proc, and stopped.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// Starts "program --no-tray" with standard error appended to logPath. The child is killed
// when this process ends, however it ends. Returns the pid, or -1 with err set.
pid_t startConnector(const std::string& program, const std::string& logPath, std::string& err);
// SIGTERM (headless mode has no orderly stop of its own), then waits for it to end.
void stopConnector(pid_t pid);
// Polls 127.0.0.1:4456 until the status page names the connector; false when the process
// ended first or after timeoutMs.
bool waitForStatusPage(pid_t pid, int timeoutMs, std::string& err);

// The connector child that this process runs at the moment; -1 when none.
extern pid_t gConnector;
// Stops gConnector now, if one runs.
void killConnector();
// Stops gConnector on every way out of this process: exit, SIGINT, SIGTERM, SIGHUP.
void killConnectorOnExit();

// The machine a run was measured on: CPU model, CPU count, kernel, load average now.
std::string machine();

// User plus system CPU time of a process so far, in seconds.
double cpuSeconds(pid_t pid);
// Minor page faults of a process so far.
double minorFaults(pid_t pid);
// A "VmHWM" or "VmRSS" line of /proc/PID/status, in KiB; -1 when not found.
long statusKiB(pid_t pid, const std::string& field);

}  // namespace bench
