// Folder watching in the portable-core build: none, so that build finds every change
// by the poll, as a system without change notification would.
#include "share/folder_watch.h"

namespace zel {

std::unique_ptr<FolderWatch> watchFolders(std::function<void()>, size_t) { return watchNothing(); }

}  // namespace zel
