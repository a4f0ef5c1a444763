// Huge-page-aligned anonymous mappings.
#include "core/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "core/system_calls.h"

namespace zel {
namespace {

// Example: roundUp(5000, 4096) = (5000 + 4095) / 4096 * 4096 = 8192.
size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

size_t pageSize() {
  // Queried once, on first use, then cached.
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace

char* mapHuge(size_t size) {
  const size_t length = roundUp(size, pageSize());
  // Over-mapping by one huge page makes room for a boundary within the mapping that still has
  // length bytes after it.
  const size_t reach = length + kHugePage;  // room to move the start to a boundary
  void* raw = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* first = static_cast<char*>(raw);
  auto* start = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(first), kHugePage));
  // Unmaps the part before the boundary and then the part past start + length, leaving exactly
  // length bytes.
  if (start != first) ::munmap(first, static_cast<size_t>(start - first));
  const size_t tail = reach - static_cast<size_t>(start - first) - length;
  if (tail > 0) ::munmap(start + length, tail);
  // Only whole huge pages are advised; a mapping shorter than kHugePage gets no advice.
  if (length >= kHugePage) adviseHugePages(start, length / kHugePage * kHugePage);
  return start;
}

// Rounds the same way as mapHuge, so the caller must pass the same size it mapped.
void unmapHuge(char* start, size_t size) { ::munmap(start, roundUp(size, pageSize())); }

}  // namespace zel
