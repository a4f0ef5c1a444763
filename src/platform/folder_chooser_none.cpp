// The folder chooser of a build without GTK: it never chooses.
#include "platform/folder_chooser.h"

namespace zel {

FolderPick pickFolderGtk(const std::string&) { return {}; }

}  // namespace zel
