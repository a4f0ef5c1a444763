// The notice for desktops that show no tray icons: when no panel hosts StatusNotifier
// items (stock GNOME, without its AppIndicator extension), the menu-bar icon is hidden
// and the user cannot tell that the connector runs. Checked once after start; the
// user is then told by a desktop notification, or by an alert where no notification
// service answers. A host that turns up later shows the icon as usual.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

namespace zel {

inline constexpr const char* kNoTrayHostTitle = "ZEL Overlay Connector is running";
inline constexpr const char* kNoTrayHostMessage =
    "This desktop shows no tray icons, so the connector's icon and menu are hidden. "
    "On GNOME, install and turn on the AppIndicator extension "
    "(Debian: gnome-shell-extension-appindicator) to show them.";
// How long after start a panel has to register as a host (at login it may start after us).
inline constexpr std::chrono::milliseconds kTrayHostGrace{3000};

enum class TrayHostOutcome { hostShown, notified, alerted };

using NoticeAlert = std::function<void(const std::string& title, const std::string& message)>;

// After `grace`, asks the StatusNotifierWatcher on `bus` whether a host is registered;
// when none is (or there is no watcher, or no bus), sends the notification, and when
// that fails calls `alert` on a thread of its own. Runs on the calling thread's
// thread-default main context and returns at once; `done`, when set, is called there
// with the outcome. Takes its own reference to `bus`, which may be null. Returns the
// check's timer, of which the caller owns a reference: destroying it before `grace`
// is over (g_source_destroy) cancels the check.
GSource* checkTrayHost(GDBusConnection* bus, std::chrono::milliseconds grace, NoticeAlert alert,
                       std::function<void(TrayHostOutcome)> done = {});
// checkTrayHost on the session bus after kTrayHostGrace, alerting through this
// platform's desktop: what menu-bar mode runs on its main thread while its loop runs.
GSource* noticeMissingTrayHost();

}  // namespace zel
