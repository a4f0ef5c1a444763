// Saves one profile of its own again and again through one panel, the way a control panel
// does: each write based on the version the one before produced, a pause between answers.
// In between come requests that must fail or delete — a stale base (conflict), a path that
// is no profile (error), a delete — so every kind of answer comes back under load. Each
// answer is checked against what the request must get as it arrives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "panel.h"

namespace slow {

class ProfileWriter {
 public:
  ProfileWriter(Panel& panel, int number, std::chrono::milliseconds pause);
  ~ProfileWriter() { stop(); }
  void start();
  // Finishes the request under way and stops.
  void stop();

  Panel& panel() const { return panel_; }
  const std::string& path() const { return path_; }
  // After stop(): the profile's version after each successful write or delete, in order
  // ("" after a delete) — what every other ready sync panel must see announced.
  const std::vector<std::string>& versions() const { return versions_; }
  const std::set<int64_t>& sentIds() const { return sent_; }
  const std::vector<std::string>& failures() const { return failures_; }
  int count(const std::string& op) const;

 private:
  enum class Request { write, staleBase, notAProfile, erase };
  Request requestAt(int seq) const;
  std::string requestText(Request kind, int64_t id, int seq) const;
  bool checkAnswer(Request kind, int64_t id, const Answer& a);
  void run();

  Panel& panel_;
  const int number_;
  const std::chrono::milliseconds pause_;
  const std::string path_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  // Owned by the writing thread while it runs.
  std::string current_;  // the profile's version now, "" when it does not exist
  std::vector<std::string> versions_;
  std::set<int64_t> sent_;
  std::vector<std::string> failures_;
  int wrote_ = 0, conflicts_ = 0, errors_ = 0;
};

}  // namespace slow
