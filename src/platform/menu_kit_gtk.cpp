// The Linux menu-bar kit: an Ayatana AppIndicator (a StatusNotifierItem on the
// session bus, with its menu exported over dbusmenu) and a GTK 3 menu, driven by
// gtk_main on the process's main thread.
//
// Every operation runs on the main thread (gtk_main_thread.h) and is waited for.
// The GTK objects below are touched only there and need no lock. Clicks arrive on
// the main thread in the "activate" handler, which hands them to waiting threads
// (click_waiters.h) and never waits: callers hold locks of their own while they wait
// for the main thread, so the main thread must never wait for anything.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <glib-unix.h>
#include <thread>
#include <vector>

#include "core/app_info.h"
#include "platform/click_waiters.h"
#include "platform/gtk_main_thread.h"
#include "platform/icon_folder.h"
#include "platform/menu_kit.h"
#include "platform/tray_host_notice.h"

namespace zel {
namespace {

constexpr const char* kIndicatorId = "io.kestrune.overlay-connector";
constexpr const char* kItemKey = "zel-menu-item";  // the MenuItem number on each item widget
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr guint kRegisterRetryMs = 50;
constexpr int kRegisterTries = 200;  // 10 s for the library to put the item on the bus

// The base of the private icon folder: $XDG_RUNTIME_DIR, else /tmp.
std::string iconBase() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' ? runtime : "/tmp";
}

// Dialogs still open (the folder chooser) run loops of their own that would keep
// the process from ending: answer them as closed.
void closeDialogs() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
  }
  g_list_free(windows);
}

class GtkMenuKit : public MenuKit {
 public:
  // On the main thread, after initGtkMainThread. Calls from other threads queue
  // from here on until run's loop takes them.
  GtkMenuKit() : menu_(gtk_menu_new()), icons_(iconBase()) {
    g_object_ref_sink(menu_);
    gioLogHandler_ = g_log_set_handler("GLib-GIO", G_LOG_LEVEL_CRITICAL, onGioCritical, this);
    openGtkMainWork();
  }
  ~GtkMenuKit() override {
    g_log_remove_handler("GLib-GIO", gioLogHandler_);
    if (registerSource_ != 0) g_source_remove(registerSource_);
    if (indicator_ != nullptr) g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  // Calls from other threads that come before the loop runs wait for it; `ready`
  // only starts once the loop is up.
  void run(std::function<void()> ready, std::function<void()> onExit) override {
    onExit_ = std::move(onExit);
    showIndicator();
    std::thread readyThread;
    if (!quitDone_) {
      std::vector<guint> signalSources;
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) signalSources.push_back(g_unix_signal_add(sig, onSignal, this));
      startReady_ = [&] { readyThread = std::thread(std::move(ready)); };
      g_idle_add(onLoopUp, this);
      GSource* notice = noticeMissingTrayHost();  // where no panel shows the icon, the user is told once
      gtk_main();
      g_source_destroy(notice);
      g_source_unref(notice);
      for (guint id : signalSources) g_source_remove(id);
    }
    // From here on kit calls from other threads return at once, so the ready
    // thread cannot be stuck waiting for the loop.
    closeGtkMainWork();
    if (readyThread.joinable()) readyThread.join();
    icons_.clear();
  }

  void quit() override {
    onMain([this] {
      if (!quitDone_) endLoop();
    });
  }

  // Panels here recolour a symbolic icon to suit themselves; a template image they
  // would show as it is, black.
  void setIcon(std::span<const std::uint8_t>, std::span<const std::uint8_t> symbolicSvg) override {
    onMain([&] { icons_.replace(symbolicSvg, [this] { applyIcon(); }); });  // a failure keeps the old icon
  }

  // An AppIndicator has no tooltip. The text becomes its title (the item's Title
  // property, which panels show on hover) and the icon's accessible description.
  void setTooltip(const std::string& text) override {
    onMain([&] {
      tooltip_ = text;
      applyTooltip();
    });
  }

  MenuItem addItem(const std::string& title, const std::string& tooltip) override {
    MenuItem item = -1;
    onMain([&] { item = append(gtk_menu_item_new_with_label(title.c_str()), tooltip, false, false); });
    return item;
  }
  MenuItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) override {
    MenuItem item = -1;
    onMain([&] {
      GtkWidget* w = gtk_check_menu_item_new_with_label(title.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
      item = append(w, tooltip, true, checked);
    });
    return item;
  }
  void addSeparator() override {
    onMain([&] { append(gtk_separator_menu_item_new(), "", false, false); });
  }

  void setTitle(MenuItem item, const std::string& title) override {
    onMain([&] {
      if (Entry* e = entry(item)) gtk_menu_item_set_label(GTK_MENU_ITEM(e->widget), title.c_str());
    });
  }
  void enable(MenuItem item) override { setSensitive(item, true); }
  void disable(MenuItem item) override { setSensitive(item, false); }
  void check(MenuItem item) override { setChecked(item, true); }
  void uncheck(MenuItem item) override { setChecked(item, false); }
  bool checked(MenuItem item) override {
    bool on = false;
    onMain([&] {
      if (Entry* e = entry(item)) on = e->checked;
    });
    return on;
  }

  MenuItem waitClick(std::initializer_list<MenuItem> items) override { return clickWaiters_.wait(items); }

 private:
  // A menu line; `checked` is the check mark the program set, which a click does
  // not change.
  struct Entry {
    GtkWidget* widget;
    gulong activateHandler = 0;
    bool checkItem = false;
    bool checked = false;
  };

  // Runs `f` on the main thread and waits; once the loop has ended, not at all.
  template <class F>
  static void onMain(F&& f) {
    runOnGtkMain(std::function<void()>(std::forward<F>(f)));
  }

  static gboolean onLoopUp(gpointer self) {
    static_cast<GtkMenuKit*>(self)->startReady_();
    return G_SOURCE_REMOVE;
  }

  // SIGTERM, SIGINT, SIGHUP: the system ends the application. The signal may come
  // while a dialog's own loop runs inside gtk_main (the folder chooser).
  static gboolean onSignal(gpointer self) {
    auto* kit = static_cast<GtkMenuKit*>(self);
    if (kit->quitDone_) return G_SOURCE_CONTINUE;
    if (kit->onExit_) kit->onExit_();
    kit->endLoop();
    return G_SOURCE_CONTINUE;
  }

  // Main thread: makes gtk_main return. gtk_main_quit alone would leave an open
  // dialog's loop running, and a dialog still queued would open after it; so the
  // queued calls are released unrun first and open dialogs are answered as closed.
  void endLoop() {
    quitDone_ = true;
    closeGtkMainWork();
    closeDialogs();
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static void onActivate(GtkMenuItem* widget, gpointer self) {
    auto* kit = static_cast<GtkMenuKit*>(self);
    MenuItem item = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kItemKey));
    if (Entry* e = kit->entry(item); e != nullptr && e->checkItem) kit->showCheck(*e);
    (void)kit->clickWaiters_.deliver(item);
  }

  // libayatana-appindicator fetches its bus connection and looks for the panel's
  // watcher at the same time. When the watcher's answer comes first, it makes the
  // watcher proxy without a connection (GLib reports g_dbus_proxy_new's failed
  // assertion, on the main thread) and never registers its item, so no icon shows.
  // On that report we register the item ourselves once the library has put it on
  // the bus, as the library would have: same connection, same object path.
  static void onGioCritical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
    auto* kit = static_cast<GtkMenuKit*>(self);
    bool lostWatcher = message != nullptr && std::strstr(message, "g_dbus_proxy_new") != nullptr &&
                       std::strstr(message, "G_IS_DBUS_CONNECTION") != nullptr;
    if (lostWatcher && onGtkMainThread() && kit->indicator_ != nullptr && kit->registerSource_ == 0) {
      kit->registerTries_ = 0;
      kit->registerSource_ = g_timeout_add(kRegisterRetryMs, onRegisterItem, kit);
      return;
    }
    g_log_default_handler(domain, level, message, nullptr);
  }

  static gboolean onRegisterItem(gpointer self) {
    auto* kit = static_cast<GtkMenuKit*>(self);
    bool done = registerItem() || ++kit->registerTries_ >= kRegisterTries;
    if (done) kit->registerSource_ = 0;
    return done ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }

  // Registers the item with the watcher once it is on the bus; false while it is not.
  static bool registerItem() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // the shared one
    if (bus == nullptr) return true;  // nothing to be done
    std::string path = itemPath();
    bool exported = itemExported(bus, path);
    if (exported) {
      g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                             g_variant_new("(s)", path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
    }
    g_object_unref(bus);
    return exported;
  }

  // The library's object path for the item: its id with every character but
  // letters, digits and "_" made "_".
  static std::string itemPath() {
    std::string id = kIndicatorId;
    for (char& c : id) {
      if (!g_ascii_isalnum(c) && c != '_') c = '_';
    }
    return "/org/ayatana/NotificationItem/" + id;
  }

  // Whether the library has put the item on the bus: then a second object with its
  // interface at its path is refused. Runs on the main thread, where the library
  // exports it, and takes the trial object off again at once.
  static bool itemExported(GDBusConnection* bus, const std::string& path) {
    static GDBusInterfaceInfo item = {-1, const_cast<gchar*>(kItemInterface), nullptr, nullptr, nullptr, nullptr};
    GError* error = nullptr;
    guint trial = g_dbus_connection_register_object(bus, path.c_str(), &item, nullptr, nullptr, nullptr, &error);
    if (trial != 0) g_dbus_connection_unregister_object(bus, trial);
    bool exported = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS);
    if (error != nullptr) g_error_free(error);
    return exported;
  }

  void showIndicator() {
    if (indicator_ != nullptr) return;
    indicator_ = app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    applyIcon();
    applyTooltip();
  }

  void applyIcon() {
    if (indicator_ == nullptr || icons_.name().empty()) return;
    app_indicator_set_icon_theme_path(indicator_, icons_.path().c_str());
    app_indicator_set_icon_full(indicator_, icons_.name().c_str(), tooltip_.c_str());
  }
  void applyTooltip() {
    if (indicator_ == nullptr) return;
    app_indicator_set_title(indicator_, tooltip_.c_str());
    applyIcon();
  }

  // Shows `w` at the end of the menu (the exported menu only follows visible
  // items) and returns its number.
  MenuItem append(GtkWidget* w, const std::string& tooltip, bool checkItem, bool checked) {
    auto item = static_cast<MenuItem>(entries_.size());
    if (!tooltip.empty()) gtk_widget_set_tooltip_text(w, tooltip.c_str());
    gtk_widget_show(w);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    Entry e{.widget = w, .checkItem = checkItem, .checked = checked};
    if (!GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      g_object_set_data(G_OBJECT(w), kItemKey, GINT_TO_POINTER(item));
      e.activateHandler = g_signal_connect(w, "activate", G_CALLBACK(onActivate), this);
    }
    entries_.push_back(e);
    return item;
  }

  Entry* entry(MenuItem item) {
    if (item < 0 || static_cast<size_t>(item) >= entries_.size()) return nullptr;
    return &entries_[static_cast<size_t>(item)];
  }

  void setSensitive(MenuItem item, bool on) {
    onMain([&] {
      if (Entry* e = entry(item)) gtk_widget_set_sensitive(e->widget, on);
    });
  }

  void setChecked(MenuItem item, bool on) {
    onMain([&] {
      Entry* e = entry(item);
      if (e == nullptr || !e->checkItem) return;
      e->checked = on;
      showCheck(*e);
    });
  }

  // Makes the widget show the check mark the program set, without a click of our own.
  void showCheck(Entry& e) {
    auto* w = GTK_CHECK_MENU_ITEM(e.widget);
    if (gtk_check_menu_item_get_active(w) == static_cast<gboolean>(e.checked)) return;
    g_signal_handler_block(w, e.activateHandler);
    gtk_check_menu_item_set_active(w, e.checked);
    g_signal_handler_unblock(w, e.activateHandler);
  }

  // Main thread only.
  GtkWidget* menu_;
  AppIndicator* indicator_ = nullptr;
  std::vector<Entry> entries_;  // indexed by MenuItem
  std::string tooltip_ = kAppName;
  IconFolder icons_;  // the icon's file and its private folder
  bool quitDone_ = false;  // quit or a signal has ended the loop
  guint gioLogHandler_ = 0;
  guint registerSource_ = 0;  // our own registration of the item, while it is pending
  int registerTries_ = 0;
  std::function<void()> onExit_;
  std::function<void()> startReady_;

  // Any thread; the main thread delivers clicks to it without waiting.
  ClickWaiters clickWaiters_;
};

}  // namespace

std::unique_ptr<MenuKit> newMenuKit(std::string* whyNot) {
  if (!initGtkMainThread()) {
    if (whyNot != nullptr) *whyNot = "no display could be opened";
    return nullptr;
  }
  return std::make_unique<GtkMenuKit>();
}

}  // namespace zel
