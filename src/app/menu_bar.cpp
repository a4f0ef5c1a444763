// Menu-bar mode: share service, relay and HTTP server wired to the menu controller.
#include "app/menu_bar.h"

#include <thread>

#include "app/settings.h"
#include "app/tray_ui.h"
#include "core/app_info.h"
#include "net/http_server.h"
#include "platform/autostart.h"
#include "relay/relay.h"
#include "share/share.h"

namespace zel {

int runMenuBar(int listenFd, Desktop& desktop, MenuKit& kit, const std::string& settingsPath,
               const std::function<void(int status)>& endProcess) {
  settings st = loadSettingsFrom(settingsPath);
  std::unique_ptr<Share> share = NewShare(st.SharedFolder);
  Autostart autostart(desktop);
  trayUI tray(st, settingsPath, *share, kit, desktop, autostart);
  share->Pick = [&desktop](const std::string& current) { return desktop.pickFolder(current); };
  share->Saved = [&tray](const std::string& dir) { tray.folderChosen(dir); };

  Relay relay;
  relay.Files = share.get();
  relay.OnChange = [&tray](int count, const std::string& obsAddress, const std::string& origin) {
    tray.update(count, obsAddress, origin);
  };
  HttpServerOptions options;
  options.headerTimeout = kHeaderTimeout;
  HttpServer server([&relay](ResponseWriter& w, const HttpRequest& req) { relay.ServeHTTP(w, req); },
                    options);
  // Serving that ends leaves the menu as it is.
  std::thread serving([&server, listenFd] { (void)server.serve(listenFd); });

  kit.run([&tray] { tray.ready(); }, [&server] { server.close(); });
  if (endProcess) endProcess(0);

  server.close();
  serving.join();
  tray.wait();
  share->stop();  // its folder choices may still report to the menu
  return 0;
}

}  // namespace zel
