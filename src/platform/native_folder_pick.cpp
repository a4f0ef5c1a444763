// pickFolderThrough: the strings passed down live in std::string for the call; the
// buffer that comes back is owned at once, so it is freed on every way out.
#include "platform/native_folder_pick.h"

#include <cstdlib>
#include <memory>

namespace zel {

FolderPick pickFolderThrough(NativePickFolder native, const std::string& current) {
  const std::string message = kPickerMessage;
  const std::string folder = current;
  std::unique_ptr<char, decltype(&std::free)> picked(
      native(message.c_str(), folder.empty() ? nullptr : folder.c_str()), &std::free);
  if (!picked) return {};
  return {.path = picked.get(), .chosen = true};
}

}  // namespace zel
