// shareMsg: one request from a panel on /files, parsed from its JSON text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

struct shareMsg {
  std::string Op;                   // "hello", "sync", "write", "choose"; others are ignored
  int64_t ID = 0;                   // echoed in every reply to a write
  std::string Path;                 // profile path of a write
  std::optional<std::string> Base;  // version the change is based on; none when absent or null
  std::string Data;                 // the value's exact bytes; empty when absent or null (a delete)
  bool Sync = false;                // with "hello": the panel asks for file sync
};

// Parses one message. None when the text is not valid JSON, is neither an object nor
// null (null gives a message with an empty op), or holds a known key whose value has
// the wrong type ("id" must be an integer that fits 64 signed bits). Unknown keys are
// ignored; a key given twice takes its last value; null gives a key its default.
std::optional<shareMsg> parseShareMsg(std::string_view text);

}  // namespace zel
