// The menu-bar icon's bytes, embedded so that the program needs no file beside it.
// They are generated at build time from tray_icon.png, the file the macOS bundle
// also carries as its resource, and from tray_icon.svg.
#include "app/tray_icon.h"

namespace zel {
namespace {

constexpr std::uint8_t kIcon[] = {
#include "app/tray_icon_png.inc"
};
constexpr std::uint8_t kSymbolicIcon[] = {
#include "app/tray_icon_svg.inc"
};

}  // namespace

std::span<const std::uint8_t> trayIcon() { return kIcon; }
std::span<const std::uint8_t> trayIconSymbolic() { return kSymbolicIcon; }

}  // namespace zel
