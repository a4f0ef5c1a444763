// Parsing a panel's request. The whole text is first checked to be one JSON value
// (the same check the scan applies to profiles); simdjson's On-Demand parser then
// reads the known keys with their types and finds the raw bytes of "data", so a
// profile reaches the disk exactly as the panel wrote it, never re-encoded.
#include "share/share_msg.h"

#include <simdjson.h>

#include "share/json_valid.h"

namespace zel {
namespace {

namespace ondemand = simdjson::ondemand;
using simdjson::ondemand::json_type;

bool readString(ondemand::value v, json_type t, std::string& to) {
  if (t == json_type::null) {
    to.clear();
    return true;
  }
  std::string_view s;
  if (v.get_string().get(s)) return false;
  to.assign(s);
  return true;
}

// Applies one member to `msg`; false when a known key has a value of the wrong type.
bool applyMember(std::string_view key, ondemand::value v, shareMsg& msg) {
  json_type t;
  if (v.type().get(t)) return false;
  if (key == "op") return readString(v, t, msg.Op);
  if (key == "path") return readString(v, t, msg.Path);
  if (key == "id") {
    msg.ID = 0;
    return t == json_type::null || !v.get_int64().get(msg.ID);
  }
  if (key == "sync") {
    msg.Sync = false;
    return t == json_type::null || !v.get_bool().get(msg.Sync);
  }
  if (key == "base") {
    msg.Base.reset();
    if (t == json_type::null) return true;
    std::string base;
    if (!readString(v, t, base)) return false;
    msg.Base = std::move(base);
    return true;
  }
  if (key == "data") {
    msg.Data.clear();
    if (t == json_type::null) return true;
    std::string_view raw;
    if (simdjson::to_json_string(v).get(raw)) return false;
    msg.Data.assign(raw);
  }
  return true;
}

}  // namespace

std::optional<shareMsg> parseShareMsg(std::string_view text) {
  if (!validJson(text)) return std::nullopt;
  simdjson::padded_string padded(text);
  ondemand::parser parser;
  ondemand::document doc;
  json_type t;
  if (parser.iterate(padded).get(doc) || doc.type().get(t)) return std::nullopt;
  shareMsg msg;
  if (t == json_type::null) return msg;
  ondemand::object obj;
  if (t != json_type::object || doc.get_object().get(obj)) return std::nullopt;
  for (auto field : obj) {
    std::string_view key;
    ondemand::value v;
    if (field.unescaped_key().get(key) || field.value().get(v)) return std::nullopt;
    if (!applyMember(key, v, msg)) return std::nullopt;
  }
  return msg;
}

}  // namespace zel
