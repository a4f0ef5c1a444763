// Parsing a panel's request. The project's own validating walk checks the whole text
// and hands over each member of the object as a piece of the text, without an index
// or a copy of it. "data" stays such a piece, so a profile reaches the disk exactly as
// the panel wrote it, never re-encoded. The other known members are small: plain
// strings and literals are taken as they stand, and anything with escapes or a number
// is read by simdjson's On-Demand parser from a copy of that one member alone.
#include "share/share_msg.h"

#include <simdjson.h>

#include <functional>
#include <utility>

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

// Applies one member, as simdjson reads it, to `msg`; false when a known key has a
// value of the wrong type. "data" never comes here.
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
  }
  return true;
}

// Reads the document {name:value} with simdjson and hands its one member to `use`.
template <class Use>
bool withSimdjson(ondemand::parser& parser, std::string_view name, std::string_view value, Use use) {
  std::string doc;
  doc.reserve(name.size() + value.size() + 3);
  doc.append("{").append(name).append(":").append(value).append("}");
  simdjson::padded_string padded(doc);
  ondemand::document d;
  ondemand::object obj;
  if (parser.iterate(padded).get(d) || d.get_object().get(obj)) return false;
  for (auto field : obj) {
    std::string_view key;
    ondemand::value v;
    if (field.unescaped_key().get(key) || field.value().get(v)) return false;
    return use(key, v);
  }
  return false;
}

bool isKnown(std::string_view key) {
  return key == "op" || key == "path" || key == "id" || key == "sync" || key == "base" || key == "data";
}

// Whether a value can be of its key's type at all, judged by its first byte (the text
// is valid JSON): so that no large value of the wrong type is ever copied.
bool plausible(std::string_view key, std::string_view value) {
  const char c = value.front();
  if (c == 'n') return true;  // null: every key's default
  if (key == "sync") return c == 't' || c == 'f';
  if (key == "id") return c == '-' || (c >= '0' && c <= '9');
  return c == '"';  // op, path, base
}

// Applies a member whose name is already decoded; `name` and `value` as in the text.
bool applyRaw(ondemand::parser& parser, std::string_view key, std::string_view name, std::string_view value,
              shareMsg& msg) {
  if (!isKnown(key)) return true;
  if (key == "data") {
    msg.Data = value == "null" ? std::string_view() : value;
    return true;
  }
  if (!plausible(key, value)) return false;
  const bool plainString = value.front() == '"' && value.find('\\') == std::string_view::npos;
  if (plainString && key != "id" && key != "sync") {
    std::string s(value.substr(1, value.size() - 2));
    if (key == "op") msg.Op = std::move(s);
    if (key == "path") msg.Path = std::move(s);
    if (key == "base") msg.Base = std::move(s);
    return true;
  }
  return withSimdjson(parser, name, value,
                      [&](std::string_view, ondemand::value v) { return applyMember(key, v, msg); });
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Data at least this large is always shared with its message's text.
constexpr size_t kShareAlways = 1 << 20;

}  // namespace

ProfileBytes shareMsg::content() const {
  const std::less_equal<const char*> notAfter;
  const bool within = text && notAfter(text->data(), Data.data()) &&
                      notAfter(Data.data() + Data.size(), text->data() + text->size());
  if (within && (Data.size() >= kShareAlways || 2 * Data.size() >= text->capacity())) return {text, Data};
  return std::string(Data);
}

std::optional<shareMsg> parseShareMsg(std::string text) {
  shareMsg msg;
  msg.text = std::make_shared<const std::string>(std::move(text));
  const std::string_view all = *msg.text;
  size_t first = 0;
  while (first < all.size() && isBlank(all[first])) ++first;
  if (first < all.size() && all[first] == 'n') {  // only the literal null can be valid here
    if (!validJson(all)) return std::nullopt;
    return msg;
  }
  ondemand::parser parser;
  auto member = [&](std::string_view name, std::string_view value) {
    if (name.find('\\') == std::string_view::npos) {
      return applyRaw(parser, name.substr(1, name.size() - 2), name, value, msg);
    }
    std::string key;
    return withSimdjson(parser, name, "0",
                        [&](std::string_view k, ondemand::value) {
                          key.assign(k);
                          return true;
                        }) &&
           applyRaw(parser, key, name, value, msg);
  };
  if (!jsonObjectMembers(all, member)) return std::nullopt;
  msg.checked = true;
  return msg;
}

}  // namespace zel
