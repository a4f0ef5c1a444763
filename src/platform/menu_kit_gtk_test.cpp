// Tests of the GTK menu-bar kit on a private X display: the menu it builds, calls
// from other threads and from the main thread, clicks, quitting and signals.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

#include "platform/folder_chooser.h"
#include "platform/gtk_main_thread.h"
#include "platform/gtk_test_display.h"
#include "platform/menu_kit.h"

// GTK, fontconfig and the session-bus client keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libfontconfig.so\nleak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libayatana\nleak:libdbusmenu\n";
}

namespace zel {
namespace {

// What a menu line shows, read from its widget on the main thread.
struct Shown {
  std::string label{};
  bool separator = false, check = false, active = false, sensitive = false, underline = false;
  bool operator==(const Shown&) const = default;
};

// The menu items of the kit's menu (the only menu these tests make), main thread only.
std::vector<GtkWidget*> menuWidgets() {
  std::vector<GtkWidget*> out;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child == nullptr || !GTK_IS_MENU(child)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i != nullptr; i = i->next) out.push_back(GTK_WIDGET(i->data));
    g_list_free(items);
  }
  g_list_free(windows);
  return out;
}

std::vector<Shown> shownMenu() {
  std::vector<Shown> out;
  runOnGtkMain([&] {
    for (GtkWidget* w : menuWidgets()) {
      Shown s{.separator = GTK_IS_SEPARATOR_MENU_ITEM(w) != FALSE, .check = GTK_IS_CHECK_MENU_ITEM(w) != FALSE,
              .sensitive = gtk_widget_get_sensitive(w) != FALSE};
      if (!s.separator) {
        s.label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
        s.underline = gtk_menu_item_get_use_underline(GTK_MENU_ITEM(w)) != FALSE;
      }
      if (s.check) s.active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != FALSE;
      out.push_back(s);
    }
  });
  return out;
}

// Whether a dialog (the folder chooser) is on screen, main thread only.
bool dialogShown() {
  bool shown = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    shown = shown || (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)));
  }
  g_list_free(windows);
  return shown;
}

// A click on the n-th menu line, as a panel's click arrives.
void clickLine(size_t n) {
  runOnGtkMain([&] { gtk_menu_item_activate(GTK_MENU_ITEM(menuWidgets().at(n))); });
}

class MenuKitGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtkTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) to be had";
    std::string why;
    kit_ = newMenuKit(&why);
    ASSERT_NE(kit_, nullptr) << why;
  }
  std::unique_ptr<MenuKit> kit_;
};

TEST_F(MenuKitGtkTest, BuildsTheMenuFromAnotherThreadAndQuits) {
  std::thread::id mainThread = std::this_thread::get_id(), readyThread;
  std::vector<Shown> shown;
  MenuItem fromMain = -1;
  int exits = 0;
  kit_->run(
      [&] {
        readyThread = std::this_thread::get_id();
        static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        static const std::uint8_t svg[] = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
        kit_->setIcon(png, svg);
        kit_->setTooltip("ZEL Overlay Connector");
        MenuItem status = kit_->addItem("Ready: waiting", "");
        kit_->disable(status);
        kit_->addSeparator();
        MenuItem folder = kit_->addItem("Shared Folder: None", "");
        kit_->setTitle(folder, "Shared Folder: /srv/my_profiles");
        MenuItem on = kit_->addCheckItem("Start when I log in", "", false);
        kit_->check(on);
        MenuItem off = kit_->addCheckItem("Off", "", true);
        kit_->uncheck(off);
        kit_->disable(off);
        kit_->enable(off);
        EXPECT_TRUE(kit_->checked(on));
        EXPECT_FALSE(kit_->checked(off));
        // On the main thread a kit call runs at once instead of waiting for itself.
        runOnGtkMain([&] { fromMain = kit_->addItem("Quit ZEL Overlay Connector", ""); });
        shown = shownMenu();
        kit_->quit();
        kit_->quit();
      },
      [&] { ++exits; });

  EXPECT_NE(readyThread, mainThread);
  EXPECT_EQ(fromMain, 5);
  EXPECT_EQ(exits, 0);
  std::vector<Shown> want = {
      {.label = "Ready: waiting"},
      {.separator = true, .sensitive = true},
      {.label = "Shared Folder: /srv/my_profiles", .sensitive = true},
      {.label = "Start when I log in", .check = true, .active = true, .sensitive = true},
      {.label = "Off", .check = true, .sensitive = true},
      {.label = "Quit ZEL Overlay Connector", .sensitive = true},
  };
  EXPECT_EQ(shown, want);

  // Once the loop has ended, calls from other threads return instead of waiting.
  std::async(std::launch::async, [&] { EXPECT_EQ(kit_->addItem("late", ""), -1); }).get();
}

TEST_F(MenuKitGtkTest, ClicksReachAWaitingThreadAndLeaveTheCheckMark) {
  MenuItem got = -1;
  std::vector<Shown> shown;
  bool checkedAfter = true;
  kit_->run(
      [&] {
        MenuItem plain = kit_->addItem("Open", "");
        MenuItem box = kit_->addCheckItem("Start when I log in", "", false);
        clickLine(0);  // nobody waits: dropped, not kept for the waiter below
        auto waiter = std::async(std::launch::async, [&] { return kit_->waitClick({plain, box}); });
        while (waiter.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) clickLine(1);
        got = waiter.get();
        checkedAfter = kit_->checked(box);
        shown = shownMenu();
        kit_->quit();
      },
      [] {});
  EXPECT_EQ(got, 1);
  EXPECT_FALSE(checkedAfter);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(shown[1].active);
}

TEST_F(MenuKitGtkTest, ATerminationSignalCallsOnExitOnTheMainThread) {
  std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::thread::id> exitThreads;
  kit_->run([] { ::kill(::getpid(), SIGTERM); },
            [&] { exitThreads.push_back(std::this_thread::get_id()); });
  EXPECT_EQ(exitThreads, std::vector<std::thread::id>{mainThread});
}

// The folder chooser runs a loop of its own inside the kit's: the signal still ends
// the kit's loop, with the chooser answered as closed.
TEST_F(MenuKitGtkTest, ATerminationSignalEndsAnOpenFolderChooser) {
  std::vector<std::thread::id> exitThreads;
  FolderPick pick{.path = "untouched", .chosen = true};
  std::future<void> signaller;
  kit_->run(
      [&] {
        signaller = std::async(std::launch::async, [] {
          bool shown = false;
          while (!shown) {
            if (!runOnGtkMain([&] { shown = dialogShown(); })) return;  // the loop has gone
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          ::kill(::getpid(), SIGTERM);
        });
        pick = pickFolderGtk("");
      },
      [&] { exitThreads.push_back(std::this_thread::get_id()); });
  signaller.get();
  EXPECT_EQ(exitThreads, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(pick, (FolderPick{}));
}

TEST_F(MenuKitGtkTest, CallsMadeBeforeTheLoopRunsWaitForIt) {
  auto early = std::async(std::launch::async, [&] { return kit_->addItem("early", ""); });
  MenuItem got = -1;
  kit_->run(
      [&] {
        got = early.get();
        kit_->quit();
      },
      [] {});
  EXPECT_EQ(got, 0);
}

}  // namespace
}  // namespace zel
