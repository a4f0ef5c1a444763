// Fuzzes parseShareMsg with arbitrary text, and checks what it gives back: it accepts
// exactly the texts the reference reading accepts, with the same values; the raw bytes
// kept for "data" come straight out of the input, are one JSON value without
// surrounding blanks, and read back the same when put in a message of their own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "share/json_valid.h"
#include "share/share_msg.h"
#include "share_msg_reference.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "share_msg: %s\n", what);
  std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto msg = zel::parseShareMsg(std::string(text));
  auto want = zel::reference::parse(text);
  check(msg.has_value() == want.has_value(), "accepts what the reference refuses, or the other way round");
  if (!msg) return 0;
  check(msg->Op == want->op && msg->ID == want->id && msg->Path == want->path && msg->Base == want->base &&
            msg->Data == want->data && msg->Sync == want->sync,
        "reads other values than the reference");
  const std::string_view d = msg->Data;
  if (d.empty()) return 0;
  check(d.data() >= msg->text->data() && d.data() + d.size() <= msg->text->data() + msg->text->size(),
        "data is not a piece of the message's text");
  check(text.find(d) != std::string_view::npos, "data is not a piece of the input");
  check(!isBlank(d.front()) && !isBlank(d.back()), "data keeps surrounding blanks");
  check(zel::validJson(d), "data is not one JSON value");
  auto again = zel::parseShareMsg("{\"data\":" + std::string(d) + "}");
  check(again && again->Data == d, "data does not read back the same");
  return 0;
}
