// The measurements of the /files benchmark, each beside a baseline taken in the same run: the
// "all" delivery against a plain TCP transfer, write round trips against a plain
// replace-the-file loop, and how long a change on disk takes to reach a sync panel.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "files_client.h"
#include "files_options.h"

namespace bench::files {

// The size of each profile written in the write rows.
constexpr size_t kWriteSize = 10 * 1024;

// Milliseconds of a series of timings.
struct Spread {
  double min = 0, p50 = 0, p99 = 0, max = 0, mean = 0;
};

// The first "all" of a connector just started, whose cache is still empty: it reads,
// checks and hashes every profile before it can send them.
struct ColdFigures {
  Spread connectorMs;  // connector start (status page answering) excluded: hello until the last byte
  Spread tcpMs;        // the same bytes over plain loopback TCP
  Spread readMs;       // open, read and close each profile file, by the driver
  double cpuMs = 0;        // connector CPU from hello to the last byte, mean
  double minorFaults = 0;  // connector minor page faults from hello to the last byte, mean
};

struct AllFigures {
  size_t frameBytes = 0;
  Spread connectorMs, firstByteMs, tcpMs;
  double cpuMs = 0;        // the connector's CPU time per delivery
  double minorFaults = 0;  // the connector's minor page faults per delivery
};

struct WriteFigures {
  Spread alone;     // write until "wrote", with no other client
  Spread watched;   // the same, with another sync client told of each change
  Spread fsynced;   // the baseline: temporary file, fsync, rename, folder fsync
  Spread unsynced;  // the baseline without fsync
};

// The first "all" message of o.coldRuns freshly started connectors (each started by
// `start`, the one running before stopped first), beside the same bytes over plain TCP and
// beside reading every file of `profiles`. Leaves the last connector running.
ColdFigures measureCold(const Options& o, const std::vector<std::filesystem::path>& profiles,
                        void (*start)(const Options&));

// The "all" message to a sync client on a fresh connection, o.allRuns times after a warm-up,
// beside the same bytes over plain TCP. Needs the connector (bench::gConnector) running.
AllFigures measureAll(const Options& o);

// o.writes write round trips on writer's connection alone, as many with another sync client,
// and the baseline loops.
WriteFigures measureWrites(const Options& o, FilesClient& writer);

// From the rename that changes a profile on disk to the "changed" message at a sync client,
// o.changes times. A random pause before each change spreads the changes over the polling period.
Spread changePropagation(const Options& o);

}  // namespace bench::files
