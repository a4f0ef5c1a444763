// What a run of the /files benchmark is told on its command line.
#pragma once

#include <cstddef>
#include <string>

namespace bench::files {

struct Options {
  std::string program;  // starts the connector in headless mode on dir
  std::string dir;      // the shared folder
  std::string log;      // the connector's standard error goes here
  int profiles = 1000;
  int profileKiB = 100;
  int profileBytes = 0;  // when set, the size of each profile instead of profileKiB
  int coldRuns = 3;      // connector starts, each timed until its first "all" is read
  int allRuns = 5;
  int writes = 200;  // 0 leaves the write rows out
  int changes = 20;  // 0 leaves the change rows out

  size_t profileSize() const {
    return profileBytes > 0 ? static_cast<size_t>(profileBytes) : static_cast<size_t>(profileKiB) * 1024;
  }
};

// Reads the command line; a missing or impossible value ends the driver with its usage.
Options parseOptions(int argc, char** argv);

}  // namespace bench::files
