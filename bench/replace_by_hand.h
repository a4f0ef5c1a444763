// Replacing a file by hand the way the connector does, as the baseline of its writes.
#pragma once

#include <filesystem>
#include <string_view>

namespace bench {

// How durable a replacement is made.
enum class Sync { none, file, fileAndFolder };

// A new hidden temporary file beside `path`, the whole content written, fsync (unless
// Sync::none), close, rename over `path`, fsync of the folder (with Sync::fileAndFolder).
// Any failure ends the benchmark.
void replaceFile(const std::filesystem::path& path, std::string_view content, Sync sync);

}  // namespace bench
