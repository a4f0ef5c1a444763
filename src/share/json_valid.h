// Whether bytes form one complete JSON document: any value at the top, surrounded
// only by whitespace, in valid UTF-8.
#pragma once

#include <functional>
#include <string_view>

namespace zel {

// Safe from any thread.
bool validJson(std::string_view text);

// Called with a member's name as written (quotes and escapes included) and its value's
// exact bytes (without the whitespace around it); false stops the walk.
using JsonMemberFn = std::function<bool(std::string_view name, std::string_view value)>;

// Whether `text` is one valid JSON document that holds an object, handing each of its
// members to `member` in order as the walk passes them: a member is handed over before
// the rest of the text is checked. False when the text is not such a document or
// `member` returned false. Needs no memory beyond the nesting depth.
bool jsonObjectMembers(std::string_view text, const JsonMemberFn& member);

}  // namespace zel
