// The GTK folder chooser: a modal "select folder" dialog run on the GTK main thread.
#include <gtk/gtk.h>

#include "core/app_info.h"
#include "platform/folder_chooser.h"
#include "platform/gtk_main_thread.h"

namespace zel {
namespace {

// The message above the file list, wrapped to the dialog's width.
void addMessage(GtkWidget* dialog) {
  GtkWidget* label = gtk_label_new(kPickerMessage);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_margin_start(label, 6);
  gtk_widget_set_margin_end(label, 6);
  gtk_widget_set_margin_top(label, 6);
  gtk_widget_show(label);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(area), label, 0);
}

// Main thread only: shows the dialog and waits for its answer.
FolderPick runDialog(const std::string& current) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(kAppName, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "Choose",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  addMessage(dialog);
  if (!current.empty()) gtk_file_chooser_set_current_folder(chooser, current.c_str());
  gtk_window_present(GTK_WINDOW(dialog));

  FolderPick pick;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      pick = {.path = path, .chosen = true};
      g_free(path);
    }
  }
  gtk_widget_destroy(dialog);
  return pick;
}

}  // namespace

FolderPick pickFolderGtk(const std::string& current) {
  FolderPick pick;
  runOnGtkMain([&] { pick = runDialog(current); });
  return pick;
}

}  // namespace zel
