// The settings file: its path, its lenient reading and its writing.
#include "app/settings.h"

#include <simdjson.h>

#include <cstdlib>

#include "core/ascii.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/make_folders.h"
#include "core/replace_file.h"
#include "platform/config_dir.h"
#include "share/json_valid.h"
#include "share/json_writer.h"

namespace zel {
namespace {

namespace ondemand = simdjson::ondemand;
using ondemand::json_type;

constexpr std::string_view kAppFolder = "ZEL Overlay Connector";
constexpr std::string_view kFileName = "settings.json";

// One field of the record while parsing: its key and whether a value was already
// taken from a key spelled exactly like it.
struct FieldMatch {
  std::string_view key;
  bool exactTaken = false;
};

bool takeBool(ondemand::value v, bool& to) {
  bool b;
  if (v.get_bool().get(b)) return false;
  to = b;
  return true;
}

bool takeString(ondemand::value v, std::string& to) {
  std::string_view s;
  if (v.get_string().get(s)) return false;
  to.assign(s);
  return true;
}

// Applies one member to `out`. A value of the wrong type or null is skipped.
void applyMember(std::string_view key, ondemand::value v, FieldMatch (&fields)[3], settings& out) {
  for (size_t i = 0; i < 3; i++) {
    FieldMatch& f = fields[i];
    bool exact = key == f.key;
    if (!exact && (f.exactTaken || !equalsCaseFolded(key, f.key))) continue;
    json_type t;
    if (v.type().get(t) || t == json_type::null) return;
    bool taken = i == 0 ? takeBool(v, out.SetupDone)
                        : takeString(v, i == 1 ? out.PanelURL : out.SharedFolder);
    if (taken && exact) f.exactTaken = true;
    return;
  }
}

}  // namespace

std::string settingsPathFor(std::string_view home, std::string_view xdgConfigHome) {
  std::string dir = configDirFor(home, xdgConfigHome);
  if (dir.empty()) return {};
  return dir.append("/").append(kAppFolder).append("/").append(kFileName);
}

std::string settingsPath() {
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
  };
  return settingsPathFor(env("HOME"), env("XDG_CONFIG_HOME"));
}

settings parseSettings(std::string_view text) {
  settings out;
  if (!validJson(text)) return out;
  simdjson::padded_string padded(text);
  ondemand::parser parser;
  ondemand::document doc;
  ondemand::object obj;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(obj)) return out;
  FieldMatch fields[3] = {{"setupDone"}, {"panelUrl"}, {"sharedFolder"}};
  for (auto member : obj) {
    std::string_view key;
    ondemand::value v;
    // A key the parser cannot decode (a lone surrogate escape) names none of our
    // fields: skip that member and read on.
    if (member.unescaped_key().get(key)) continue;
    if (member.value().get(v)) break;
    applyMember(key, v, fields, out);
  }
  return out;
}

std::string settingsJson(bool setupDone, std::string_view panelUrl, std::string_view sharedFolder) {
  std::string out = "{\n  \"setupDone\": ";
  out += setupDone ? "true" : "false";
  auto member = [&](std::string_view key, std::string_view value) {
    if (value.empty()) return;
    out.append(",\n  \"").append(key).append("\": ");
    jsonStr(out, value);
  };
  member("panelUrl", panelUrl);
  member("sharedFolder", sharedFolder);
  out += "\n}";
  return out;
}

settings loadSettingsFrom(const std::string& path) {
  if (path.empty()) return {};
  Result<std::string> content = readFile(path);
  if (!content) return {};
  return parseSettings(*content);
}

void saveSettingsTo(const std::string& path, bool setupDone, std::string_view panelUrl,
                    std::string_view sharedFolder) {
  if (path.empty()) return;
  (void)makeFolders(folderOf(path));  // a failure shows when the file is made
  (void)replaceFile(path, settingsJson(setupDone, panelUrl, sharedFolder));  // failures are not reported
}

settings loadSettings() { return loadSettingsFrom(settingsPath()); }

void saveSettings(bool setupDone, std::string_view panelUrl, std::string_view sharedFolder) {
  saveSettingsTo(settingsPath(), setupDone, panelUrl, sharedFolder);
}

}  // namespace zel
