// The folder chooser of the Linux desktop: a modal GTK "select folder" dialog.
// Builds without GTK have one that never chooses.
#pragma once

#include <string>

#include "core/folder_pick.h"

namespace zel {

// Lets the user choose a folder, starting in `current` when it is not empty, and
// blocks the calling thread until the dialog closes. The dialog runs on the GTK
// main thread: directly when called there, else handed to it and waited for (the
// main loop must then be running, or come to run). (path, true) or ("", false);
// ("", false) also when there is no display or no GTK in this build.
FolderPick pickFolderGtk(const std::string& current);

}  // namespace zel
