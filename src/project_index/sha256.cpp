#include "project_index/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>

namespace movane::project_index {
namespace {

// OpenSSL frees its locks in an exit handler while an index thread may still be hashing, and
// that hash then crashes the exiting process. Asked before any other use, it keeps its state
// until the process is gone.
[[maybe_unused]] const bool crypto_kept_through_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Fetched once and kept: given the built-in EVP_sha256(), OpenSSL looks the algorithm up again
// on every call, and the first lookups build its tables under one lock that every preparing
// thread of a pass took at once (about 15 ms of contention at the start of a process's first
// pass).
const EVP_MD* sha256_method() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256_method(), nullptr) != 1)
    std::abort();  // only fails when OpenSSL itself is broken
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace movane::project_index
