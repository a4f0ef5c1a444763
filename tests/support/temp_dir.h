// Test helper: a fresh folder of a test's own, made below the test run's temporary
// folder and removed with everything in it when it goes. It is the folder's path, so
// a test uses it wherever a path goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace zel::testkit {

class TempDir : public std::filesystem::path {
 public:
  // A new folder named `prefix` and six random characters, its path free of links.
  // The test program ends when none can be made: no test could mean anything then.
  explicit TempDir(const std::string& prefix) : path(make(prefix)) {}
  ~TempDir() { remove(); }

  // A moved-from folder is no longer this object's to remove.
  TempDir(TempDir&& other) noexcept : path(std::move(other)) { other.clear(); }
  TempDir& operator=(TempDir&& other) noexcept {
    if (this != &other) {
      remove();
      path::operator=(std::move(other));
      other.clear();
    }
    return *this;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  static std::filesystem::path make(const std::string& prefix) {
    std::string tmpl = ::testing::TempDir() + prefix + "XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::fprintf(stderr, "mkdtemp %s: %s\n", tmpl.c_str(), std::strerror(errno));
      std::abort();
    }
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(tmpl, ec);
    return ec ? std::filesystem::path(tmpl) : real;
  }

  // Gives the owner back every right on `dir` and the folders below it (never through
  // a link), so that what a test locked can be removed.
  static void unlock(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code typeError;
      if (it->symlink_status(typeError).type() == std::filesystem::file_type::directory) unlock(it->path());
    }
  }

  void remove() {
    if (empty()) return;
    unlock(*this);
    std::error_code ec;
    std::filesystem::remove_all(*this, ec);
    if (ec) ADD_FAILURE() << "remove " << string() << ": " << ec.message();
  }
};

}  // namespace zel::testkit
