// Builders of the share service's outgoing messages.
#include "share/messages.h"

#include <utility>

#include "share/json_writer.h"

namespace zel {

// Strings go through jsonStr, so the path and state are escaped; the two flags are written as bare
// true or false.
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

// Text shorter than kShareFrom is copied into text_ as one owned part. From kShareFrom on, the
// string is wrapped in ProfileBytes and kept as a shared part, so its buffer is taken over rather
// than copied. For example, 4095 bytes are copied and 4096 are kept, and size() is the same either
// way.
PiecedMsg::PiecedMsg(std::string text) {
  if (text.size() < kShareFrom) {
    append(text);
  } else {
    keep(ProfileBytes(std::move(text)));
  }
}

// Both amounts are added to what is already held, so repeated calls keep adding room.
void PiecedMsg::reserve(size_t bytes, size_t parts) {
  text_.reserve(text_.size() + bytes);
  parts_.reserve(parts_.size() + parts);
}

void PiecedMsg::append(std::string_view bytes) {
  // A new owned part starts only when there are no parts yet or the last part is shared.
  // Back-to-back appends therefore extend one owned part, whose bytes run from its offset to the
  // next owned part's offset.
  if (parts_.empty() || !parts_.back().owned) parts_.push_back({text_.size(), nullptr, {}, true});
  text_ += bytes;
  size_ += bytes.size();
}

void PiecedMsg::share(const ProfileBytes& bytes) {
  // Small content is copied, because one more piece costs more than its bytes.
  if (bytes.size() < kShareFrom) return append(bytes.view());
  keep(bytes);
}

void PiecedMsg::keep(const ProfileBytes& bytes) {
  // The part holds the content's owner, so the bytes outlive the cache entry they came from;
  // offset is unused here.
  parts_.push_back({0, bytes.owner(), bytes.view(), false});
  size_ += bytes.size();
}

std::vector<std::string_view> PiecedMsg::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(parts_.size());
  for (size_t i = 0; i < parts_.size(); ++i) {
    const Part& p = parts_[i];
    if (!p.owned) {
      out.push_back(p.shared);
      continue;
    }
    // An owned part ends where the next owned part begins in text_, or at the end of text_. For
    // example, with parts [own@0, shared, own@30], the first piece is text_[0,30). The views point
    // into text_, so a later append may invalidate them.
    size_t end = text_.size();
    for (size_t j = i + 1; j < parts_.size(); ++j) {
      if (parts_[j].owned) {
        end = parts_[j].offset;
        break;
      }
    }
    out.push_back(std::string_view(text_).substr(p.offset, end - p.offset));
  }
  return out;
}

std::string PiecedMsg::str() const {
  std::string out;
  // size_ counts both owned and shared bytes, so one reservation fits the whole joined message.
  out.reserve(size_);
  for (std::string_view piece : pieces()) out += piece;
  return out;
}

PiecedMsg allMsg(const std::map<std::string, diskFile>& files) {
  PiecedMsg out;
  // Room for every member's path and version, the punctuation around them and the
  // contents it copies, as long as no path needs escapes; and for two pieces per
  // shared content.
  constexpr size_t kPunctuation = 20;  // "…":{"v":"…","data": … },
  // Sizing pass: adds up the owned bytes and counts the shared contents, so the build below needs
  // no regrowth unless a path needs escapes.
  size_t ownBytes = 32;
  size_t sharedCount = 0;
  for (const auto& [path, file] : files) {
    ownBytes += path.size() + file.v.size() + kPunctuation;
    if (file.data.size() < PiecedMsg::kShareFrom) {
      ownBytes += file.data.size();
    } else {
      ++sharedCount;
    }
  }
  // Each shared content adds its own piece plus the owned part that follows it; the +1 is the
  // first owned part.
  out.reserve(ownBytes, 2 * sharedCount + 1);
  std::string glue = R"({"op":"all","files":{)";
  bool first = true;
  for (const auto& [path, file] : files) {
    if (!first) glue += ',';
    first = false;
    jsonStr(glue, path);
    glue += R"(:{"v":)";
    jsonStr(glue, file.v);
    glue += R"(,"data":)";
    out.append(glue);
    out.share(file.data);
    // glue carries the closing brace of this member into the next append, where it is joined with
    // the comma. With an empty map the result is {"op":"all","files":{}}.
    glue = "}";
  }
  glue += "}}";
  out.append(glue);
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
  // The content is appended raw, unquoted, since it is itself JSON.
  out += file->data.view();
}

std::string changedMsg(std::string_view path, const diskFile* file) { return changedPieces(path, file).str(); }

PiecedMsg changedPieces(std::string_view path, const diskFile* file) {
  std::string head = R"({"op":"changed","path":)";
  jsonStr(head, path);
  if (file == nullptr) {
    fileFields(head, nullptr);
    // The profile is gone: v and data are null, and the whole message is owned text.
    return PiecedMsg(head + '}');
  }
  head += R"(,"v":)";
  jsonStr(head, file->v);
  head += R"(,"data":)";
  // The head is moved in, so a head of kShareFrom bytes or more, from a long path, is taken over
  // rather than copied.
  PiecedMsg out(std::move(head));
  out.share(file->data);
  out.append("}");
  return out;
}

std::string conflictMsg(int64_t id, std::string_view path, const diskFile* file) {
  std::string out;
  // The reservation is only an estimate: 96 bytes for the fixed text, id and version. The string
  // grows if more is needed.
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
  // An empty v is sent as JSON null rather than as "".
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
