// The menu-bar icon: a 32×32 black-on-transparent PNG used as a template image, so
// the desktop tints it to suit light and dark menu bars.
#pragma once

#include <cstdint>
#include <span>

namespace zel {

// The PNG bytes: 8-bit RGBA, every pixel black; only the opacity draws the mark (an
// opaque overlay frame in front of a card at about 55 % opacity).
std::span<const std::uint8_t> trayIcon();

}  // namespace zel
