#pragma once
// minisign signatures (Ed25519; the legacy form signs the file, the pre-hashed form its
// BLAKE2b-512 hash), verified with libsodium. Keys and signatures arrive as the base64 text
// of the whole minisign file, as the update settings and the feed carry them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace movane::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

Result<PublicKey> parse_public_key(const std::string& base64_file);
Result<Signature> parse_signature(const std::string& base64_file);

// Checks the key id, the file's signature and the trusted comment's signature.
Status verify_file(const PublicKey& key, const Signature& signature, const std::string& path);

// The version a trusted comment says the file was signed for: the word "version:X".
std::optional<std::string> signed_version(const std::string& trusted_comment);

}  // namespace movane::updater
