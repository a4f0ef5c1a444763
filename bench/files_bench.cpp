// Load driver of the /files benchmark. Fills a shared folder with profiles, starts the connector
// on it and measures, each beside a baseline taken in the same run on the same machine:
//   - the delivery of the "all" message to a sync client, against a plain TCP transfer of as
//     many bytes over loopback;
//   - the write round trip (write until "wrote"), alone and with another sync client that is
//     told of each change, against a plain write-temporary-file-and-rename loop on the same
//     folder (with and without fsync);
//   - how long a change made on disk takes to reach a sync client as "changed".
//
//   files_bench --program PATH --dir DIR --log FILE
//               [--profiles N] [--profile-kib K] [--all-runs R] [--writes W] [--changes C]
//
// PATH must start the connector in headless mode on DIR (run_files_bench.sh passes a wrapper
// that adds --folder DIR). Needs 127.0.0.1:4456 free. Exit status 1 when a measurement could
// not be made. The parts: files_options (the command line), files_data (the shared folder's
// profiles), files_client and files_watcher (the panels), files_measure, files_report.
#include <signal.h>

#include <cstdio>
#include <string>

#include "connector_process.h"
#include "fail.h"
#include "files_client.h"
#include "files_data.h"
#include "files_measure.h"
#include "files_options.h"
#include "files_report.h"

const char* const bench::kToolName = "files_bench";

namespace bench::files {
namespace {

constexpr int kStartTimeoutMs = 10000;

// Starts the connector and waits until it serves.
void start(const Options& o) {
  std::string err;
  bench::gConnector = bench::startConnector(o.program, o.log, err);
  if (bench::gConnector < 0 || !bench::waitForStatusPage(bench::gConnector, kStartTimeoutMs, err)) fail(err);
}

int run(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bench::killConnectorOnExit();
  const Options o = parseOptions(argc, argv);

  std::fprintf(stderr, "writing %d profiles of %zu bytes...\n", o.profiles, o.profileSize());
  const auto profiles = writeProfiles(o);

  std::fprintf(stderr, "first \"all\" of a fresh connector (%d starts)...\n", o.coldRuns);
  const ColdFigures cold = measureCold(o, profiles, start);

  std::fprintf(stderr, "\"all\" delivery (%d runs after a warm-up)...\n", o.allRuns);
  const AllFigures all = measureAll(o);

  WriteFigures writes;
  if (o.writes > 0) {
    std::fprintf(stderr, "write round trips (%d writes each)...\n", o.writes);
    FilesClient writer;  // open until the end, like a panel that has written
    writes = measureWrites(o, writer);
  }

  Spread change;
  if (o.changes > 0) {
    std::fprintf(stderr, "change propagation (%d changes)...\n", o.changes);
    change = changePropagation(o);
  }

  printReport(o, cold, all, writes, change);
  bench::killConnector();
  return 0;
}

}  // namespace
}  // namespace bench::files

int main(int argc, char** argv) { return bench::files::run(argc, argv); }
