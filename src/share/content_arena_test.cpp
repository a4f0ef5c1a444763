// Tests of the memory that scanned contents are read into.
#include "share/content_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zel {
namespace {

// Rooms of every kind of size, each filled with a byte of its own: none may overlap
// another, and each must outlive the arena for as long as its owner is held.
TEST(ContentArena, RoomsNeverOverlapAndOutliveTheArena) {
  const size_t kMiB = size_t{1} << 20;
  const size_t sizes[] = {1, 300, 100 * 1024, kMiB - 1, kMiB, 3 * kMiB + 5, 0, 2 * kMiB, 700 * 1024, 700 * 1024};
  std::vector<ContentArena::Room> rooms;
  {
    ContentArena arena;
    char fill = 'a';
    for (size_t size : sizes) {
      rooms.push_back(arena.take(size));
      ASSERT_NE(rooms.back().data, nullptr) << size;
      ASSERT_NE(rooms.back().owner, nullptr) << size;
      std::memset(rooms.back().data, fill++, size);
    }
  }
  char fill = 'a';
  for (size_t i = 0; i < rooms.size(); i++, fill++) {
    EXPECT_EQ(std::string(rooms[i].data, sizes[i]), std::string(sizes[i], fill)) << "room " << i;
  }
}

}  // namespace
}  // namespace zel
