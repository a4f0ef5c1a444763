// Tests of the no-tray-host notice on a private session bus, with a fake StatusNotifier
// watcher (with or without a host) and a fake notification service.
#include "platform/tray_host_notice.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

#include "core/eintr.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

// A session bus that starts no services, so only the test's fakes answer.
constexpr const char* kBusConfig =
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
    "<policy context='default'><allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
    "<allow own='*'/></policy></busconfig>";

// A private dbus-daemon for one test, ended with it; address "" when it cannot be started.
class PrivateBus {
 public:
  // Writes the bus config into the temporary directory, then forks a dbus-daemon that prints its
  // address into a pipe while the parent reads it. If pipe or fork fails, or exec fails (the child
  // exits and the parent's read sees end of file), address_ stays empty and the test skips.
  PrivateBus() {
    std::ofstream(config_ / "bus.conf") << kBusConfig;
    std::string configArg = "--config-file=" + (config_ / "bus.conf").string();
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // PR_SET_PDEATHSIG has no effect if the parent is already gone, so a child whose parent
      // changed before the prctl call exits at once rather than outliving the test.
      if (::getppid() != parent) ::_exit(127);
      ::close(fds[0]);
      // The daemon inherits the pipe's write end and writes its address there, ending with a
      // newline.
      std::string fd = "--print-address=" + std::to_string(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", fd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Reads one byte at a time and stops at the newline, at end of file or on a read error, so the
    // address never holds the newline; pid_ > 0 skips reading when fork failed.
    char c;
    while (pid_ > 0 && retryEintr([&] { return ::read(fds[0], &c, 1); }) == 1 && c != '\n') address_ += c;
    ::close(fds[0]);
  }
  // Only a started child is signalled and then reaped, so no zombie is left; config_ is destroyed
  // after this body, so the daemon is gone before its config directory is removed.
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    retryEintr([&] { return ::waitpid(pid_, nullptr, 0); });
  }
  const std::string& address() const { return address_; }

 private:
  // Declared first, so the directory exists before the constructor body writes bus.conf into it.
  testkit::TempDir config_{"zel-bus-"};
  pid_t pid_ = -1;
  std::string address_;
};

// Authenticates as a client and registers on the bus, so the connection gets a unique name and can
// own names; returns nullptr on failure because no GError is collected.
GDBusConnection* connect(const std::string& address) {
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
}

// Asks the bus daemon for `name` with flags 0; only a reply is checked, not the reply code.
void ownName(GDBusConnection* conn, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
}

// The watcher interface comes first and the notification interface second, because startDesktop
// picks them as interfaces[0] and interfaces[1].
constexpr const char* kFakesXml =
    "<node>"
    "<interface name='org.kde.StatusNotifierWatcher'>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'>"
    "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
    "</method>"
    "</interface>"
    "</node>";

// The desktop's side, on a connection of its own: a watcher that says whether a host is
// registered, and a notification service that keeps each notification as its text form.
struct Fakes {
  // The watcher's answer to every property read; set from the case before the object is
  // registered.
  bool host = false;
  // One entry per Notify call, holding the call's parameters in GVariant text form, which the test
  // compares with one exact string.
  std::vector<std::string> notifications;

  // Ignores the property name and answers every read with `host`, since the watcher declares only
  // one property.
  static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer self) {
    return g_variant_new_boolean(static_cast<Fakes*>(self)->host);
  }
  // Ignores the method name, records the parameters and answers every call with the id 7.
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer self) {
    gchar* text = g_variant_print(params, FALSE);
    static_cast<Fakes*>(self)->notifications.emplace_back(text);
    g_free(text);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  }
};

// `bus` false leaves the app without a connection; `watcher` and `notifications` choose which
// fakes own their names, `host` is the watcher's answer and `want` the outcome the check must
// report.
struct Case {
  const char* name;
  bool bus, watcher, host, notifications;
  TrayHostOutcome want;
};

class TrayHostNoticeTest : public testing::TestWithParam<Case> {
 protected:
  // A fresh context made thread-default, so D-Bus replies and the check's sources are dispatched
  // only while runCheck or TearDown iterates it.
  void SetUp() override {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
  }
  // Connections and node info are released first, then the context is drained so work queued by
  // their release runs before the context is popped and freed.
  void TearDown() override {
    if (desktop_ != nullptr) g_object_unref(desktop_);
    if (app_ != nullptr) g_object_unref(app_);
    if (info_ != nullptr) g_dbus_node_info_unref(info_);
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Puts the fakes the case names on the bus.
  void startDesktop(const std::string& address, const Case& c) {
    desktop_ = connect(address);
    ASSERT_NE(desktop_, nullptr);
    info_ = g_dbus_node_info_new_for_xml(kFakesXml, nullptr);
    // The watcher answers only property reads and the notifier only method calls; both pass fakes_
    // as the callbacks' user data.
    static const GDBusInterfaceVTable watcher = {nullptr, Fakes::getProperty, nullptr, {}};
    static const GDBusInterfaceVTable notifier = {Fakes::call, nullptr, nullptr, {}};
    fakes_.host = c.host;
    if (c.watcher) {
      // Registration returns 0 on failure; the object is registered before its name is owned, so a
      // caller that finds the name also finds the object.
      ASSERT_NE(g_dbus_connection_register_object(desktop_, "/StatusNotifierWatcher", info_->interfaces[0],
                                                  &watcher, &fakes_, nullptr, nullptr),
                0u);
      ownName(desktop_, "org.kde.StatusNotifierWatcher");
    }
    if (c.notifications) {
      ASSERT_NE(g_dbus_connection_register_object(desktop_, "/org/freedesktop/Notifications", info_->interfaces[1],
                                                  &notifier, &fakes_, nullptr, nullptr),
                0u);
      ownName(desktop_, "org.freedesktop.Notifications");
    }
  }

  // Runs the context until the check is done, for at most 20 s.
  std::optional<TrayHostOutcome> runCheck(GDBusConnection* bus, NoticeAlert alert) {
    // Set by the check's callback; stays empty if the 20 s limit fires first.
    std::optional<TrayHostOutcome> outcome;
    bool late = false;
    GSource* check = checkTrayHost(bus, 10ms, std::move(alert), [&](TrayHostOutcome o) { outcome = o; });
    GSource* limit = g_timeout_source_new_seconds(20);
    // The comma expression sets *late to true and then yields G_SOURCE_REMOVE, so the limit fires
    // once.
    g_source_set_callback(limit, [](gpointer late) { return *static_cast<bool*>(late) = true, G_SOURCE_REMOVE; },
                          &late, nullptr);
    g_source_attach(limit, context_);
    while (!outcome && !late) g_main_context_iteration(context_, TRUE);
    // Destroys the limit when the outcome came first, so it cannot later write to `late` after
    // this frame has returned.
    g_source_destroy(limit);
    g_source_unref(limit);
    g_source_unref(check);
    return outcome;
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* desktop_ = nullptr;
  // Stays null in the NoSessionBus case, so the check is given no connection.
  GDBusConnection* app_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  Fakes fakes_;
};

TEST_P(TrayHostNoticeTest, TellsOnceWhenNoHostShowsTheIcon) {
  const Case& c = GetParam();
  PrivateBus bus;
  // An empty address means the daemon could not be started, so the test skips instead of failing.
  if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon (apt-get install -y dbus)";
  // Without `bus` neither the fakes nor the app's connection are set up.
  if (c.bus) {
    startDesktop(bus.address(), c);
    app_ = connect(bus.address());
    ASSERT_NE(app_, nullptr);
  }
  // A second alert would call set_value again and throw std::future_error, so "once" is enforced
  // here.
  std::promise<std::pair<std::string, std::string>> alerted;
  auto alert = [&alerted](const std::string& title, const std::string& message) {
    alerted.set_value({title, message});
  };

  // A nullopt from the 20 s limit never equals c.want, so a hung check fails here.
  EXPECT_EQ(runCheck(app_, alert), c.want);

  // Empty unless the outcome is `notified`, and then exactly one notification, so a repeated
  // notification fails the comparison.
  std::vector<std::string> want;
  if (c.want == TrayHostOutcome::notified) {
    want.push_back(
        "('ZEL Overlay Connector', 0, 'io.kestrune.overlay-connector', 'ZEL Overlay Connector is running', "
        "\"This desktop shows no tray icons, so the connector's icon and menu are hidden. On GNOME, install and "
        "turn on the AppIndicator extension (Debian: gnome-shell-extension-appindicator) to show them.\", [], "
        "{'desktop-entry': <'io.kestrune.overlay-connector'>}, -1)");
  }
  EXPECT_EQ(fakes_.notifications, want);
  auto shown = alerted.get_future();
  if (c.want == TrayHostOutcome::alerted) {
    // The alerted case waits up to 10 s for the alert; every other case demands that none has been
    // given.
    ASSERT_EQ(shown.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(shown.get(), std::make_pair(std::string(kNoTrayHostTitle), std::string(kNoTrayHostMessage)));
  } else {
    EXPECT_EQ(shown.wait_for(0s), std::future_status::timeout);
  }
}

// Each Case's name becomes the test name; for example NoWatcher still expects `notified` because
// the notification service is present, while NoNotificationService expects `alerted`.
INSTANTIATE_TEST_SUITE_P(
    Desktops, TrayHostNoticeTest,
    testing::Values(Case{"HostRegistered", true, true, true, true, TrayHostOutcome::hostShown},
                    Case{"WatcherWithoutHost", true, true, false, true, TrayHostOutcome::notified},
                    Case{"NoWatcher", true, false, false, true, TrayHostOutcome::notified},
                    Case{"NoNotificationService", true, false, false, false, TrayHostOutcome::alerted},
                    Case{"NoSessionBus", false, false, false, false, TrayHostOutcome::alerted}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel
