// Tests for the outgoing messages, byte for byte.
#include "share/messages.h"

#include <gtest/gtest.h>

#include <limits>

namespace zel {
namespace {

// Builds a diskFile from a version and content, for the cases below.
diskFile file(std::string v, std::string data) {
  diskFile f;
  f.v = std::move(v);
  f.data = std::move(data);
  return f;
}

TEST(Messages, Folder) {
  EXPECT_EQ(folderMsg("/Volumes/Team", true, false, "ok"),
            R"({"op":"folder","path":"/Volumes/Team","picker":true,"picking":false,"state":"ok"})");
  EXPECT_EQ(folderMsg("", false, true, ""),
            R"({"op":"folder","path":"","picker":false,"picking":true,"state":""})");
  EXPECT_EQ(folderMsg("/a&b/<c>", false, false, "missing"),
            R"({"op":"folder","path":"/a\u0026b/\u003cc\u003e","picker":false,"picking":false,)"
            R"("state":"missing"})");
}

TEST(Messages, AllCarriesEveryProfileWithItsRawBytes) {
  // An empty map still yields a complete, well-formed message.
  EXPECT_EQ(allMsg({}).str(), R"({"op":"all","files":{}})");
  std::map<std::string, diskFile> files;
  files["show/a.json"] = file("0011223344556677", "{ \"x\" : 1 }\n");
  files["show/scenes/b.json"] = file("8899aabbccddeeff", "[]");
  PiecedMsg all = allMsg(files);
  EXPECT_EQ(all.str(),
            "{\"op\":\"all\",\"files\":{"
            "\"show/a.json\":{\"v\":\"0011223344556677\",\"data\":{ \"x\" : 1 }\n},"
            "\"show/scenes/b.json\":{\"v\":\"8899aabbccddeeff\",\"data\":[]}}}");
  // Both contents are below kShareFrom, so every append merges into a single owned piece.
  EXPECT_EQ(all.pieces().size(), 1u);  // small contents are copied
}

TEST(Messages, AllSharesLargeContentsWithTheCache) {
  // The content is kShareFrom + 4 bytes, at least the threshold, so it is shared.
  const std::string large = "[\"" + std::string(PiecedMsg::kShareFrom, 'x') + "\"]";
  std::map<std::string, diskFile> files;
  files["show/a.json"] = file("0011223344556677", large);
  files["show/b.json"] = file("8899aabbccddeeff", "[]");
  files["show/c.json"] = file("ffeeddccbbaa9988", large);
  PiecedMsg all = allMsg(files);
  EXPECT_EQ(all.str(), "{\"op\":\"all\",\"files\":{\"show/a.json\":{\"v\":\"0011223344556677\",\"data\":" + large +
                           "},\"show/b.json\":{\"v\":\"8899aabbccddeeff\",\"data\":[]},"
                           "\"show/c.json\":{\"v\":\"ffeeddccbbaa9988\",\"data\":" + large + "}}}");
  // The large contents are pieces of their own, shared rather than copied, and the
  // message keeps them whole after the cache has moved on.
  const std::string before = all.str();
  std::vector<std::string_view> pieces = all.pieces();
  // The five pieces are: the owned head through a's "data":, a's content, the owned text from "},"
  // through c's "data":, c's content, and the owned "}}}".
  ASSERT_EQ(pieces.size(), 5u);
  // Comparing pointers proves the piece is the cache's own bytes, not a copy.
  EXPECT_EQ(pieces[1].data(), files["show/a.json"].data.view().data());
  EXPECT_EQ(pieces[3].data(), files["show/c.json"].data.view().data());
  // Replacing one entry and erasing the other drops the map's hold on the old contents; the
  // message still holds them through its parts.
  files["show/a.json"] = file("ffeeddccbbaa9988", "[1]");
  files.erase("show/c.json");
  EXPECT_EQ(all.str(), before);
  EXPECT_EQ(all.size(), before.size());
}

// A message of many small profiles outgrows the huge-page threshold of its own bytes.
TEST(Messages, AllOfManySmallProfilesIsOnePiece) {
  std::map<std::string, diskFile> files;
  std::string expected = R"({"op":"all","files":{)";
  // Each content is 202 bytes, so every one is copied. The 5000 entries push the owned text past
  // HugePageAllocator's kMapFrom, as the ASSERT_GE checks.
  for (int i = 0; i < 5000; ++i) {
    const std::string path = "set/" + std::to_string(i) + ".json";
    const std::string data = "[" + std::string(200, '1') + "]";
    files[path] = file("0011223344556677", data);
  }
  bool first = true;
  // std::map orders the paths as strings ("set/10.json" before "set/2.json"), so the expected text
  // is built from the same map to match that order.
  for (const auto& [path, f] : files) {
    expected += std::string(first ? "" : ",") + "\"" + path + R"(":{"v":"0011223344556677","data":)" +
                std::string(f.data.view()) + "}";
    first = false;
  }
  expected += "}}";
  ASSERT_GE(expected.size(), HugePageAllocator<char>::kMapFrom);
  PiecedMsg all = allMsg(files);
  EXPECT_EQ(all.size(), expected.size());
  EXPECT_EQ(all.str(), expected);
  // However large, a run of copied contents stays one owned piece.
  EXPECT_EQ(all.pieces().size(), 1u);
}

// A large text is taken over, a small one copied; either way the bytes are the same.
TEST(Messages, PiecedFromText) {
  // The sizes straddle kShareFrom: 0, 10 and 4095 are copied, while 4096 and 100,000 are taken
  // over. The append after a takeover must open an owned part after the shared one.
  for (size_t n : {size_t{0}, size_t{10}, PiecedMsg::kShareFrom - 1, PiecedMsg::kShareFrom, size_t{100'000}}) {
    const std::string text(n, 'q');
    PiecedMsg msg{std::string(text)};
    EXPECT_EQ(msg.size(), n);
    EXPECT_EQ(msg.str(), text);
    msg.append("}");
    EXPECT_EQ(msg.str(), text + "}");
  }
}

TEST(Messages, Changed) {
  diskFile f = file("0011223344556677", "{\"a\":\"<\"}\n");
  // The "<" inside the content stays raw, because content is not escaped the way strings are.
  EXPECT_EQ(changedMsg("show/a.json", &f),
            "{\"op\":\"changed\",\"path\":\"show/a.json\",\"v\":\"0011223344556677\","
            "\"data\":{\"a\":\"<\"}\n}");
  EXPECT_EQ(changedMsg("show/a.json", nullptr),
            R"({"op":"changed","path":"show/a.json","v":null,"data":null})");
}

TEST(Messages, Conflict) {
  diskFile f = file("0011223344556677", "7");
  EXPECT_EQ(conflictMsg(-3, "show/a.json", &f),
            R"({"op":"conflict","id":-3,"path":"show/a.json","v":"0011223344556677","data":7})");
  EXPECT_EQ(conflictMsg(std::numeric_limits<int64_t>::max(), "show/a.json", nullptr),
            R"({"op":"conflict","id":9223372036854775807,"path":"show/a.json","v":null,"data":null})");
}

TEST(Messages, WroteAndError) {
  EXPECT_EQ(wroteMsg(5, "show/a.json", "0011223344556677"),
            R"({"id":5,"op":"wrote","path":"show/a.json","v":"0011223344556677"})");
  // An empty version becomes null.
  EXPECT_EQ(wroteMsg(0, "show/a.json", ""), R"({"id":0,"op":"wrote","path":"show/a.json","v":null})");
  // The path is echoed exactly as the panel sent it, escaped as JSON.
  EXPECT_EQ(errorMsg(9, "../x\".json", "Not a profile file"),
            R"({"error":"Not a profile file","id":9,"op":"error","path":"../x\".json"})");
  EXPECT_EQ(errorMsg(-1, "", "open /p/a.json: permission denied"),
            R"({"error":"open /p/a.json: permission denied","id":-1,"op":"error","path":""})");
}

}  // namespace
}  // namespace zel
