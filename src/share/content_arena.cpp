// Huge-page-aligned anonymous mappings, carved for profile contents.
#include "share/content_arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace zel {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;     // on x86-64 and arm64 Linux
constexpr size_t kBlock = kHugePage;              // shared by small contents
constexpr size_t kOwnMapping = kBlock / 2;        // from this size a content maps alone

size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

// A mapping of at least `size` bytes that starts on a huge-page boundary; its whole
// huge pages are marked for huge pages where the system has them. Null when the
// system has no memory to give.
std::shared_ptr<char> mapAligned(size_t size) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t length = roundUp(size, page);
  const size_t reach = length + kHugePage;  // room to move the start to a boundary
  void* raw = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* first = static_cast<char*>(raw);
  auto* start = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(first), kHugePage));
  if (start != first) ::munmap(first, static_cast<size_t>(start - first));
  const size_t tail = reach - static_cast<size_t>(start - first) - length;
  if (tail > 0) ::munmap(start + length, tail);
#ifdef MADV_HUGEPAGE
  if (length >= kHugePage) ::madvise(start, length / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
  try {
    return std::shared_ptr<char>(start, [length](char* p) { ::munmap(p, length); });
  } catch (...) {
    ::munmap(start, length);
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
