// What a run of the /files benchmark is told on its command line.
#include "files_options.h"

#include "fail.h"
#include "options.h"

namespace bench::files {

// Reads the command line through bench::parseOptions, so an unknown name or a name without a value
// ends the driver there; any option not given keeps its default from Options.
Options parseOptions(int argc, char** argv) {
  Options o;
  bench::parseOptions(argc, argv,
                      {{"--program", &o.program},
                       {"--dir", &o.dir},
                       {"--log", &o.log},
                       {"--profiles", &o.profiles},
                       {"--profile-kib", &o.profileKiB},
                       {"--profile-bytes", &o.profileBytes},
                       {"--cold-runs", &o.coldRuns},
                       {"--all-runs", &o.allRuns},
                       {"--writes", &o.writes},
                       {"--changes", &o.changes}});
  // A profileBytes of 0 means unset and otherwise must be at least 32; writes and changes may be 0
  // to leave their rows out, but writes, when set, needs at least 10. Any failing value prints the
  // usage through fail().
  if (o.program.empty() || o.dir.empty() || o.log.empty() || o.profiles < 1 || o.profileKiB < 1 ||
      (o.profileBytes != 0 && o.profileBytes < 32) || o.coldRuns < 1 || o.allRuns < 1 ||
      (o.writes != 0 && o.writes < 10) || o.changes < 0) {
    fail(
        "usage: files_bench --program PATH --dir DIR --log FILE [--profiles N] [--profile-kib K | "
        "--profile-bytes B] [--cold-runs S] [--all-runs R] [--writes W] [--changes C]");
  }
  return o;
}

}  // namespace bench::files
