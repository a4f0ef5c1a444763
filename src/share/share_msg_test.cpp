// Tests for parsing a panel's request: which texts are ignored, the types of the
// known keys, and the raw bytes kept for "data".
#include "share/share_msg.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "support/peak_memory.h"

namespace zel {
namespace {

// The unknown "extra" member, nested null and all, is skipped, and "data" keeps its raw text
// rather than a parsed object.
TEST(ShareMsg, ReadsEveryKnownKey) {
  auto m = parseShareMsg(R"({"op":"write","id":-12,"path":"show/a.json","base":"00112233aabbccdd",)"
                         R"("data":{"a":1},"sync":true,"extra":[1,{"x":null}]})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Op, "write");
  EXPECT_EQ(m->ID, -12);
  EXPECT_EQ(m->Path, "show/a.json");
  EXPECT_EQ(m->Base, "00112233aabbccdd");
  EXPECT_EQ(m->Data, R"({"a":1})");
  EXPECT_TRUE(m->Sync);
}

TEST(ShareMsg, AbsentAndNullGiveTheDefaults) {
  // "null" and " null\n" take the early path for a leading n, which only validates the text, so
  // every field keeps its default.
  for (const char* text : {R"({})", "null", " null\n",
                           R"({"op":null,"id":null,"path":null,"base":null,"data":null,"sync":null})"}) {
    auto m = parseShareMsg(text);
    ASSERT_TRUE(m) << text;
    EXPECT_EQ(m->Op, "") << text;
    EXPECT_EQ(m->ID, 0);
    EXPECT_EQ(m->Path, "");
    EXPECT_FALSE(m->Base.has_value());
    EXPECT_EQ(m->Data, "");
    EXPECT_FALSE(m->Sync);
  }
}

TEST(ShareMsg, IgnoresWhatIsNotAValidObjectWithWellTypedKeys) {
  // Among these are a stray byte that is not valid UTF-8, trailing text after the object, and a
  // leading zero, all rejected by the validating walk before any member is applied.
  const char* ignored[] = {
      "",
      "   ",
      "{",
      R"({"op":"hello",})",
      R"({"op":"hello"} x)",
      R"({"op":"hello"}{})",
      R"({"op":'hello'})",
      R"({"op":"hello","x":tru})",
      R"({"op":"hello","x":01})",
      "{\"op\":\"hel\xfflo\"}",
      // Not an object.
      R"("hello")",
      R"([{"op":"hello"}])",
      "42",
      "true",
      // Known keys of the wrong type.
      R"({"op":1})",
      R"({"op":["hello"]})",
      R"({"path":true})",
      R"({"base":5})",
      R"({"base":{}})",
      R"({"sync":"true"})",
      R"({"sync":1})",
      R"({"id":"1"})",
      R"({"id":true})",
      R"({"id":1.5})",
      R"({"id":1e3})",
      R"({"id":1.0})",
      R"({"id":9223372036854775808})",
      R"({"id":-9223372036854775809})",
      R"({"id":123456789012345678901234567890})",
      // A later duplicate of the wrong type spoils the message too.
      R"({"sync":true,"sync":"yes"})",
  };
  // The wrong types are caught in one of two ways: by the first-byte check, or by simdjson
  // refusing a value such as 1.0 or 1e3, which starts with a digit but is not an integer.
  for (const char* text : ignored) EXPECT_FALSE(parseShareMsg(text)) << text;
}

// The ends of the int64_t range are accepted, and -0 reads as 0; one past either end is rejected
// in the test above.
TEST(ShareMsg, IdsAcrossTheSigned64BitRange) {
  struct Case {
    const char* text;
    int64_t id;
  } cases[] = {
      {R"({"id":0})", 0},
      {R"({"id":-0})", 0},
      {R"({"id":9223372036854775807})", std::numeric_limits<int64_t>::max()},
      {R"({"id":-9223372036854775808})", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    auto m = parseShareMsg(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->ID, c.id) << c.text;
  }
}

TEST(ShareMsg, OtherKeysAreIgnoredWhateverTheyHold) {
  // Keys are matched case-sensitively, so "Op" and "OP" are ignored, and unknown keys are skipped
  // before anything is read from their values, so 1e400 does no harm.
  auto m = parseShareMsg(R"({"Op":"write","OP":5,"big":123456789012345678901234567890,"huge":1e400,)"
                         R"("op":"hello","nested":{"op":"write","sync":"no"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Op, "hello");
  EXPECT_FALSE(m->Sync);
}

TEST(ShareMsg, LaterDuplicatesWin) {
  // The last "data" replaces the first view, and a later null for "base" resets it to absent.
  auto m = parseShareMsg(R"({"op":"write","op":"sync","data":[1],"data":"two","base":"x","base":null})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Op, "sync");
  EXPECT_EQ(m->Data, R"("two")");
  EXPECT_FALSE(m->Base.has_value());
}

TEST(ShareMsg, StringsAreUnescaped) {
  auto m = parseShareMsg(R"({"op":"h\u0065llo","path":"a\/b \u00e9\n","base":""})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Op, "hello");
  EXPECT_EQ(m->Path, "a/b \xC3\xA9\n");
  EXPECT_EQ(m->Base, "");  // present but empty: still "no file expected" for a write
}

TEST(ShareMsg, DataKeepsTheValuesExactBytesWithoutSurroundingWhitespace) {
  struct Case {
    const char* text;
    const char* data;
  } cases[] = {
      {R"({"data": { "a" : [ 1 , 2 ],
  "b":"\u00e9\"}" } ,"op":"write"})",
       R"({ "a" : [ 1 , 2 ],
  "b":"\u00e9\"}" })"},
      {"{\"data\"\t:\n[ ]\n}", "[ ]"},
      {R"({"data":"" })", R"("")"},
      {R"({"data":"a,b}" ,"op":"write"})", R"("a,b}")"},
      {R"({"data":-1.50e+3})", "-1.50e+3"},
      {R"({"data":123456789012345678901234567890})", "123456789012345678901234567890"},
      {R"({"data":false })", "false"},
      {R"({"d\u0061ta":{}})", "{}"},
  };
  // The last case has an escaped key; it is decoded through simdjson with a dummy value of 0 and
  // then applied as "data".
  for (const Case& c : cases) {
    auto m = parseShareMsg(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->Data, c.data) << c.text;
  }
}

TEST(ShareMsg, DataIsAPieceOfTheMessagesOwnTextWhereverTheMessageGoes) {
  // The text is held behind a shared pointer, so moving the message leaves the string where it is,
  // and the view stays inside it even when the text fits in the string object.
  auto m = parseShareMsg(R"({"data":1})");  // short enough to sit inside a string object
  ASSERT_TRUE(m);
  shareMsg moved = std::move(*m);
  EXPECT_EQ(moved.Data, "1");
  EXPECT_TRUE(moved.checked);  // the whole text was found valid, "data" with it
  EXPECT_GE(moved.Data.data(), moved.text->data());
  EXPECT_LE(moved.Data.data() + moved.Data.size(), moved.text->data() + moved.text->size());
}

// Reading a 64 MiB message costs next to nothing beyond the message itself, whatever
// its data holds: no copy of the text, of "data", or an index of its structure.
TEST(ShareMsg, ALargeMessageCostsNoMoreThanItsText) {
  constexpr size_t kSize = 64 << 20;
  const std::string head = R"({"op":"write","id":7,"path":"a/b.json","data":)";
  struct Shape {
    const char* name;
    std::function<std::string()> make;
  } shapes[] = {
      {"one long string", [&] { return head + '"' + std::string(kSize - head.size() - 3, 'a') + "\"}"; }},
      {"an array of zeros", [&] {
         std::string text = head + '[';
         text.reserve(kSize);
         while (text.size() + 4 < kSize) text += "0,";
         return text + "0]}";
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    long growth = testkit::peakGrowthKiB([&](const std::function<void()>& mark) {
      std::string text = shape.make();
      // The data runs from the end of head up to the final closing brace, hence the minus one.
      const size_t dataSize = text.size() - head.size() - 1;
      // Marked after the text is built, so that only what parsing adds is counted.
      mark();
      auto m = parseShareMsg(std::move(text));
      return m && m->Op == "write" && m->ID == 7 && m->Path == "a/b.json" && m->Data.size() == dataSize;
    });
    ASSERT_GE(growth, 0) << "the message was not read";
    // The limit is 4 MiB plus sanitizer slack, a sixteenth of the message, so no copy of the text
    // or of "data" would fit within it.
    EXPECT_LE(growth, 4 * 1024 + testkit::kSanitizerSlackKiB);
  }
}

}  // namespace
}  // namespace zel
