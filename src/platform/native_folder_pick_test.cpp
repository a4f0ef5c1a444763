// Tests of the portable half of the C folder picker: what travels down (the
// message, the current folder or null) and what comes back (the path, or none).
// Under AddressSanitizer the returned buffers must all have been freed.
#include "platform/native_folder_pick.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace zel {
namespace {

// What the stand-in picker saw on its last call, and what it answers.
struct PickerCall {
  std::string message;
  std::optional<std::string> current;  // nullopt: null was passed
};
PickerCall gSeen;
const char* gAnswer = nullptr;  // strdup'ed for each call; null: nothing chosen

char* standInPicker(const char* message, const char* current) {
  gSeen = {.message = message, .current = current != nullptr ? std::optional<std::string>(current) : std::nullopt};
  return gAnswer != nullptr ? ::strdup(gAnswer) : nullptr;
}

TEST(NativeFolderPickTest, PassesTheMessageAndCurrentFolderAndReturnsTheAnswer) {
  struct Case {
    std::string current;
    const char* answer;
    std::optional<std::string> wantCurrent;
    FolderPick want;
  } cases[] = {
      {"", nullptr, std::nullopt, {}},
      {"", "/Volumes/Team Drive/Overlays", std::nullopt, {"/Volumes/Team Drive/Overlays", true}},
      {"/Users/me/Shared \"Profiles\"", "/Users/me/New folder", "/Users/me/Shared \"Profiles\"",
       {"/Users/me/New folder", true}},
      {"/Users/me/Profiles", nullptr, "/Users/me/Profiles", {}},
  };
  for (const Case& c : cases) {
    gAnswer = c.answer;
    gSeen = {};
    EXPECT_EQ(pickFolderThrough(standInPicker, c.current), c.want) << "current " << c.current;
    EXPECT_EQ(gSeen.message, kPickerMessage);
    EXPECT_EQ(gSeen.current, c.wantCurrent) << "current " << c.current;
  }
}

}  // namespace
}  // namespace zel
