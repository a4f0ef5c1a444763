// Replacing a file whole, so that a crash or a full disk never leaves a cut-off
// copy behind: the content goes to a new hidden file in the same folder, which is
// put on stable storage and then renamed over the file; the folder is synced last.
// The settings file, the start-at-login entry and the profiles are written so.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file_io.h"
#include "core/system_calls.h"

namespace zel {

// The calls a replacement makes on its temporary file and folder: the system's by
// default. Tests replace them to fail a step or to see the order of steps.
struct FileOps {
  WriteCall write = ::write;
  std::function<int(int fd)> fsync = syncToStorage;  // every replacement syncs through it
  std::function<int(int fd)> close = ::close;
  // Renames `from` to `to`, both names in the folder `dirFd`.
  std::function<int(int dirFd, const char* from, const char* to)> rename = [](int dirFd, const char* from,
                                                                              const char* to) {
    return ::renameat(dirFd, from, dirFd, to);
  };
};

// Runs one step that may be tried again, and returns its outcome.
using Attempts = std::function<Error(const std::function<Error()>& step)>;

// How one kind of file is replaced.
struct ReplaceOptions {
  int tempNameTries = 100;  // random names tried for the temporary file before a clash is the error
  mode_t mode = 0644;       // of the new file, before the file-creation mask
  bool keepMode = false;    // whether it takes the mode of the regular file it replaces
  Attempts attempts;        // how the rename is run; unset: once
  // Empty: errors name the step and the temporary file ("rename" the target too).
  // Else they name the step and this path alone, a failed sync counting as part of
  // the write.
  std::string reportAs;
};

// Replaces or creates the file `name` in the folder `dirFd`, whose path `dirPath`
// is for messages. The temporary file ".<name>.<random>.tmp" is made new, never an
// existing file opened; a link at `name` is replaced itself, not its target. On
// failure the temporary file is removed and the error names the step, the file
// and the reason. Syncing the folder is best effort: not every file system can.
Error replaceAt(int dirFd, const std::string& dirPath, const std::string& name, std::string_view content,
                const ReplaceOptions& options, const FileOps& ops = {});

// Replaces the file at `path` with `content`. A symbolic link at `path` stays a
// link: its target is replaced. The file keeps the mode of the one it replaces,
// else 0644 (before the file-creation mask). The folder must exist. Errors name
// the step and `path`.
Error replaceFile(const std::string& path, std::string_view content);

}  // namespace zel
