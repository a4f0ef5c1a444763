// Whether bytes form one complete JSON document: any value at the top, surrounded
// only by whitespace, in valid UTF-8.
#pragma once

#include <string_view>

namespace zel {

// Safe from any thread.
bool validJson(std::string_view text);

}  // namespace zel
