// Reading one profile file within bounds: only a regular file is read, never more
// than the size limit and one byte, never through a link that leads out of the
// profiles root, and a FIFO or device is never waited on. The folder scan and the
// version check of writes read through here, so both count the same files as profiles.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "share/content_arena.h"
#include "share/disk_file.h"

namespace zel {

struct ProfileRead {
  enum class Kind {
    content,     // a regular file within the size limit: `data` holds it
    missing,     // nothing there, or a link to nothing
    folder,      // a folder itself, not a link to one
    notProfile,  // anything else: a FIFO, device or socket, a file above the size
                 // limit, a link to a folder or to anything outside the root
  };
  Kind kind = Kind::missing;
  ProfileBytes data;  // with Keep::content
  std::string v;      // with Keep::version: the version of the content, which is not kept
  FileTime mod{};    // of the file read, through a link
  int64_t size = 0;  // likewise
};

// What a read keeps of a profile's content: all of it, or only its version (hashed
// as it is read, so that a large file is never held whole).
enum class Keep { content, version };

// The entry `name` of the folder `dirFd` (whose path is `dirPath`) beneath the
// profiles root `root`. A symbolic link is read only when its target lies beneath
// the root, and that target is then opened from the root without following links.
// Errors of looking up, opening or reading the file name the operation and path.
// With an `arena`, the content is read into memory taken from it.
Result<ProfileRead> readProfile(const std::string& root, int dirFd, const std::string& dirPath,
                                const std::string& name, Keep keep = Keep::content,
                                ContentArena* arena = nullptr);

// The entry `name` of the folder `dirFd` that its listing called a regular file,
// opened at once without following a link, so that it costs no look-up of its own:
// `mod` and `size` are those of the opened file. Only a regular file within the
// size limit is read; whatever else the entry has become (a link, say) is
// `notProfile`, to be looked at again with readProfile.
Result<ProfileRead> readListedFile(int dirFd, const std::string& dirPath, const std::string& name,
                                   ContentArena* arena = nullptr);

}  // namespace zel
