// checkTrayHost: the watcher's IsStatusNotifierHostRegistered, then Notify, over GDBus.
#include "platform/tray_host_notice.h"

#include <thread>

#include "core/app_info.h"
#include "platform/autostart.h"
#include "platform/desktop.h"

namespace zel {
namespace {

// Waits out a grace period, then asks the panel's StatusNotifierWatcher whether a host is
// registered; without one it sends a desktop notification, and if that gets no answer it raises an
// alert. A Check record carries the bus, the alert and the done callback through the chain of
// asynchronous calls. The timer keeps one record, which freeCheck frees when the source is
// destroyed; onGraceOver moves its contents into a fresh record that the D-Bus calls carry. Every
// branch ends in finish, which reports the outcome and frees the record it was given.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 10000;

// One check's state, held by the timer or by whichever D-Bus call is pending.
struct Check {
  GDBusConnection* bus;  // owned reference, or null
  NoticeAlert alert;
  std::function<void(TrayHostOutcome)> done;
};

void freeCheck(gpointer data);

void finish(Check* c, TrayHostOutcome outcome) {
  if (outcome == TrayHostOutcome::alerted) {
    // The alert is copied into the thread because the record is freed just below while the alert
    // may still be running.
    std::thread([alert = c->alert] { alert(kNoTrayHostTitle, kNoTrayHostMessage); }).detach();
  }
  if (c->done) c->done(outcome);
  freeCheck(c);
}

void onNotified(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  // A Notify that fails or times out gives a null reply, so the user is alerted instead.
  finish(static_cast<Check*>(data), reply != nullptr ? TrayHostOutcome::notified : TrayHostOutcome::alerted);
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout);
// a notification service may be started by the bus for it.
void notify(Check* c) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppLabel));
  // The nullptr for "as" gives an empty actions array, and -1 leaves the expiry to the server.
  GVariant* args = g_variant_new("(susssasa{sv}i)", kAppName, 0u, kAppLabel, kNoTrayHostTitle,
                                 kNoTrayHostMessage, nullptr, &hints, -1);
  g_dbus_connection_call(c->bus, kNotifyName, "/org/freedesktop/Notifications", kNotifyName, "Notify", args,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, onNotified, c);
}

void onHostAnswer(GObject* bus, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Check*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  bool host = false;
  if (reply != nullptr) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value that is not a boolean counts as no host, and so does a failed Get, such as when no
    // watcher is running.
    host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (host) finish(c, TrayHostOutcome::hostShown);
  else notify(c);
}

// The watcher is the panel's own; it is asked, never started. The timer's record stays
// with the timer (freed with it); the calls carry a record of their own.
gboolean onGraceOver(gpointer data) {
  auto* c = new Check(std::move(*static_cast<Check*>(data)));
  // Without this, freeCheck on the timer's record would unref the bus that the moved record now
  // owns.
  static_cast<Check*>(data)->bus = nullptr;
  // With no bus a notification cannot be sent either, so the alert comes at once.
  if (c->bus == nullptr) {
    finish(c, TrayHostOutcome::alerted);
    return G_SOURCE_REMOVE;
  }
  g_dbus_connection_call(c->bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                         onHostAnswer, c);
  return G_SOURCE_REMOVE;
}

void freeCheck(gpointer data) {
  auto* c = static_cast<Check*>(data);
  if (c->bus != nullptr) g_object_unref(c->bus);
  delete c;
}

}  // namespace

GSource* checkTrayHost(GDBusConnection* bus, std::chrono::milliseconds grace, NoticeAlert alert,
                       std::function<void(TrayHostOutcome)> done) {
  auto* c = new Check{bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr, std::move(alert),
                      std::move(done)};
  GSource* timer = g_timeout_source_new(static_cast<guint>(grace.count()));
  // freeCheck runs when the source is destroyed, whether after it fires or when it is cancelled
  // early.
  g_source_set_callback(timer, onGraceOver, c, freeCheck);
  g_source_attach(timer, g_main_context_get_thread_default());
  return timer;
}

GSource* noticeMissingTrayHost() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // the shared one, or null
  GSource* timer = checkTrayHost(bus, kTrayHostGrace, [](const std::string& title, const std::string& message) {
    newDesktop()->alert(title, message);
  });
  // checkTrayHost took its own reference, so this one is dropped.
  if (bus != nullptr) g_object_unref(bus);
  return timer;
}

}  // namespace zel
