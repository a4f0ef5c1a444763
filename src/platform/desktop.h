// What the program asks of the user's desktop. Each platform implements it; tests
// use FakeDesktop. Alerts for now; opening URLs and folders, the folder picker,
// login items and the configuration directory join it as the program needs them.
#pragma once

#include <memory>
#include <string>

namespace zel {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Shows an alert with a title and a message and returns once it has been
  // dismissed, or at once when it cannot be shown. Failures are not reported.
  virtual void alert(const std::string& title, const std::string& message) = 0;
};

// This platform's desktop.
std::unique_ptr<Desktop> newDesktop();

}  // namespace zel
