// Fuzzes the settings loader with arbitrary file content, and checks that what it
// gives back survives a save: the file written for the record is well-formed JSON in
// the exact layout, and reads back as the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "share/json_valid.h"

namespace {

void check(bool ok, const char* what, std::string_view file) {
  if (ok) return;
  std::fprintf(stderr, "settings: %s; the saved file was:\n%.*s\n", what, static_cast<int>(file.size()),
               file.data());
  std::abort();
}

bool same(const zel::settings& a, const zel::settings& b) {
  return a.SetupDone == b.SetupDone && a.PanelURL == b.PanelURL && a.SharedFolder == b.SharedFolder;
}

// One line per key written, two spaces in, no newline after the closing brace.
bool laidOut(std::string_view file, const zel::settings& s) {
  size_t lines = 1;
  for (char c : file) lines += c == '\n';
  size_t want = 3 + !s.PanelURL.empty() + !s.SharedFolder.empty();
  return lines == want && file.starts_with("{\n  \"setupDone\": ") && file.ends_with("\n}");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zel::settings loaded = zel::parseSettings(text);
  std::string file = zel::settingsJson(loaded.SetupDone, loaded.PanelURL, loaded.SharedFolder);
  check(zel::validJson(file), "the saved file is not well-formed JSON", file);
  check(laidOut(file, loaded), "the saved file is not laid out one key a line", file);
  check(same(zel::parseSettings(file), loaded), "the saved file does not read back as the same record", file);
  return 0;
}
