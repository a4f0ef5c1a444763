// Test helper that makes the process run out of descriptors for a while.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zel::testkit {

// While alive, this process can open only `spare` more descriptors: the soft limit
// sits that far above the lowest free number. Use it where nothing else opens any
// (inside a worker job, or a test with no other threads at work).
class DescriptorDrought {
 public:
  explicit DescriptorDrought(int spare = 0) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(probe, 0);
    ::close(probe);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(probe + spare);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  ~DescriptorDrought() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved_), 0); }
  DescriptorDrought(const DescriptorDrought&) = delete;
  DescriptorDrought& operator=(const DescriptorDrought&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace zel::testkit
