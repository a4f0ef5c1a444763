// Tests of the profile path rule.
#include "share/profile_path.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

// Each case pairs a path with the expected verdict, grouped by the rule it probes: depth, empty
// segments, suffix, characters, length and reserved names.
TEST(ValidPath, Table) {
  // This segment is exactly at the 64-character limit; the cases that append "a" make it 65 and
  // must fail.
  const std::string seg64(64, 'a');
  const struct {
    std::string path;
    bool valid;
  } cases[] = {
      // Depth: one or two folders below the root.
      {"show/intro.json", true},
      {"show/scenes/intro.json", true},
      {"intro.json", false},
      {"a/b/c/intro.json", false},
      // Empty segments count.
      {"/show/intro.json", false},
      {"show//intro.json", false},
      {"show/intro.json/", false},
      {"/intro.json", false},
      // Suffix, compared exactly.
      {"show/intro.JSON", false},
      {"show/intro.Json", false},
      {"show/intro.jsonx", false},
      {"show/intro", false},
      {"show/.json", false},
      {".json", false},
      {"a/.json", false},
      {"", false},
      // Segment characters.
      {"show/Intro-01_b.json", true},
      {"0/1.json", true},
      {"show/intro.old.json", false},
      {"sh.ow/intro.json", false},
      {"-show/intro.json", false},
      {"_show/intro.json", false},
      {"show/-intro.json", false},
      {"show/in tro.json", false},
      {"show/intro\n.json", false},
      {"show\n/intro.json", false},
      {"sh\xc3\xa9w/intro.json", false},
      {"show\\x/intro.json", false},
      // Segment length.
      {"show/" + seg64 + ".json", true},
      {seg64 + "/" + seg64 + "/" + seg64 + ".json", true},
      {"show/" + seg64 + "a.json", false},
      {seg64 + "a/intro.json", false},
      // Reserved device names, in any case, in any segment.
      {"show/con.json", false},
      {"CON/intro.json", false},
      {"show/Com1.json", false},
      {"show/lpt9.json", false},
      {"show/com0.json", false},
      {"show/PRN.json", false},
      {"a/aux/intro.json", false},
      {"show/nUl.json", false},
      {"show/con1.json", true},
      {"show/com10.json", true},
      {"show/comx.json", true},
      {"show/co.json", true},
      {"show/lpt.json", true},
      {"show/console.json", true},
  };
  // Streaming the path into the failure message shows which case failed; the quotes make leading
  // or trailing whitespace and control characters visible.
  for (const auto& c : cases) {
    EXPECT_EQ(validPath(c.path), c.valid) << "path: \"" << c.path << "\"";
  }
}

}  // namespace
}  // namespace zel
