// The profiles of the /files benchmark: the shared folder it fills before the connector starts,
// and the JSON content it measures with.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "files_options.h"

namespace bench::files {

// A JSON object of exactly size bytes (size >= 32): a name and a string of filler.
std::string jsonOfSize(size_t size, const std::string& name, char filler);

// The "ZEL Overlay Profiles" folder in the shared folder.
std::filesystem::path profilesRoot(const Options& o);

// Fills the profiles root with o.profiles profiles of o.profileSize() bytes, a hundred a
// folder; returns their paths.
std::vector<std::filesystem::path> writeProfiles(const Options& o);

}  // namespace bench::files
