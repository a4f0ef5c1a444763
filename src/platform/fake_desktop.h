// A Desktop for tests: records every call, shows nothing, and answers from fields
// the test sets (folders, the executable's path, the picker's answer, the
// login-item service).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "platform/desktop.h"

namespace zel {

class FakeDesktop : public Desktop {
 public:
  struct Alert {
    std::string title, message;
    bool operator==(const Alert&) const = default;
  };

  // Set before use; read by the calls below.
  std::string home, config, started, cwd;
  AutostartStyle style = AutostartStyle::xdgEntry;
  int loginItemAPI = 0;
  // Runs inside every alert() call, after it has been recorded.
  std::function<void(const Alert&)> onAlert;
  // Answers pickFolder; ("", false) when unset.
  std::function<FolderPick(const std::string& current)> onPick;
  // Answers loginItemSet after it has been recorded; success when unset.
  std::function<std::optional<std::string>(bool on)> onLoginItemSet;

  void alert(const std::string& title, const std::string& message) override EXCLUDES(mu_) {
    Alert a{title, message};
    {
      MutexLock lock(mu_);
      alerts_.push_back(a);
    }
    if (onAlert) onAlert(a);
  }
  void openURL(const std::string& url) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    urls_.push_back(url);
  }
  void openFolder(const std::string& path) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    folders_.push_back(path);
  }
  FolderPick pickFolder(const std::string& current) override EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      picks_.push_back(current);
    }
    return onPick ? onPick(current) : FolderPick{};
  }

  std::string homeDir() override { return home; }
  std::string configDir() override { return config; }
  std::string startedPath() override { return started; }
  std::string startCwd() override { return cwd; }
  AutostartStyle autostartStyle() override { return style; }

  int hasLoginItemAPI() override { return loginItemAPI; }
  int loginItemStatus() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return loginStatus_;
  }
  std::optional<std::string> loginItemSet(bool on) override EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      loginSets_.push_back(on);
    }
    return onLoginItemSet ? onLoginItemSet(on) : std::nullopt;
  }
  void openLoginItems() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++loginItemsOpened_;
  }

  void setLoginItemStatus(int status) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    loginStatus_ = status;
  }

  // What was asked of the desktop so far.
  std::vector<Alert> alerts() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return alerts_;
  }
  std::vector<std::string> openedURLs() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return urls_;
  }
  std::vector<std::string> openedFolders() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return folders_;
  }
  std::vector<std::string> pickedFrom() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return picks_;
  }
  std::vector<bool> loginItemSets() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return loginSets_;
  }
  int loginItemsOpened() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return loginItemsOpened_;
  }

 private:
  Mutex mu_;
  std::vector<Alert> alerts_ GUARDED_BY(mu_);
  std::vector<std::string> urls_ GUARDED_BY(mu_);
  std::vector<std::string> folders_ GUARDED_BY(mu_);
  std::vector<std::string> picks_ GUARDED_BY(mu_);  // the current folder of each pick
  std::vector<bool> loginSets_ GUARDED_BY(mu_);
  int loginStatus_ GUARDED_BY(mu_) = 0;
  int loginItemsOpened_ GUARDED_BY(mu_) = 0;
};

}  // namespace zel
