// The version of a profile's content: it changes whenever a single byte does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace zel {

// The first 8 bytes of the SHA-256 digest of `content`, as 16 lowercase hex digits.
// The bytes are hashed exactly as given; JSON is never normalised first.
std::string version(std::string_view content);

// The version of content that comes in pieces, so that it need not be held whole:
// add() every piece in order, then str() gives what version() gives for all of them.
class VersionHash {
 public:
  VersionHash();
  void add(std::string_view piece);
  std::string str();  // once, after the last piece

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

}  // namespace zel
