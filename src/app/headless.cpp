// Headless mode: share service, relay, HTTP server and log, on the calling thread.
#include "app/headless.h"

#include "core/app_info.h"
#include "net/http_server.h"
#include "net/listener.h"
#include "relay/relay.h"
#include "share/share.h"

namespace zel {

// The share service, relay and server live in this frame, and the lambdas handed between them
// capture by reference, so they stay valid only until this function returns.
int runHeadless(int listenFd, const std::string& folder, Log& log,
                const std::function<void(int status)>& endProcess) {
  log.print(std::string(kAppName) + " " + kVersion + " listening on " + boundAddress(listenFd) +
            " (shared folder: " + quote(folder) + ")");
  std::unique_ptr<Share> share = NewShare(folder);
  share->Failed = [&log](const std::string& line) { log.print(line); };
  Relay relay;
  relay.Files = share.get();
  relay.OnChange = changeLog(log);
  HttpServerOptions options;
  options.headerTimeout = kHeaderTimeout;
  HttpServer server([&relay](ResponseWriter& w, const HttpRequest& req) { relay.ServeHTTP(w, req); }, options);
  // serve() returns only with an error; its message becomes the second and last log line, and the
  // status is always 1.
  Error err = server.serve(listenFd);
  log.print(err.message());
  if (endProcess) endProcess(1);
  return 1;
}

// The returned hook keeps a reference to `log`, so `log` must outlive every relay that can call
// it.
std::function<void(int, const std::string&, const std::string&)> changeLog(Log& log) {
  return [&log](int count, const std::string& obsAddress, const std::string& origin) {
    log.print(std::to_string(count) + " connected (last: " + obsAddress + " from " + origin + ")");
  };
}

}  // namespace zel
