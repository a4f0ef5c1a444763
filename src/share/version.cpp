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

}  // namespace

std::string version(std::string_view content) {
  constexpr size_t kBytes = 8;
  constexpr char kHex[] = "0123456789abcdef";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digestLen = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &digestLen, sha256(), nullptr);
  std::string out(2 * kBytes, '0');
  for (size_t i = 0; i < kBytes; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace zel
