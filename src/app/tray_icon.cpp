// The menu-bar icon's PNG bytes, embedded so that the program needs no file beside it.
// They are generated from tray_icon.png at build time, the file the macOS bundle
// also carries as its resource.
#include "app/tray_icon.h"

namespace zel {
namespace {

constexpr std::uint8_t kIcon[] = {
#include "app/tray_icon_png.inc"
};

}  // namespace

std::span<const std::uint8_t> trayIcon() { return kIcon; }

}  // namespace zel
