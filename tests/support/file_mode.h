// Test helpers for the permission bits of written files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace zel::testkit {

// The process's file-creation mask, read without changing it.
inline mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The permission bits of `p`, following a symbolic link.
inline mode_t modeOf(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace zel::testkit
