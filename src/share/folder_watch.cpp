// The folder watch that watches nothing: where the system offers no watching, or
// where it could not be set up, the poll alone finds changes.
#include "share/folder_watch.h"

namespace zel {
namespace {

class NoWatch final : public FolderWatch {
 public:
  bool follow(const std::string& root) override { return root.empty(); }
};

}  // namespace

std::unique_ptr<FolderWatch> watchNothing() { return std::make_unique<NoWatch>(); }

}  // namespace zel
