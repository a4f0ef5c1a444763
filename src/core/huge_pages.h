// Memory that the system may back with huge pages. On virtual machines, taking fresh
// memory one 4 KiB page at a time can cost more than filling it; a large buffer in a
// huge-page mapping takes a few page faults instead of hundreds.
#pragma once

#include <cstddef>
#include <new>

namespace zel {

// The huge page size of x86-64 and arm64 Linux.
inline constexpr size_t kHugePage = size_t{2} << 20;

// A private anonymous mapping of at least `size` bytes (zeroed) that starts on a
// huge-page boundary, its whole huge pages marked for huge pages where the system has
// them. Null when the system has no memory to give. Given back with unmapHuge().
char* mapHuge(size_t size);
void unmapHuge(char* start, size_t size);

// An allocator for containers that may grow large: from kHugePage / 2 bytes up, each
// allocation is a mapping of its own of whole huge pages (a last one partly used would
// otherwise be taken one small page at a time); smaller ones come from operator new.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t kMapFrom = kHugePage / 2;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}  // NOLINT(google-explicit-constructor): rebinding

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) return static_cast<T*>(::operator new(bytes));
    char* p = mapHuge(wholeHugePages(bytes));
    if (p == nullptr) throw std::bad_alloc();
    return reinterpret_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) return ::operator delete(p);
    unmapHuge(reinterpret_cast<char*>(p), wholeHugePages(bytes));
  }
  static size_t wholeHugePages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

}  // namespace zel
