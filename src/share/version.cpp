// Content versions from OpenSSL's SHA-256.
#include "share/version.h"

#include <openssl/evp.h>

#include <array>

namespace zel {
namespace {

// SHA-256 looked up once: an implicit lookup on every call costs more than hashing
// a small profile.
const EVP_MD* sha256() {
  static const EVP_MD* md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

// The first 8 bytes of a digest as 16 lowercase hex digits.
std::string hexPrefix(const unsigned char* digest) {
  constexpr size_t kBytes = 8;
  constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * kBytes, '0');
  for (size_t i = 0; i < kBytes; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

std::string version(std::string_view content) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLen = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &digestLen, sha256(), nullptr);
  return hexPrefix(digest.data());
}

VersionHash::VersionHash() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  EVP_DigestInit_ex(ctx_.get(), sha256(), nullptr);
}

void VersionHash::add(std::string_view piece) { EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()); }

std::string VersionHash::str() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLen = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &digestLen);
  return hexPrefix(digest.data());
}

}  // namespace zel
