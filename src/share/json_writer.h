// The JSON writer of the share messages: strings in the exact escaped form that
// panels receive, and integers. Both append to a message being built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// Appends `text` as a JSON string: quote and backslash escaped with a backslash;
// \b \t \n \f \r for those control characters and \u00XX (lowercase hex) for the
// other bytes below 0x20; "<", ">", "&" as \u003c \u003e \u0026; U+2028 and U+2029
// as \u2028 and \u2029; each byte that is not part of valid UTF-8 as \ufffd; every
// other character as its UTF-8 bytes.
void jsonStr(std::string& out, std::string_view text);

// Appends `n` in decimal, with a leading "-" when negative.
void jsonNum(std::string& out, int64_t n);

}  // namespace zel
