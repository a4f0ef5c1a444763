// Tests of the launch agent file: exact bytes, escaping, and a real property-list parser.
#include "platform/launch_agent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/command.h"
#include "support/temp_dir.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// The path holds &, < and >, so this also shows each of them written as its entity inside the
// string element, while the spaces are left as they are.
TEST(LaunchAgent, ExactText) {
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key><string>io.kestrune.overlay-connector</string>\n"
      "\t<key>ProgramArguments</key><array><string>/Applications/A &amp; B &lt;1&gt;.app/Contents/MacOS/x"
      "</string></array>\n"
      "\t<key>RunAtLoad</key><true/>\n"
      "\t<key>ProcessType</key><string>Interactive</string>\n"
      "\t<key>AssociatedBundleIdentifiers</key><string>io.kestrune.overlay-connector</string>\n"
      "</dict>\n"
      "</plist>\n";
  EXPECT_EQ(launchAgentPlist("io.kestrune.overlay-connector", "/Applications/A & B <1>.app/Contents/MacOS/x"),
            want);
}

// The case "&amp;" giving "&amp;amp;" shows that the single left-to-right pass escapes an entity's
// ampersand instead of recognising the entity.
TEST(LaunchAgent, EscapesInOnePass) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"plain/path", "plain/path"},
      {"&", "&amp;"},
      {"&amp;", "&amp;amp;"},
      {"<&>", "&lt;&amp;&gt;"},
      {"\"quotes' stay\"", "\"quotes' stay\""},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlEscape(c.in), c.want) << c.in;
}

// Python's property-list reader must find exactly the five keys and their values.
constexpr const char* kCheckPlist = R"(
import plistlib, sys
got = plistlib.load(open(sys.argv[1], 'rb'))
want = {'Label': sys.argv[2], 'ProgramArguments': [sys.argv[3]], 'RunAtLoad': True,
        'ProcessType': 'Interactive', 'AssociatedBundleIdentifiers': sys.argv[2]}
if got != want:
    print('got ', got, '\nwant', want, file=sys.stderr)
    sys.exit(1)
)";

// Skips rather than fails when python3 cannot be run; otherwise Python's plistlib must find
// exactly the five keys, holding the label and path the file was built from.
TEST(LaunchAgent, ReadByAPropertyListParser) {
  if (!runCommand({"python3", "-c", ""}).ok()) GTEST_SKIP() << "python3 is not installed";
  const testkit::TempDir dir("zel-plist-");
  const fs::path file = dir / "io.kestrune.overlay-connector.plist";
  const std::string label = "io.kestrune.overlay-connector";
  // The second path mixes spaces, the three escaped characters, quotes, an existing entity and a
  // UTF-8 accented letter, all of which must come back unchanged.
  for (std::string exe : {"/Applications/ZEL Overlay Connector.app/Contents/MacOS/zel-overlay-connector",
                          "/Users/me/A & B/<x> \"y\" &amp; caf\xC3\xA9/run"}) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // python3 reads it.
    std::ofstream(file) << launchAgentPlist(label, exe);
    auto status = runCommand({"python3", "-c", kCheckPlist, file.string(), label, exe});
    // A failure to run the command at all is reported here; the script exiting nonzero is reported
    // by the next check, along with the path.
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(*status, 0) << exe;
  }
}

}  // namespace
}  // namespace zel
