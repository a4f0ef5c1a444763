// The origin allow-list, matched with plain character tests.
#include "relay/origin_policy.h"

#include "core/ascii.h"
#include "core/build_config.h"

namespace zel {

namespace {

// Lower case without trailing slashes: the form in which origins are compared.
std::string normalised(std::string_view origin) {
  std::string text = toLowerAscii(origin);
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// One or more of a-z, 0-9 and '-': a host label as previews use them.
bool isLabel(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '-')) return false;
  }
  return true;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

bool consumePrefix(std::string_view& s, std::string_view prefix) {
  if (!s.starts_with(prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// http://localhost or http://127.0.0.1, optionally with ":" and a port number.
bool isLocalDev(std::string_view text) {
  if (!consumePrefix(text, "http://")) return false;
  if (!consumePrefix(text, "localhost") && !consumePrefix(text, "127.0.0.1")) return false;
  if (text.empty()) return true;
  return consumePrefix(text, ":") && allDigits(text);
}

// Each comma-separated piece of `list`, without white space at either end, in the
// form in which it is compared; pieces that come out empty are left out.
std::vector<std::string> parseList(std::string_view list, std::string (*form)(std::string_view)) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = list.find(',');
    std::string piece = form(trimWhiteSpace(list.substr(0, comma)));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

OriginPolicy::OriginPolicy(std::string_view panelHost, std::string_view workerName,
                           std::string_view workerDomain, std::string_view workerAccounts,
                           std::string_view extraOrigins)
    : panelHost_(toLowerAscii(panelHost)),
      workerName_(toLowerAscii(workerName)),
      workerDomain_(toLowerAscii(workerDomain)),
      accounts_(parseList(workerAccounts, toLowerAscii)),
      extra_(parseList(extraOrigins, normalised)) {}

bool OriginPolicy::allows(std::string_view origin) const {
  std::string text = normalised(origin);
  if (text.empty()) return false;
  return isPanel(text) || isPreview(text) || isLocalDev(text) || isExtra(text);
}

bool OriginPolicy::isPanel(std::string_view text) const {
  return consumePrefix(text, "https://") && text == panelHost_;
}

// https://[label-]workerName.account.workerDomain, with one of our own accounts.
bool OriginPolicy::isPreview(std::string_view text) const {
  if (accounts_.empty() || !consumePrefix(text, "https://")) return false;
  if (!text.ends_with(workerDomain_)) return false;
  text.remove_suffix(workerDomain_.size());
  if (!text.ends_with('.')) return false;
  text.remove_suffix(1);

  // The account label holds no dot, so it is whatever follows the last one.
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || !isAccount(text.substr(dot + 1))) return false;
  text = text.substr(0, dot);

  if (!text.ends_with(workerName_)) return false;
  text.remove_suffix(workerName_.size());
  if (text.empty()) return true;
  if (!text.ends_with('-')) return false;
  text.remove_suffix(1);
  return isLabel(text);
}

bool OriginPolicy::isAccount(std::string_view label) const {
  if (!isLabel(label)) return false;
  for (const std::string& account : accounts_) {
    if (account == label) return true;
  }
  return false;
}

bool OriginPolicy::isExtra(std::string_view text) const {
  for (const std::string& extra : extra_) {
    if (extra == text) return true;
  }
  return false;
}

bool originAllowed(std::string_view origin) {
  static const OriginPolicy policy(build::panelHost, build::workerName, build::workerDomain,
                                   build::workerAccount, build::extraOrigins);
  return policy.allows(origin);
}

}  // namespace zel
