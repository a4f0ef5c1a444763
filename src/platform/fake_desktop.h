// A Desktop for tests: records every call and shows nothing.
#pragma once

#include <functional>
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

  // Runs inside every alert() call, after it has been recorded.
  std::function<void(const Alert&)> onAlert;

  void alert(const std::string& title, const std::string& message) override EXCLUDES(mu_) {
    Alert a{title, message};
    {
      MutexLock lock(mu_);
      alerts_.push_back(a);
    }
    if (onAlert) onAlert(a);
  }

  std::vector<Alert> alerts() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return alerts_;
  }

 private:
  Mutex mu_;
  std::vector<Alert> alerts_ GUARDED_BY(mu_);
};

}  // namespace zel
