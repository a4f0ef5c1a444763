// A sync panel of the /files benchmark that reads in the background, after its "all", and
// notes when each "changed" message for one path arrives.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files_client.h"

namespace bench::files {

class Watcher {
 public:
  explicit Watcher(std::string path);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

  // Waits for the n-th "changed" message of the path (counting from 1); its arrival time.
  std::optional<Clock::time_point> waitFor(size_t n, Clock::duration timeout);

 private:
  void readLoop();

  std::string path_;
  FilesClient client_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Clock::time_point> arrivals_;  // guarded by mu_
};

}  // namespace bench::files
