// A second reading of a panel's request to hold the parser against: simdjson's
// On-Demand parser walks the whole padded text and reads every member itself. Slow
// and memory-hungry on large messages, but plainly right; the fuzz target checks that
// both readings accept the same texts and find the same values.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "share/json_valid.h"

namespace zel::reference {

struct Request {
  std::string op;
  int64_t id = 0;
  std::string path;
  std::optional<std::string> base;
  std::string data;
  bool sync = false;
};

namespace ondemand = simdjson::ondemand;
using simdjson::ondemand::json_type;

inline bool readString(ondemand::value v, json_type t, std::string& to) {
  if (t == json_type::null) {
    to.clear();
    return true;
  }
  std::string_view s;
  if (v.get_string().get(s)) return false;
  to.assign(s);
  return true;
}

inline bool applyMember(std::string_view key, ondemand::value v, Request& r) {
  json_type t;
  if (v.type().get(t)) return false;
  if (key == "op") return readString(v, t, r.op);
  if (key == "path") return readString(v, t, r.path);
  if (key == "id") {
    r.id = 0;
    return t == json_type::null || !v.get_int64().get(r.id);
  }
  if (key == "sync") {
    r.sync = false;
    return t == json_type::null || !v.get_bool().get(r.sync);
  }
  if (key == "base") {
    r.base.reset();
    if (t == json_type::null) return true;
    std::string base;
    if (!readString(v, t, base)) return false;
    r.base = std::move(base);
    return true;
  }
  if (key == "data") {
    r.data.clear();
    if (t == json_type::null) return true;
    std::string_view raw;
    if (simdjson::to_json_string(v).get(raw)) return false;
    r.data.assign(raw);
  }
  return true;
}

inline std::optional<Request> parse(std::string_view text) {
  if (!validJson(text)) return std::nullopt;
  simdjson::padded_string padded(text);
  ondemand::parser parser;
  ondemand::document doc;
  json_type t;
  if (parser.iterate(padded).get(doc) || doc.type().get(t)) return std::nullopt;
  Request r;
  if (t == json_type::null) return r;
  ondemand::object obj;
  if (t != json_type::object || doc.get_object().get(obj)) return std::nullopt;
  for (auto field : obj) {
    std::string_view key;
    ondemand::value v;
    if (field.unescaped_key().get(key) || field.value().get(v)) return std::nullopt;
    if (!applyMember(key, v, r)) return std::nullopt;
  }
  return r;
}

}  // namespace zel::reference
