// The menu bar's icon files on Linux. A tray indicator names its icon by a folder
// and a name, and panels read the file from there; this keeps that private folder
// and the one file in it. Each image gets a name of its own, since panels cache
// icons by name.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>

namespace zel {

class IconFolder {
 public:
  // The folder is made below `base` when the first icon is written.
  explicit IconFolder(std::string base) : base_(std::move(base)) {}
  ~IconFolder() { clear(); }
  IconFolder(const IconFolder&) = delete;
  IconFolder& operator=(const IconFolder&) = delete;

  // Writes `svg` as the new icon "<prefix>-<n>-symbolic.svg" (the suffix asks panels to
  // paint it in their text colour), calls `show` to name it to the panel, and only
  // then removes the one before, which a panel may still be reading. False when it
  // cannot be written; the old icon then stays and `show` is not called.
  bool replace(std::span<const std::uint8_t> svg, const std::function<void()>& show);
  // Removes the icon file and the folder.
  void clear();

  // The folder and the icon's name without ".svg"; both "" until an icon is written.
  const std::string& path() const { return dir_; }
  const std::string& name() const { return name_; }

 private:
  std::string file(const std::string& name) const { return dir_ + "/" + name + ".svg"; }

  std::string base_;
  std::string dir_;
  std::string name_;
  int count_ = 0;
};

}  // namespace zel
