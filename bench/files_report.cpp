// The table that the /files benchmark prints on standard output.
#include "files_report.h"

#include <cstdio>
#include <string>

#include "connector_process.h"

namespace bench::files {

namespace {

// A baseline of 0 or less prints "-" for both the baseline and the ratio, so figures without a
// baseline show the connector's value alone. The ratio is connector over baseline: 15 ms against
// 10 ms prints 1.50.
void row(const std::string& name, double baseline, double connector, const char* fmt = "%.3f") {
  char b[32] = "-", ratio[32] = "-", c[32];
  if (baseline > 0) std::snprintf(b, sizeof b, fmt, baseline);
  if (baseline > 0) std::snprintf(ratio, sizeof ratio, "%.2f", connector / baseline);
  std::snprintf(c, sizeof c, fmt, connector);
  std::printf("%-52s %12s %12s %10s\n", name.c_str(), b, c, ratio);
}

void writeRows(const WriteFigures& writes) {
  // kWriteSize is 10 * 1024, so the label reads "10 KiB".
  const std::string kib = std::to_string(kWriteSize / 1024) + " KiB";
  row("write " + kib + ", p50 (ms), vs fsync'd loop", writes.fsynced.p50, writes.alone.p50);
  row("write " + kib + ", p99 (ms), vs fsync'd loop", writes.fsynced.p99, writes.alone.p99);
  // The rows with another sync client are set against the same fsync'd baseline as the rows for a
  // client alone.
  row("write " + kib + ", other sync client, p50 (ms)", writes.fsynced.p50, writes.watched.p50);
  row("write " + kib + ", other sync client, p99 (ms)", writes.fsynced.p99, writes.watched.p99);
  row("write " + kib + ", p50 (ms), vs loop without fsync", writes.unsynced.p50, writes.alone.p50);
  row("write " + kib + ", p99 (ms), vs loop without fsync", writes.unsynced.p99, writes.alone.p99);
}

void changeRows(const Spread& change) {
  row("change on disk to \"changed\", min (ms)", 0, change.min);
  row("change on disk to \"changed\", p50 (ms)", 0, change.p50);
  row("change on disk to \"changed\", max (ms)", 0, change.max);
  // An ideal poller every 1.5 s finds a change at a random moment half a period later on average.
  row("change on disk to \"changed\", mean (ms), vs ideal 1.5 s poll", 750, change.mean);
}

}  // namespace

// Prints the cold rows, then the warm "all" rows, then the write and change rows only when their
// counts are above zero. The frame size in MiB labels both the cold and the warm rows.
void printReport(const Options& o, const ColdFigures& cold, const AllFigures& all, const WriteFigures& writes,
                 const Spread& change) {
  std::printf("/files benchmark: %s\n\n", bench::machine().c_str());
  std::printf("%-52s %12s %12s %10s\n", "", "baseline", "connector", "ratio");
  // frameBytes comes from the warm measurement; for example 104857600 bytes gives 100.0 MiB.
  const double mib = static_cast<double>(all.frameBytes) / (1024.0 * 1024.0);
  // snprintf cuts any label longer than 95 characters.
  char name[96];
  std::snprintf(name, sizeof name, "first \"all\", %d profiles, %.1f MiB, median (ms)", o.profiles, mib);
  row(name, cold.tcpMs.p50, cold.connectorMs.p50);
  // This row swaps the TCP baseline for the driver's own open, read and close of each file.
  row("first \"all\", vs open+read+close of each file (ms)", cold.readMs.p50, cold.connectorMs.p50);
  row("first \"all\", best run (ms)", cold.tcpMs.min, cold.connectorMs.min);
  row("first \"all\", connector CPU, mean (ms)", 0, cold.cpuMs);
  row("first \"all\", connector minor page faults, mean", 0, cold.minorFaults, "%.0f");
  std::snprintf(name, sizeof name, "\"all\", %d profiles, %.1f MiB, median (ms)", o.profiles, mib);
  row(name, all.tcpMs.p50, all.connectorMs.p50);
  row("\"all\", best run (ms)", all.tcpMs.min, all.connectorMs.min);
  row("\"all\", hello until the frame's first byte, median (ms)", 0, all.firstByteMs.p50);
  row("\"all\", connector CPU per delivery (ms)", 0, all.cpuMs);
  row("\"all\", connector minor page faults per delivery", 0, all.minorFaults, "%.0f");
  if (o.writes > 0) writeRows(writes);
  if (o.changes > 0) changeRows(change);
}

}  // namespace bench::files
