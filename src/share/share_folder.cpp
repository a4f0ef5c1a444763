// The share service's folder: the chosen folder, its check and stored state, the
// folder choice through the picker, and the "folder" message that tells of them.
#include <sys/stat.h>

#include <string>

#include "share/messages.h"
#include "share/profiles_root.h"
#include "share/share.h"

namespace zel {

std::string Share::Dir() {
  MutexLock lock(mu_);
  return dir_;
}

std::string Share::stateNow() {
  MutexLock lock(mu_);
  return state_;
}

FolderCheck Share::check() {
  std::string dir = Dir();
  if (dir.empty()) return {std::string(kStateNone), ""};
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {std::string(kStateMissing), ""};
  return {std::string(kStateOk), profilesRoot(dir)};
}

void Share::SetDir(const std::string& folder) {
  {
    MutexLock lock(mu_);
    dir_ = folder;
    for (auto& [client, flags] : clients_) flags.ready = false;
  }
  if (Saved) Saved(folder);
  addJob([this] { refresh(true); });
}

void Share::choose() {
  std::string current;
  bool picks = false;
  {
    MutexLock lock(mu_);
    picks = Pick && !picking_;
    if (picks) {
      picking_ = true;
      current = dir_;
    }
  }
  toAll(folderMsg());  // now tells of the running choice, or repeats the state
  if (!picks) return;
  FolderPick pick = Pick(current);
  {
    MutexLock lock(mu_);
    picking_ = false;
  }
  if (pick.chosen && !pick.path.empty()) {
    SetDir(pick.path);  // its forced refresh sends the next folder message
  } else {
    toAll(folderMsg());
  }
}

std::string Share::folderMsg() {
  std::string dir, state;
  bool picking = false;
  {
    MutexLock lock(mu_);
    dir = dir_;
    state = state_;
    picking = picking_;
  }
  return zel::folderMsg(dir, static_cast<bool>(Pick), picking, state);
}

}  // namespace zel
