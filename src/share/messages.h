// The messages the share service sends to panels, each a compact JSON object with
// its members in a fixed order. Profile contents are appended as their raw bytes.
// (The folder and "all" messages need the service's state: Share::folderMsg and
// Share::allMsg gather it and call the builders here.)
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/huge_pages.h"
#include "share/disk_file.h"

namespace zel {

// {"op":"folder","path":…,"picker":…,"picking":…,"state":…}
std::string folderMsg(std::string_view dir, bool picker, bool picking, std::string_view state);

// A message made of its own bytes and of profile contents shared with the cache, so
// that a large message is sent as one frame without copying large contents. It holds
// what it shares, so it stays whole and unchanged however long it waits to be sent.
// Small contents are copied instead: a piece of its own costs more than their bytes.
// Its own bytes live in huge-page memory once they are many (a first "all" of many
// small profiles), where taking them fresh costs a few page faults.
class PiecedMsg {
 public:
  // Contents from this size are shared; smaller ones are copied.
  static constexpr size_t kShareFrom = 4096;

  PiecedMsg() = default;
  // A message of the bytes of `text`, taken over rather than copied when large.
  explicit PiecedMsg(std::string text);
  // Makes room for `bytes` more of its own bytes and `parts` more pieces.
  void reserve(size_t bytes, size_t parts);
  // Appends bytes that the message keeps a copy of.
  void append(std::string_view bytes);
  // Appends profile content, shared rather than copied from kShareFrom bytes.
  void share(const ProfileBytes& bytes);
  // The message as pieces, in order, for a gathered write.
  std::vector<std::string_view> pieces() const;
  // The whole message joined.
  std::string str() const;
  // Its length in bytes.
  size_t size() const { return size_; }

 private:
  void keep(const ProfileBytes& bytes);

  struct Part {
    size_t offset;                        // into text_, when owned
    std::shared_ptr<const void> keeper;   // keeps the shared bytes alive; null when owned
    std::string_view shared;              // the bytes, when shared
    bool owned;
  };
  // the bytes of every owned part, one after the other
  std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>> text_;
  std::vector<Part> parts_;
  size_t size_ = 0;
};

// {"op":"all","files":{path:{"v":…,"data":…},…}} in the map's order, sharing the
// contents with `files`.
PiecedMsg allMsg(const std::map<std::string, diskFile>& files);

// {"op":"changed","path":…,"v":…,"data":…}; `file` null when the profile is gone.
std::string changedMsg(std::string_view path, const diskFile* file);
// The same message sharing the content with `file` rather than copying it.
PiecedMsg changedPieces(std::string_view path, const diskFile* file);

// {"op":"conflict","id":…,"path":…,"v":…,"data":…}; `file` null when there is none.
std::string conflictMsg(int64_t id, std::string_view path, const diskFile* file);

// {"id":…,"op":"wrote","path":…,"v":…}; "v" is null when `v` is empty.
std::string wroteMsg(int64_t id, std::string_view path, std::string_view v);

// {"error":…,"id":…,"op":"error","path":…}
std::string errorMsg(int64_t id, std::string_view path, std::string_view text);

// Appends ,"v":…,"data":… for `file`, or ,"v":null,"data":null when it is null.
void fileFields(std::string& out, const diskFile* file);

}  // namespace zel
