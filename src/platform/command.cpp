// runCommand and startCommand: posix_spawnp and waitpid.
#include "platform/command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

extern char** environ;

namespace zel {
namespace {

// Starts the command as a child of this process. The child starts with SIGPIPE at
// its default even when this process ignores it, and with no signal blocked even
// when the calling thread blocks some.
Result<pid_t> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error(std::make_error_code(std::errc::invalid_argument), "run: no command");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid;
  int err = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Error::fromErrno("run " + argv[0], err);
  return pid;
}

// Waits for the child to end; its wait status, or an error.
Result<int> reap(pid_t pid, const std::string& name) {
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::fromErrno("wait for " + name, errno);
  }
  return status;
}

}  // namespace

Result<int> runCommand(const std::vector<std::string>& argv) {
  auto pid = spawn(argv);
  if (!pid) return pid.error();
  auto status = reap(*pid, argv[0]);
  if (!status) return status.error();
  if (WIFEXITED(*status)) return WEXITSTATUS(*status);
  return Error(std::make_error_code(std::errc::interrupted),
               argv[0] + ": ended by signal " + std::to_string(WTERMSIG(*status)));
}

Error startCommand(const std::vector<std::string>& argv) {
  auto pid = spawn(argv);
  if (!pid) return pid.error();
  try {
    std::thread([pid = *pid, name = argv[0]] { (void)reap(pid, name); }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: wait here instead, so that no zombie stays behind.
    (void)reap(*pid, argv[0]);
  }
  return {};
}

}  // namespace zel
