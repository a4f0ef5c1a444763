// Tests of the origin allow-list.
#include "relay/origin_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

struct OriginCase {
  std::string_view origin;
  bool allowed;
};

void expectOrigins(const OriginPolicy& policy, std::initializer_list<OriginCase> cases) {
  for (const OriginCase& c : cases) {
    EXPECT_EQ(policy.allows(c.origin), c.allowed) << "origin '" << c.origin << "'";
  }
}

TEST(OriginPolicy, FixedForms) {
  OriginPolicy policy("panel.example.com", "zel-panel", "workers.dev", "");
  expectOrigins(policy, {
      // The published panel: https, exactly its host.
      {"https://panel.example.com", true},
      {"HTTPS://Panel.Example.COM/", true},
      {"https://panel.example.com:443", false},
      {"https://panel.example.com/app", false},
      {"http://panel.example.com", false},
      {"https://panelxexample.com", false},  // dots only match dots
      {"https://sub.panel.example.com", false},
      {"https://panel.example.com.evil.net", false},
      // Hosted previews, with and without a preview label.
      {"https://zel-panel.acct.workers.dev", true},
      {"https://feature-x-zel-panel.acct-1.workers.dev", true},
      {"https://a--zel-panel.acct.workers.dev", true},
      {"https://-zel-panel.acct.workers.dev", false},  // empty label
      {"https://x.zel-panel.acct.workers.dev", false},
      {"https://zel-panel.workers.dev", false},       // no account label
      {"https://zel-panel.a.b.workers.dev", false},   // account label with a dot
      {"https://zel-panel.acct.workersxdev", false},
      {"https://zel-panelxacct.workers.dev", false},
      {"https://evilzel-panel.acct.workers.dev", false},
      {"https://zel-panel.acct.workers.dev:8443", false},
      {"https://zel-panel.ac_ct.workers.dev", false},
      {"http://zel-panel.acct.workers.dev", false},
      // A panel served from this computer.
      {"http://localhost", true},
      {"HTTP://LocalHost:8080/", true},
      {"http://127.0.0.1//", true},
      {"http://127.0.0.1:5173", true},
      {"http://localhost:", false},
      {"http://localhost:80a", false},
      {"https://localhost", false},
      {"http://localhost/panel", false},
      {"http://localhost.evil.net", false},
      {"http://127.0.0.10", false},
      {"http://[::1]:8080", false},
      // Anything else.
      {"null", false},
      {"", false},
      {"/", false},
      {"http://localhost\n", false},
      {"https://panel.example.com\n", false},
      {" http://localhost", false},
  });
}

TEST(OriginPolicy, ExtraOrigins) {
  OriginPolicy policy("panel.example.com", "zel-panel", "workers.dev",
                      " https://Studio.Example.org/ ,http://192.168.1.5:3000//,, / , ,//,\t");
  expectOrigins(policy, {
      {"https://studio.example.org", true},
      {"HTTPS://STUDIO.EXAMPLE.ORG//", true},
      {"http://192.168.1.5:3000", true},
      {"http://192.168.1.5", false},
      {"https://studio.example.org.evil.net", false},
      // Pieces made of nothing but blanks and slashes allow nothing.
      {"", false},
      {"/", false},
      {" ", false},
      {"https://panel.example.com", true},  // the fixed forms still hold
  });
}

TEST(OriginPolicy, NoExtraOriginsByDefault) {
  OriginPolicy policy("panel.example.com", "zel-panel", "workers.dev", "");
  expectOrigins(policy, {{"https://studio.example.org", false}, {",", false}});
}

TEST(OriginPolicy, SettingsAreMatchedWithoutRegardToCase) {
  OriginPolicy policy("Panel.Example.com", "ZEL-Panel", "Workers.Dev", "");
  expectOrigins(policy, {
      {"https://panel.example.com", true},
      {"https://pr-7-zel-panel.acct.workers.dev", true},
  });
}

TEST(OriginAllowed, UsesTheBuildSettings) {
  EXPECT_TRUE(originAllowed("http://localhost:8080"));
  EXPECT_FALSE(originAllowed("null"));
  EXPECT_FALSE(originAllowed(""));
}

}  // namespace
}  // namespace zel
