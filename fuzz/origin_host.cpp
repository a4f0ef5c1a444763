// Fuzzes the origin allow-list and the OBS target check against regular-expression
// references of their documented forms; any disagreement aborts. The input is the
// origin as a whole; split at its first NUL byte it is also the raw host and port.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "core/build_config.h"
#include "relay/obs_target.h"
#include "relay/origin_policy.h"

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

// A deployment with two preview accounts (one in capitals, with blank pieces beside
// them) and extra origins, some of them blank or made only of slashes.
constexpr std::string_view kPanel = "panel.example.com";
constexpr std::string_view kWorker = "my-panel";
constexpr std::string_view kDomain = "workers.dev";
constexpr std::string_view kAccounts = " acct-1 ,, Team ,\t";
constexpr std::string_view kExtra = " HTTPS://Extra.Example:8443/ ,, / ,http://10.0.0.7:3000//,\t";

void fail(const char* what, std::string_view input, bool got) {
  std::fprintf(stderr, "origin_host: %s(\"%.*s\") = %d, reference says %d\n", what,
               static_cast<int>(input.size()), input.data(), got, !got);
  std::abort();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trim(std::string_view s, std::string_view set) {
  size_t first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(set) - first + 1));
}

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string escapeRegex(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Whether one of the comma-separated pieces of `list`, trimmed and lower-cased (and
// without trailing slashes when `slashes` is set), equals `text`; blank pieces never do.
bool inList(std::string_view list, const std::string& text, bool slashes) {
  for (size_t from = 0;;) {
    size_t comma = list.find(',', from);
    std::string piece = lower(trim(list.substr(from, comma - from), kSpace));
    if (slashes) piece = withoutTrailingSlashes(piece);
    if (!piece.empty() && piece == text) return true;
    if (comma == std::string_view::npos) return false;
    from = comma + 1;
  }
}

// The fixed forms; a preview's account label is group 2.
std::regex originPattern(std::string_view panel, std::string_view worker, std::string_view domain) {
  std::string p = escapeRegex(lower(panel)), w = escapeRegex(lower(worker)), d = escapeRegex(lower(domain));
  return std::regex("https://" + p + "|https://([a-z0-9-]+-)?" + w + "\\.([a-z0-9-]+)\\." + d +
                    "|http://(localhost|127\\.0\\.0\\.1)(:[0-9]+)?");
}

bool referenceAllows(const std::regex& pattern, std::string_view accounts, std::string_view extra,
                     std::string_view origin) {
  std::string text = withoutTrailingSlashes(lower(origin));
  if (text.empty()) return false;
  std::smatch m;
  if (std::regex_match(text, m, pattern) && (!m[2].matched || inList(accounts, m[2].str(), false))) return true;
  return inList(extra, text, true);
}

std::optional<zel::ObsTarget> referenceTarget(std::string_view rawHost, std::string_view rawPort) {
  static const std::regex kHost("[A-Za-z0-9._%:\\[\\]-]{1,253}");
  static const std::regex kPort("[+-]?0*([0-9]{1,5})");
  std::string host = trim(trim(rawHost, kSpace), "[]");
  std::string port = trim(rawPort, kSpace);
  if (port.empty()) port = "4455";
  std::smatch m;
  if (!std::regex_match(port, m, kPort) || port[0] == '-') return std::nullopt;
  long value = std::stol(m[1].str());
  if (value < 1 || value > 65535 || !std::regex_match(host, kHost)) return std::nullopt;
  std::string address = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  return zel::ObsTarget{host, port, address};
}

void checkTarget(std::string_view rawHost, std::string_view rawPort) {
  auto got = zel::obsTarget(rawHost, rawPort);
  auto want = referenceTarget(rawHost, rawPort);
  if (got.has_value() != want.has_value()) fail("obsTarget", std::string(rawHost) + "|" + std::string(rawPort), bool(got));
  if (got && (got->host != want->host || got->port != want->port || got->address != want->address)) {
    std::fprintf(stderr, "origin_host: obsTarget gave %s (host %s, port %s), reference %s\n", got->address.c_str(),
                 got->host.c_str(), got->port.c_str(), want->address.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  static const zel::OriginPolicy policy(kPanel, kWorker, kDomain, kAccounts, kExtra);
  static const std::regex pattern = originPattern(kPanel, kWorker, kDomain);
  if (bool got = policy.allows(input); got != referenceAllows(pattern, kAccounts, kExtra, input)) {
    fail("allows", input, got);
  }

  static const std::regex builtPattern =
      originPattern(zel::build::panelHost, zel::build::workerName, zel::build::workerDomain);
  if (bool got = zel::originAllowed(input);
      got != referenceAllows(builtPattern, zel::build::workerAccount, zel::build::extraOrigins, input)) {
    fail("originAllowed", input, got);
  }

  size_t nul = input.find('\0');
  checkTarget(input.substr(0, nul), nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
  return 0;
}
