// The messages the share service sends to panels, each a compact JSON object with
// its members in a fixed order. Profile contents are appended as their raw bytes.
// (The folder and "all" messages need the service's state: Share::folderMsg and
// Share::allMsg gather it and call the builders here.)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "share/disk_file.h"

namespace zel {

// {"op":"folder","path":…,"picker":…,"picking":…,"state":…}
std::string folderMsg(std::string_view dir, bool picker, bool picking, std::string_view state);

// A message made of its own bytes and of profile contents borrowed from the cache,
// so that a large message is sent as one frame without copying the contents. It is
// valid while the borrowed contents stay unchanged.
class PiecedMsg {
 public:
  // Appends bytes that the message keeps a copy of.
  void append(std::string_view bytes);
  // Appends bytes that the message only refers to.
  void borrow(std::string_view bytes);
  // The message as pieces, in order, for a gathered write.
  std::vector<std::string_view> pieces() const;
  // The whole message joined.
  std::string str() const;

 private:
  struct Part {
    bool owned;
    size_t offset;     // into text_, when owned
    std::string_view borrowed;
  };
  std::string text_;  // the bytes of every owned part, one after the other
  std::vector<Part> parts_;
};

// {"op":"all","files":{path:{"v":…,"data":…},…}} in the map's order, borrowing the
// contents from `files`.
PiecedMsg allMsg(const std::map<std::string, diskFile>& files);

// {"op":"changed","path":…,"v":…,"data":…}; `file` null when the profile is gone.
std::string changedMsg(std::string_view path, const diskFile* file);

// {"op":"conflict","id":…,"path":…,"v":…,"data":…}; `file` null when there is none.
std::string conflictMsg(int64_t id, std::string_view path, const diskFile* file);

// {"id":…,"op":"wrote","path":…,"v":…}; "v" is null when `v` is empty.
std::string wroteMsg(int64_t id, std::string_view path, std::string_view v);

// {"error":…,"id":…,"op":"error","path":…}
std::string errorMsg(int64_t id, std::string_view path, std::string_view text);

// Appends ,"v":…,"data":… for `file`, or ,"v":null,"data":null when it is null.
void fileFields(std::string& out, const diskFile* file);

}  // namespace zel
