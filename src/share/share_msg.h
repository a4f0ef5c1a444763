// shareMsg: one request from a panel on /files, parsed from its JSON text. The
// message keeps its text, and "data" is a view of the value's bytes inside it, so a
// profile on its way to the disk and into the profile cache is never copied out of
// the message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "share/disk_file.h"
#include "ws/message_budget.h"

namespace zel {

struct shareMsg {
  std::string Op;                   // "hello", "sync", "write", "choose"; others are ignored
  int64_t ID = 0;                   // echoed in every reply to a write
  std::string Path;                 // profile path of a write
  std::optional<std::string> Base;  // version the change is based on; none when absent or null
  std::string_view Data;            // the value's exact bytes in `text`; empty when absent or null (a delete)
  bool Sync = false;                // with "hello": the panel asks for file sync
  bool checked = false;             // Data is known to be valid JSON: the parser checked all of `text`

  std::shared_ptr<const std::string> text;  // the whole message; never moves, and lives on in the cache
  MessageBudget::Lease held;                // the message's bytes in the readers' budget

  // Data as profile bytes: a share of the message's text rather than a copy. Small
  // data in a much larger text is copied, so that the cache does not keep the rest.
  ProfileBytes content() const;
};

// Parses one message, taking its text. None when the text is not valid JSON, is
// neither an object nor null (null gives a message with an empty op), or holds a
// known key whose value has the wrong type ("id" must be an integer that fits 64
// signed bits). Unknown keys are ignored; a key given twice takes its last value;
// null gives a key its default. Costs no copy of the text: only the small members
// are read out of it.
std::optional<shareMsg> parseShareMsg(std::string text);

}  // namespace zel
