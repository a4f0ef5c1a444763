// runCommand: posix_spawnp and waitpid.
#include "platform/command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

extern char** environ;

namespace zel {

Result<int> runCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error(std::make_error_code(std::errc::invalid_argument), "run: no command");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The child starts with SIGPIPE at its default even when this process ignores it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  int err = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return Error::fromErrno("run " + argv[0], err);

  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::fromErrno("wait for " + argv[0], errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return Error(std::make_error_code(std::errc::interrupted),
               argv[0] + ": ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace zel
