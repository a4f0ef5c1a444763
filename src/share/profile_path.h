// Which relative paths below the profiles root name profiles: one or two folders
// deep, every segment a short plain name, ending in ".json".
#pragma once

#include <string_view>

namespace zel {

// True for "show/intro.json" and "show/scenes/intro.json": two or three
// "/"-separated segments, each (the last without ".json") 1 to 64 ASCII letters,
// digits, "_" or "-" starting with a letter or digit, and none a reserved device
// name (con, prn, aux, nul, com0-com9, lpt0-lpt9 in any case).
bool validPath(std::string_view path);

}  // namespace zel
