// Tests for the profiles root of a chosen folder and for path cleaning.
#include "share/profiles_root.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(ProfilesRoot, UsesTheFolderItselfOnlyWhenItsLastElementIsTheProfilesFolder) {
  struct Case {
    const char* folder;
    const char* root;
  } cases[] = {
      {"/Volumes/Team", "/Volumes/Team/ZEL Overlay Profiles"},
      {"/Volumes/Team/", "/Volumes/Team/ZEL Overlay Profiles"},
      {"/Volumes//Team/./x/..", "/Volumes/Team/ZEL Overlay Profiles"},
      {"relative/dir", "relative/dir/ZEL Overlay Profiles"},
      {"../up", "../up/ZEL Overlay Profiles"},
      {"/", "/ZEL Overlay Profiles"},
      // Already the profiles folder, in any letter case: returned unchanged.
      {"/Volumes/Team/ZEL Overlay Profiles", "/Volumes/Team/ZEL Overlay Profiles"},
      {"/Volumes/Team/zel overlay profiles", "/Volumes/Team/zel overlay profiles"},
      {"/Volumes/Team/ZEL OVERLAY PROFILES//", "/Volumes/Team/ZEL OVERLAY PROFILES//"},
      {"/a/./ZEL Overlay Profiles", "/a/./ZEL Overlay Profiles"},
      {"ZEL Overlay Profiles", "ZEL Overlay Profiles"},
      {"/x/ZEL Overlay Profile\xC5\xBF", "/x/ZEL Overlay Profile\xC5\xBF"},  // LONG S folds to "s"
      // The whole element must match.
      {"/x/ZEL Overlay Profiles2", "/x/ZEL Overlay Profiles2/ZEL Overlay Profiles"},
      {"/x/My ZEL Overlay Profiles", "/x/My ZEL Overlay Profiles/ZEL Overlay Profiles"},
      {"/x/ZEL Overlay Profile", "/x/ZEL Overlay Profile/ZEL Overlay Profiles"},
      {"/x/ZEL Overlay Profiles/sub", "/x/ZEL Overlay Profiles/sub/ZEL Overlay Profiles"},
      // An overlong encoding of "s" is no "s".
      {"/x/ZEL Overlay Profile\xC1\xB3", "/x/ZEL Overlay Profile\xC1\xB3/ZEL Overlay Profiles"},
  };
  for (const Case& c : cases) EXPECT_EQ(profilesRoot(c.folder), c.root) << c.folder;
}

TEST(ProfilesRoot, CleanPathWorksLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},      {"/", "/"},         {"//a//b//", "/a/b"}, {"a/./b/.", "a/b"},
      {"a/../..", ".."}, {"/../a", "/a"}, {"../../a/b/../c", "../../a/c"}, {"a/b/../../..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zel
