// Which web pages may open a WebSocket to the endpoint, judged by their Origin
// header: the published control panel, its hosted previews under the panel's own
// accounts, a panel served from this computer during development, and any extra
// origins fixed at build time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zel {

class OriginPolicy {
 public:
  // `workerAccounts` is a comma-separated list of the account labels whose previews
  // are allowed (none when it is empty: anyone can open an account on the worker
  // domain and name a worker alike); `extraOrigins` a comma-separated list of
  // further allowed origins.
  OriginPolicy(std::string_view panelHost, std::string_view workerName, std::string_view workerDomain,
               std::string_view workerAccounts, std::string_view extraOrigins);

  // True when `origin` (as the page sent it) is allowed; letter case and trailing
  // slashes do not matter.
  bool allows(std::string_view origin) const;

 private:
  bool isPanel(std::string_view text) const;
  bool isPreview(std::string_view text) const;
  bool isAccount(std::string_view label) const;
  bool isExtra(std::string_view text) const;

  std::string panelHost_;     // lower case
  std::string workerName_;    // lower case
  std::string workerDomain_;  // lower case
  std::vector<std::string> accounts_;  // lower case; no empty entries
  std::vector<std::string> extra_;  // normalised like an origin; no empty entries
};

// The policy of this program's build-time settings, prepared on first use.
bool originAllowed(std::string_view origin);

}  // namespace zel
