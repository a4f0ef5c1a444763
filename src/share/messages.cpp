// Builders of the share service's outgoing messages.
#include "share/messages.h"

#include "share/json_writer.h"

namespace zel {

std::string folderMsg(std::string_view dir, bool picker, bool picking, std::string_view state) {
  std::string out = R"({"op":"folder","path":)";
  jsonStr(out, dir);
  out += R"(,"picker":)";
  out += picker ? "true" : "false";
  out += R"(,"picking":)";
  out += picking ? "true" : "false";
  out += R"(,"state":)";
  jsonStr(out, state);
  out += '}';
  return out;
}

std::string allMsg(const std::map<std::string, diskFile>& files) {
  static constexpr std::string_view kHead = R"({"op":"all","files":{)";
  size_t room = kHead.size() + 2;
  for (const auto& [path, file] : files) room += path.size() + file.v.size() + file.data.size() + 24;
  std::string out;
  out.reserve(room);  // an estimate; escapes in paths may need a little more
  out += kHead;
  bool first = true;
  for (const auto& [path, file] : files) {
    if (!first) out += ',';
    first = false;
    jsonStr(out, path);
    out += R"(:{"v":)";
    jsonStr(out, file.v);
    out += R"(,"data":)";
    out += file.data;
    out += '}';
  }
  out += "}}";
  return out;
}

void fileFields(std::string& out, const diskFile* file) {
  if (file == nullptr) {
    out += R"(,"v":null,"data":null)";
    return;
  }
  out += R"(,"v":)";
  jsonStr(out, file->v);
  out += R"(,"data":)";
  out += file->data;
}

std::string changedMsg(std::string_view path, const diskFile* file) {
  std::string out;
  out.reserve(64 + path.size() + (file ? file->data.size() : 0));
  out += R"({"op":"changed","path":)";
  jsonStr(out, path);
  fileFields(out, file);
  out += '}';
  return out;
}

std::string conflictMsg(int64_t id, std::string_view path, const diskFile* file) {
  std::string out;
  out.reserve(96 + path.size() + (file ? file->data.size() : 0));
  out += R"({"op":"conflict","id":)";
  jsonNum(out, id);
  out += R"(,"path":)";
  jsonStr(out, path);
  fileFields(out, file);
  out += '}';
  return out;
}

std::string wroteMsg(int64_t id, std::string_view path, std::string_view v) {
  std::string out = R"({"id":)";
  jsonNum(out, id);
  out += R"(,"op":"wrote","path":)";
  jsonStr(out, path);
  out += R"(,"v":)";
  if (v.empty()) {
    out += "null";
  } else {
    jsonStr(out, v);
  }
  out += '}';
  return out;
}

std::string errorMsg(int64_t id, std::string_view path, std::string_view text) {
  std::string out = R"({"error":)";
  jsonStr(out, text);
  out += R"(,"id":)";
  jsonNum(out, id);
  out += R"(,"op":"error","path":)";
  jsonStr(out, path);
  out += '}';
  return out;
}

}  // namespace zel
