// Running a system command directly, without a shell: each argument reaches the
// program exactly as given, whatever characters it holds.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace zel {

// Starts argv[0] (looked up on PATH) with argv as its arguments and waits for it to
// end. Returns its exit status; an error when it could not be started or was ended
// by a signal.
Result<int> runCommand(const std::vector<std::string>& argv);

// Starts argv[0] like runCommand but returns at once; a thread of its own waits for
// the command to end, so that no zombie process stays behind. An error when it
// could not be started.
Error startCommand(const std::vector<std::string>& argv);

}  // namespace zel
