// The settings file of the menu-bar application: where it lies, how it is read
// (leniently: anything unreadable falls back to the defaults) and how it is written
// (the exact two-space-indented JSON object, replaced through a temporary file so
// that a crash or a full disk never leaves a cut-off file behind).
#pragma once

#include <string>
#include <string_view>

namespace zel {

// What the application remembers between runs.
struct settings {
  bool SetupDone = false;     // the first-run setup has run once
  std::string PanelURL;       // the control panel page, learned from a connecting panel
  std::string SharedFolder;   // absolute path of the folder chosen for shared profiles
};

// The settings file under the user configuration directory named by these values
// of HOME and XDG_CONFIG_HOME (the latter only used off macOS, and only when it is an
// absolute path), or "" when there is no such directory.
std::string settingsPathFor(std::string_view home, std::string_view xdgConfigHome);

// settingsPathFor with this process's environment.
std::string settingsPath();

// The record held in `text`, with the default of every field that is missing, has
// the wrong type or is null; all defaults unless `text` is a well-formed JSON object.
// Keys match without regard to letter case; a key spelled exactly wins over one that
// differs in case, and otherwise the later of two keys wins.
settings parseSettings(std::string_view text);

// The file's content: the JSON object with "setupDone" and the texts that are not
// empty, two spaces of indentation, no newline at the end.
std::string settingsJson(bool setupDone, std::string_view panelUrl, std::string_view sharedFolder);

// The record in the file at `path`; the defaults when it cannot be read.
settings loadSettingsFrom(const std::string& path);

// Replaces the file at `path` (nothing when `path` is empty), creating its folders.
// Failures leave the previous file as it was and are not reported.
void saveSettingsTo(const std::string& path, bool setupDone, std::string_view panelUrl,
                    std::string_view sharedFolder);

// The two above at settingsPath().
settings loadSettings();
void saveSettings(bool setupDone, std::string_view panelUrl, std::string_view sharedFolder);

}  // namespace zel
