// The menu-bar icon, in two forms of the same mark that desktops recolour to suit
// light and dark menu bars: a 32×32 black-on-transparent PNG used as a template
// image (macOS), and a symbolic SVG (Linux panels).
#pragma once

#include <cstdint>
#include <span>

namespace zel {

// The PNG bytes: 8-bit RGBA, every pixel black; only the opacity draws the mark (an
// opaque overlay frame in front of a card at about 55 % opacity).
std::span<const std::uint8_t> trayIcon();

// The SVG bytes: every shape a fill in the colour panels replace with their text
// colour (GTK, GNOME Shell and KDE do), mid grey where none does; the card keeps its
// 55 % opacity.
std::span<const std::uint8_t> trayIconSymbolic();

}  // namespace zel
