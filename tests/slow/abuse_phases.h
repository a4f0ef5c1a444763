// The phases of the abuse test, one file each. Every phase runs against the connector at
// 127.0.0.1:4456 and reports what went wrong (pass or fail) apart from its figures (for the
// report only: how long things took, how much memory moved).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace slow {

struct PhaseReport {
  std::vector<std::string> failures;
  std::vector<std::string> figures;
};

// 2,000 connections that never send a byte: all are served, and all are dropped at the
// request head time limit. `quietThreads`: the connector's threads before the status
// prober began (its probes come and go on threads of their own, so a count taken now
// could hold one and set the bar too high).
void idleConnections(pid_t pid, long quietThreads, PhaseReport& r);
// Request heads sent one byte per second: dropped at the head time limit all the same.
void slowloris(PhaseReport& r);
// Request heads beyond the size bound: answered 431 and closed.
void oversizedHeads(PhaseReport& r);
// /files frames that claim more than the message limit: close 1009 without the memory.
void hugeFrames(pid_t pid, PhaseReport& r);
// 10,000 /obs upgrades from a page that is not allowed, one after another: each refused 4902.
void refusedUpgrades(PhaseReport& r);

}  // namespace slow
