// What a run of the /files benchmark is told on its command line.
#pragma once

#include <string>

namespace bench::files {

struct Options {
  std::string program;  // starts the connector in headless mode on dir
  std::string dir;      // the shared folder
  std::string log;      // the connector's standard error goes here
  int profiles = 1000;
  int profileKiB = 100;
  int allRuns = 5;
  int writes = 200;
  int changes = 20;
};

// Reads the command line; a missing or impossible value ends the driver with its usage.
Options parseOptions(int argc, char** argv);

}  // namespace bench::files
