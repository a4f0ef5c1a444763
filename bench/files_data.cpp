// The profiles of the /files benchmark: the folder it fills and the files it replaces.
#include "files_data.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "fail.h"

namespace bench::files {

namespace fs = std::filesystem;

namespace {

// The folder created under the shared folder to hold the profile subfolders.
constexpr const char* kRootName = "ZEL Overlay Profiles";
constexpr int kProfilesPerFolder = 100;

void writeFileOrFail(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Checking the flush makes a failed write end the driver with errno's text.
  if (!out.flush()) fail("write " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

// The head, the filler and the closing quote and brace add up to size. For size 40 and name "p1",
// the head is 21 bytes, so there are 17 filler bytes: 21 + 17 + 2 = 40.
std::string jsonOfSize(size_t size, const std::string& name, char filler) {
  std::string head = "{\"name\":\"" + name + "\",\"blob\":\"";
  std::string text = head + std::string(size - head.size() - 2, filler) + "\"}";
  return text;
}

fs::path profilesRoot(const Options& o) { return fs::path(o.dir) / kRootName; }

std::vector<fs::path> writeProfiles(const Options& o) {
  std::vector<fs::path> paths;
  const size_t size = o.profileSize();
  for (int n = 0; n < o.profiles; ++n) {
    // n / 100 picks the subfolder: profiles 0 to 99 go to set0, and profile 100 goes to set1.
    const fs::path folder = profilesRoot(o) / ("set" + std::to_string(n / kProfilesPerFolder));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail("create " + folder.string() + ": " + ec.message());
    paths.push_back(folder / (std::to_string(n) + ".json"));
    // The filler letter cycles from 'a' to 'z' with the index, so neighbouring profiles differ in
    // content.
    writeFileOrFail(paths.back(), jsonOfSize(size, "p" + std::to_string(n), 'a' + n % 26));
  }
  return paths;
}

}  // namespace bench::files
