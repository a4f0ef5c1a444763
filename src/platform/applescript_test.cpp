// Tests of the alert script text and its escaping.
#include "platform/applescript.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

TEST(AlertScript, EscapesQuotesAndBackslashesOnce) {
  const struct {
    std::string title, message, want;
  } cases[] = {
      {"Plain", "Text.", R"(display alert "Plain" message "Text." as informational)"},
      {R"(Say "hi")", R"("quoted")", R"(display alert "Say \"hi\"" message "\"quoted\"" as informational)"},
      {R"(C:\dir)", R"(\\)", R"(display alert "C:\\dir" message "\\\\" as informational)"},
      // A backslash before a quote: each escaped on its own, never re-read.
      {R"(a\"b)", R"(\")", R"(display alert "a\\\"b" message "\\\"" as informational)"},
      {"ZEL Overlay Connector couldn't start",
       "Another program on this computer is using port 4456. Restart the computer and try again.",
       "display alert \"ZEL Overlay Connector couldn't start\" message \"Another program on this computer is "
       "using port 4456. Restart the computer and try again.\" as informational"},
      {"", "", R"(display alert "" message "" as informational)"},
  };
  for (const auto& c : cases) EXPECT_EQ(alertScript(c.title, c.message), c.want) << c.title;
}

}  // namespace
}  // namespace zel
