// Test helper: a private mount namespace for the calling thread and the threads it
// starts from then on, so that what a test mounts (a small tmpfs standing for a full
// disk, a bind mount made read-only, which even root cannot write through) never
// reaches the machine. Only a process that may mount gets one (ok()).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zel::testkit {

class PrivateMounts {
 public:
  PrivateMounts() {
    ok_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }
  // Everything mounted through it is unmounted, the last first.
  ~PrivateMounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) (void)::umount2(it->c_str(), MNT_DETACH);
  }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  bool ok() const { return ok_; }

  // A tmpfs at `at` (made when missing) with mount options such as "size=64k".
  void tmpfs(const std::filesystem::path& at, const std::string& options) {
    std::filesystem::create_directories(at);
    ASSERT_EQ(::mount("zel-test", at.c_str(), "tmpfs", 0, options.c_str()), 0)
        << at << ": " << std::strerror(errno);
    mounted_.push_back(at);
  }
  // The folder `from` seen at `at` too (made when missing); `from` may be `at`.
  void bind(const std::filesystem::path& from, const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    ASSERT_EQ(::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0)
        << at << ": " << std::strerror(errno);
    mounted_.push_back(at);
  }
  // Makes the bind mount at `at` read-only or writable again.
  void readOnly(const std::filesystem::path& at, bool on) {
    unsigned long flags = MS_REMOUNT | MS_BIND | (on ? MS_RDONLY : 0);
    ASSERT_EQ(::mount(nullptr, at.c_str(), nullptr, flags, nullptr), 0) << at << ": " << std::strerror(errno);
  }
  void unmount(const std::filesystem::path& at) {
    ASSERT_EQ(::umount2(at.c_str(), 0), 0) << at << ": " << std::strerror(errno);
    std::erase(mounted_, at);
  }

 private:
  bool ok_ = false;
  std::vector<std::filesystem::path> mounted_;
};

}  // namespace zel::testkit
