// The version of a profile's content: it changes whenever a single byte does.
#pragma once

#include <string>
#include <string_view>

namespace zel {

// The first 8 bytes of the SHA-256 digest of `content`, as 16 lowercase hex digits.
// The bytes are hashed exactly as given; JSON is never normalised first.
std::string version(std::string_view content);

}  // namespace zel
