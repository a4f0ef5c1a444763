// Tests of reading the OBS address from a relay request.
#include "relay/obs_target.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

TEST(ParsePort, DecimalFrom1To65535) {
  struct Case {
    std::string_view text;
    std::optional<uint16_t> want;
  };
  // The long run of zeros parses because the value stays at 80. The 20-digit number is refused as
  // soon as it passes 65535, before 32 bits can wrap. "-0" fails on its sign and "+" leaves no
  // digits.
  const Case cases[] = {
      {"4455", 4455},  {"+4455", 4455},   {"04455", 4455},       {"1", 1},
      {"65535", 65535}, {"0000000000000000000000080", 80},
      {"0", {}},       {"-1", {}},        {"-0", {}},            {"65536", {}},
      {"99999999999999999999", {}},       {"", {}},              {"+", {}},
      {"abc", {}},     {"4455x", {}},     {" 4455", {}},         {"44 55", {}},
      {"0x10", {}},    {"++1", {}},       {"4_455", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsePort(c.text), c.want) << "'" << c.text << "'";
  }
}

TEST(ObsTarget, FormsTheObsAddress) {
  struct Case {
    std::string_view host, port;
    std::string_view wantHost, wantPort, wantAddress;
  };
  // Bracket trimming removes every bracket at both ends, so "[[::1]]" and " [::1 " both give
  // "::1", and the address is bracketed again because of the ':'. The port keeps its written form,
  // "04455" or "+4455", while a blank one becomes 4455. "a[b]c" keeps its inner brackets and,
  // without a ':', stays unbracketed.
  const Case cases[] = {
      {"192.168.1.20", "4460", "192.168.1.20", "4460", "192.168.1.20:4460"},
      {"obs-pc.local", "", "obs-pc.local", "4455", "obs-pc.local:4455"},
      {"[::1]", "", "::1", "4455", "[::1]:4455"},
      {"[[::1]]", "", "::1", "4455", "[::1]:4455"},
      {" [::1 ", "", "::1", "4455", "[::1]:4455"},
      {"fe80::1%en0", "", "fe80::1%en0", "4455", "[fe80::1%en0]:4455"},
      {"localhost", "04455", "localhost", "04455", "localhost:04455"},
      {"localhost", "+4455", "localhost", "+4455", "localhost:+4455"},
      {"localhost", " 4455 ", "localhost", "4455", "localhost:4455"},
      {"localhost", "  ", "localhost", "4455", "localhost:4455"},
      {"\tlocalhost\n", "4455", "localhost", "4455", "localhost:4455"},
      {"a[b]c", "1", "a[b]c", "1", "a[b]c:1"},
  };
  for (const Case& c : cases) {
    std::optional<ObsTarget> t = obsTarget(c.host, c.port);
    ASSERT_TRUE(t) << "'" << c.host << "' '" << c.port << "'";
    EXPECT_EQ(t->host, c.wantHost);
    EXPECT_EQ(t->port, c.wantPort);
    EXPECT_EQ(t->address, c.wantAddress);
  }
}

TEST(ObsTarget, RefusesBadHostsAndPorts) {
  const std::string longest(253, 'a');
  const std::string tooLong(254, 'a');
  EXPECT_TRUE(obsTarget(longest, ""));
  // The outer brackets are trimmed before the 253-character check.
  EXPECT_TRUE(obsTarget("[" + longest + "]", ""));  // brackets do not count

  struct Case {
    std::string host, port;
  };
  const Case cases[] = {
      {tooLong, ""},
      {"", ""},
      {"  ", ""},
      {"[]", ""},
      {"obs pc", ""},
      {"obs/pc", ""},
      {"10.0.0.1/../x", ""},
      {"user@host", ""},
      {"host?x", ""},
      {"h\xc3\xa9te", ""},  // not ASCII
      {std::string("h\0st", 4), ""},
      {"localhost", "0"},
      {"localhost", "65536"},
      {"localhost", "abc"},
      {"localhost", "4455x"},
      {"localhost", "-1"},
      {"localhost", "44 55"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(obsTarget(c.host, c.port)) << "'" << c.host << "' '" << c.port << "'";
  }
}

}  // namespace
}  // namespace zel
