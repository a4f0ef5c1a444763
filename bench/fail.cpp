// How a benchmark driver stops when a measurement cannot be made.
#include "fail.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kToolName, what.c_str());
  std::exit(1);
}

}  // namespace bench
