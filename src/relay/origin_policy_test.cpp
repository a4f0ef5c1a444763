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
  OriginPolicy policy("panel.example.com", "zel-panel", "workers.dev", "acct,acct-1", "");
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
      {"https://zel-panel.other.workers.dev", false},  // not one of our accounts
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

// Anyone can open an account on the worker domain and name a worker alike, so a
// preview counts only under the accounts the build lists.
TEST(OriginPolicy, PreviewsOnlyUnderListedAccounts) {
  struct Case {
    std::string_view accounts;
    std::string_view origin;
    bool allowed;
  } cases[] = {
      // One account.
      {"acct", "https://zel-panel.acct.workers.dev", true},
      {"acct", "https://pr-7-zel-panel.acct.workers.dev", true},
      {"acct", "https://zel-panel.attacker.workers.dev", false},
      {"acct", "https://evil-zel-panel.attacker.workers.dev", false},
      {"acct", "https://zel-panel.acct-2.workers.dev", false},  // a listed account as a prefix
      {"acct", "https://zel-panel.xacct.workers.dev", false},   // ... or a suffix
      {"acct", "https://zel-panel.acct.attacker.workers.dev", false},
      {"acct", "https://acct-zel-panel.attacker.workers.dev", false},
      // A list: each piece trimmed, blank pieces ignored.
      {" acct , team-2,,\t", "https://zel-panel.team-2.workers.dev", true},
      {" acct , team-2,,\t", "https://x-zel-panel.acct.workers.dev", true},
      {" acct , team-2,,\t", "https://zel-panel.team.workers.dev", false},
      {" acct , team-2,,\t", "https://zel-panel.acct,team-2.workers.dev", false},
      // Letter case matters neither in the setting nor in the origin.
      {"Acct", "https://zel-panel.acct.workers.dev", true},
      {"acct", "HTTPS://PR-1-ZEL-PANEL.ACCT.WORKERS.DEV/", true},
      // An empty setting, or one of blanks and commas, allows no preview at all.
      {"", "https://zel-panel.acct.workers.dev", false},
      {"", "https://pr-7-zel-panel.acct.workers.dev", false},
      {" , ,", "https://zel-panel.acct.workers.dev", false},
      // A listed piece that is no host label never matches.
      {"ac.ct", "https://zel-panel.ac.ct.workers.dev", false},
      {"ac_ct", "https://zel-panel.ac_ct.workers.dev", false},
  };
  for (const Case& c : cases) {
    OriginPolicy policy("panel.example.com", "zel-panel", "workers.dev", c.accounts, "");
    EXPECT_EQ(policy.allows(c.origin), c.allowed) << "accounts '" << c.accounts << "', origin '" << c.origin << "'";
  }
}

TEST(OriginPolicy, OtherFormsDoNotNeedAnAccount) {
  OriginPolicy policy("panel.example.com", "zel-panel", "workers.dev", "", "https://studio.example.org");
  expectOrigins(policy, {
      {"https://panel.example.com", true},
      {"http://localhost:5173", true},
      {"https://studio.example.org", true},
      {"https://zel-panel.acct.workers.dev", false},
  });
}

TEST(OriginPolicy, ExtraOrigins) {
  OriginPolicy policy("panel.example.com", "zel-panel", "workers.dev", "",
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
  OriginPolicy policy("panel.example.com", "zel-panel", "workers.dev", "", "");
  expectOrigins(policy, {{"https://studio.example.org", false}, {",", false}});
}

TEST(OriginPolicy, SettingsAreMatchedWithoutRegardToCase) {
  OriginPolicy policy("Panel.Example.com", "ZEL-Panel", "Workers.Dev", "ACCT", "");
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
