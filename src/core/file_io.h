// Reading a whole file within a bound, and writing all of a buffer to a file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"

namespace zel {

inline constexpr size_t kNoReadLimit = std::numeric_limits<size_t>::max();

// Reads `fd` to end of file, or its first `limit` (at least 1) bytes when it holds more. The
// buffer starts at `sizeHint` (the size fstat reported, say) and one byte, never
// above `limit`, and grows only while the file really does. A failed read is
// "read PATH: reason", PATH being `path`.
Result<std::string> readAll(int fd, size_t limit, int64_t sizeHint, const std::string& path);

// Opens `path` for reading and reads it as readAll does: "open PATH: reason" when
// it cannot be opened.
Result<std::string> readFile(const std::string& path, size_t limit = kNoReadLimit);

// The call writeAll makes; tests pass one that fails or writes short.
using WriteCall = std::function<ssize_t(int fd, const void* buf, size_t n)>;

// Writes all of `data` to `fd`, going on after a short write and after a signal
// interrupted the call. A failure is "write PATH: reason"; a write that makes no
// progress counts as an input/output error rather than being tried forever.
Error writeAll(int fd, std::string_view data, const std::string& path, const WriteCall& write = ::write);

}  // namespace zel
