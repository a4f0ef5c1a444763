// Tests of the GTK folder chooser on a private X display: where it starts, what a
// choice and a cancel give, from another thread and from the main thread itself.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>

#include "platform/folder_chooser.h"
#include "platform/gtk_main_thread.h"
#include "platform/gtk_test_display.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

// The user's part: answers the next chooser dialog on the main thread, choosing
// `choose` (or cancelling when it is empty). With `awaitStart`, it first waits for
// the dialog to show a folder and notes it in `startedIn`. The dialog loads folders
// in the background, so each step waits for the last.
struct User {
  std::string choose;
  bool awaitStart = true;
  std::string startedIn{};
  bool looked = false, answered = false;

  static gboolean answer(gpointer self) {
    auto* user = static_cast<User*>(self);
    GtkWidget* dialog = openChooser();
    if (dialog == nullptr) return G_SOURCE_CONTINUE;
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    std::string now = currentFolder(chooser);
    if (!user->looked) {
      if (user->awaitStart && now.empty()) return G_SOURCE_CONTINUE;
      user->startedIn = now;
      user->looked = true;
      if (!user->choose.empty()) gtk_file_chooser_set_current_folder(chooser, user->choose.c_str());
    }
    if (!user->choose.empty() && now != user->choose) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), user->choose.empty() ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
    user->answered = true;
    return G_SOURCE_REMOVE;
  }

  static std::string currentFolder(GtkFileChooser* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string out = folder != nullptr ? folder : "";
    g_free(folder);
    return out;
  }

  static GtkWidget* openChooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        found = GTK_WIDGET(w->data);
      }
    }
    g_list_free(windows);
    return found;
  }
};

// Runs the main loop while pickFolderGtk(current) runs, on another thread or on the
// main thread itself, and `user` answers the dialog.
FolderPick pickAnswered(const std::string& current, bool onMain, User& user) {
  openGtkMainWork();
  g_timeout_add(10, User::answer, &user);
  FolderPick pick;
  std::future<void> other;
  auto pickThenStop = [&] {
    pick = pickFolderGtk(current);
    runOnGtkMain([] { gtk_main_quit(); });
  };
  if (onMain) {
    g_idle_add(
        [](gpointer f) {
          (*static_cast<decltype(pickThenStop)*>(f))();
          return G_SOURCE_REMOVE;
        },
        &pickThenStop);
  } else {
    other = std::async(std::launch::async, pickThenStop);
  }
  gtk_main();
  if (other.valid()) other.get();
  return pick;
}

class FolderChooserGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtkTestDisplay()) GTEST_SKIP() << "no X display (Xvfb) to be had";
    std::filesystem::create_directories(root_ / "start");
    std::filesystem::create_directories(root_ / "chosen dir");
  }
  testkit::TempDir root_{"zel-chooser-"};
};

TEST_F(FolderChooserGtkTest, ChoosesOrCancels) {
  const std::string start = (root_ / "start").string(), chosen = (root_ / "chosen dir").string();
  struct Case {
    const char* name;
    bool onMain;
    std::string current, choose;
    FolderPick want;
  };
  const Case cases[] = {
      {"chosen from another thread", false, start, chosen, {chosen, true}},
      {"cancelled", false, start, "", {"", false}},
      {"chosen on the main thread", true, start, chosen, {chosen, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    User user{.choose = c.choose};
    EXPECT_EQ(pickAnswered(c.current, c.onMain, user), c.want);
    EXPECT_TRUE(user.answered);
    EXPECT_EQ(user.startedIn, start);
  }
}

TEST_F(FolderChooserGtkTest, WithoutACurrentFolderStartsWhereGtkChooses) {
  User user{.choose = (root_ / "start").string(), .awaitStart = false};
  EXPECT_EQ(pickAnswered("", false, user), (FolderPick{(root_ / "start").string(), true}));
  EXPECT_TRUE(user.answered);
}

}  // namespace
}  // namespace zel
