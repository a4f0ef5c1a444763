// Tests for huge-page mappings and the allocator over them.
#include "core/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zel {
namespace {

TEST(HugePages, MappingStartsOnABoundaryAndIsZeroedAndWritable) {
  for (size_t size : {size_t{1}, size_t{4096}, kHugePage - 1, kHugePage, 3 * kHugePage + 17}) {
    char* p = mapHuge(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u) << size;
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    p[0] = 'a';
    p[size - 1] = 'z';
    EXPECT_EQ(p[size - 1], 'z');
    unmapHuge(p, size);
  }
}

// Containers keep their contents as they grow from operator new into mappings of
// their own and back (copies and shrinking move them between the two).
TEST(HugePages, AllocatorBehindGrowingContainers) {
  std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> text;
  std::string expected;
  for (int i = 0; expected.size() < 3 * HugePageAllocator<char>::kMapFrom; ++i) {
    const std::string piece = std::to_string(i) + ",";
    text += piece;
    expected += piece;
  }
  EXPECT_EQ(std::string_view(text), expected);
  auto copy = text;
  text.resize(10);
  text.shrink_to_fit();
  EXPECT_EQ(std::string_view(text), expected.substr(0, 10));
  EXPECT_EQ(std::string_view(copy), expected);

  std::vector<uint64_t, HugePageAllocator<uint64_t>> numbers;
  for (uint64_t i = 0; i < HugePageAllocator<uint64_t>::kMapFrom; ++i) numbers.push_back(i * 7);
  for (uint64_t i = 0; i < numbers.size(); i += 4099) EXPECT_EQ(numbers[i], i * 7);
}

}  // namespace
}  // namespace zel
