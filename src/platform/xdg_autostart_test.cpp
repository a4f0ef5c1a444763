// Tests of the XDG autostart entry: exact bytes, quoting, and real desktop-entry parsers.
#include "platform/xdg_autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/command.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

bool succeeds(const std::vector<std::string>& argv) {
  auto status = runCommand(argv);
  return status.ok() && *status == 0;
}

TEST(XdgAutostart, ExactText) {
  EXPECT_EQ(xdgAutostartEntry("ZEL Overlay Connector", "/opt/ZEL Overlay/zel-overlay-connector"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=ZEL Overlay Connector\n"
            "Exec=\"/opt/ZEL Overlay/zel-overlay-connector\"\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// Inside the quotes ", `, $ and \ take a backslash and % is doubled; then every
// backslash is doubled again as the file's string escaping requires, and line
// breaks become escapes so that the entry keeps one key per line.
TEST(XdgAutostart, QuotesTheProgram) {
  const struct {
    std::string path, want;
  } cases[] = {
      {"/opt/zel", R"("/opt/zel")"},
      {"/home/me/My Apps/zel connector", R"("/home/me/My Apps/zel connector")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$HOME", R"("/a\\$HOME")"},
      {"/a`id`", R"("/a\\`id\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%f", R"("/100%%f")"},
      {"/it's", R"("/it's")"},
      {"/a\nExec=/bin/evil\tb\r", R"("/a\nExec=/bin/evil\tb\r")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopExecArg(c.path), c.want) << c.path;
}

// GLib's own key-file reader and argument parser (as desktops use them) must get
// back exactly the one program path.
constexpr const char* kCheckEntry = R"(
import re, sys, gi
gi.require_version('GLib', '2.0')
from gi.repository import GLib
kf = GLib.KeyFile()
kf.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
g = 'Desktop Entry'
cmd = re.sub('%(.)', lambda m: '%' if m.group(1) == '%' else '', kf.get_string(g, 'Exec'))
ok, argv = GLib.shell_parse_argv(cmd)
got = (kf.get_string(g, 'Type'), kf.get_string(g, 'Name'), argv, kf.get_boolean(g, 'X-GNOME-Autostart-enabled'))
want = ('Application', sys.argv[2], [sys.argv[3]], True)
if got != want:
    print('got ', got, '\nwant', want, file=sys.stderr)
    sys.exit(1)
)";

// A Python that has GLib's bindings (Debian's own, when another comes first on
// PATH), or "" when there is none.
std::string pythonWithGLib() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (succeeds({python, "-c", "import importlib.util, sys; sys.exit(not importlib.util.find_spec('gi'))"})) {
      return python;
    }
  }
  return "";
}

TEST(XdgAutostart, ReadByDesktopParsers) {
  const std::string python = pythonWithGLib();
  const bool glib = !python.empty();
  const bool validator = succeeds({"sh", "-c", "command -v desktop-file-validate >/dev/null"});
  if (!glib && !validator) GTEST_SKIP() << "neither python3-gi nor desktop-file-validate is installed";
  const testkit::TempDir dir("zel-entry-");
  const std::string file = (dir / "io.kestrune.overlay-connector.desktop").string();
  for (std::string exe : {"/opt/zel", "/home/me/My Apps/a \"b\" $HOME `id` \\n 100% caf\xC3\xA9 it's",
                          "/a\\\\b\\\"", "/line\nbreak\ttab"}) {
    std::ofstream(file) << xdgAutostartEntry("ZEL Overlay Connector", exe);
    if (glib) {
      EXPECT_TRUE(succeeds({python, "-c", kCheckEntry, file, "ZEL Overlay Connector", exe})) << exe;
    }
    if (validator) {
      EXPECT_TRUE(succeeds({"desktop-file-validate", file})) << exe;
    }
  }
}

}  // namespace
}  // namespace zel
