// The menu-bar kit of a build without GTK: there is none.
#include "platform/menu_kit.h"

namespace zel {

std::unique_ptr<MenuKit> newMenuKit(std::string* whyNot) {
  if (whyNot != nullptr) *whyNot = "this build has no menu bar: it was built without GTK";
  return nullptr;
}

}  // namespace zel
