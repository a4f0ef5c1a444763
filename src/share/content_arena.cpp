// Huge-page-aligned anonymous mappings, carved for profile contents.
#include "share/content_arena.h"

#include <utility>

#include "core/huge_pages.h"

namespace zel {
namespace {

constexpr size_t kBlock = kHugePage;        // shared by small contents
constexpr size_t kOwnMapping = kBlock / 2;  // from this size a content maps alone

// A huge-page mapping of at least `size` bytes, given back when the last owner goes.
// Null when the system has no memory to give.
std::shared_ptr<char> mapAligned(size_t size) {
  char* start = mapHuge(size);
  if (start == nullptr) return nullptr;
  try {
    return std::shared_ptr<char>(start, [size](char* p) { unmapHuge(p, size); });
  } catch (...) {
    unmapHuge(start, size);
    return nullptr;
  }
}

}  // namespace

ContentArena::Room ContentArena::take(size_t size) {
  if (size >= kOwnMapping) {
    std::shared_ptr<char> own = mapAligned(size);
    char* data = own.get();
    return {std::move(own), data};
  }
  if (!block_ || kBlock - used_ < size) {
    block_ = mapAligned(kBlock);
    used_ = 0;
    if (!block_) return {};
  }
  Room room{block_, block_.get() + used_};
  used_ += size;
  return room;
}

}  // namespace zel
