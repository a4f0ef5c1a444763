// The status page and its CORS answers for allowed origins.
#include "relay/status_page.h"

#include <strings.h>

#include "core/app_info.h"
#include "relay/origin_policy.h"

namespace zel {
namespace {

// A request counts as a preflight only when it is OPTIONS and also names the method it means to
// send; an OPTIONS without Access-Control-Request-Method gets the plain page.
bool isPreflight(const HttpRequest& req) {
  return req.method == "OPTIONS" && !req.header("Access-Control-Request-Method").empty();
}

void servePreflight(ResponseWriter& w, const HttpRequest& req, const std::string& origin) {
  w.setHeader("Access-Control-Allow-Origin", origin);
  w.setHeader("Access-Control-Allow-Methods", "GET");
  w.setHeader("Access-Control-Max-Age", "600");
  // Private-network access is granted only when the browser asks for it with "true", in any case.
  if (strcasecmp(req.header("Access-Control-Request-Private-Network").c_str(), "true") == 0) {
    w.setHeader("Access-Control-Allow-Private-Network", "true");
  }
  w.setHeader("Vary", "Origin");
  w.write(204, "");
}

}  // namespace

std::string statusText() { return std::string(kAppName) + " " + kVersion + " is running.\n"; }

void serveStatus(ResponseWriter& w, const HttpRequest& req) {
  const std::string origin = req.header("Origin");
  const bool allowed = !origin.empty() && originAllowed(origin);
  // Only allowed origins get a preflight answer; a disallowed origin's preflight falls through to
  // the plain 200 page without CORS headers.
  if (allowed && isPreflight(req)) return servePreflight(w, req, origin);
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  if (allowed) {
    w.setHeader("Access-Control-Allow-Origin", origin);
    w.setHeader("Vary", "Origin");
  }
  w.write(200, statusText());
}

}  // namespace zel
