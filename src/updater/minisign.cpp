/*
 * Decodes minisign keys and signatures and checks a downloaded file against them. The two parse
 * functions unwrap a base64-encoded minisign text file, then decode the base64 lines inside it
 * into fixed-size arrays. verify_file compares the key ids, checks the signature over the file,
 * and last checks the global signature, which binds the trusted comment to the first signature.
 * The text that signed_version reads is therefore vouched for by the key only once verify_file has
 * succeeded.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/owned_fd.h"

namespace movane::updater {
namespace {

bool sodium_ready() {
  // sodium_init returns 1 when the library was already started, so only a negative result is a
  // failure. The static keeps the first answer for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(const std::string& text) {
  // Decoded bytes are fewer than their base64 characters, so the text's own length is room enough;
  // the buffer is cut to the real length afterwards.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  // Blanks and line ends are skipped. As no end pointer is passed, other characters left after the
  // base64 make the call fail instead of being ignored.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& target, const std::string& bytes, std::size_t offset) {
  // N comes from the target array and nothing is checked here, so callers must first make sure
  // that bytes holds at least offset + N.
  std::memcpy(target.data(), bytes.data() + offset, N);
}

constexpr const char* kTrustedPrefix = "trusted comment: ";

std::string read_failure() { return "Cannot read the downloaded update: " + std::string(std::strerror(errno)); }

bool verify_bytes(const PublicKey& key, const Signature& signature, const void* data, std::size_t size) {
  return crypto_sign_verify_detached(signature.signature.data(), static_cast<const unsigned char*>(data), size,
                                     key.key.data()) == 0;
}

// The pre-hashed form signs the file's BLAKE2b-512 hash: the file is read in pieces.
Result<bool> verify_prehashed(const PublicKey& key, const Signature& signature, int fd) {
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal can interrupt the read before it delivers data; the same piece is then asked for
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(read_failure());
    if (n == 0) break;
    crypto_generichash_update(&hash, buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&hash, digest, sizeof digest);
  // The signed message is the 64-byte digest, not the file's contents.
  return verify_bytes(key, signature, digest, sizeof digest);
}

// A read-only mapping of a whole file, unmapped when it goes.
struct Mapping {
  void* data;
  std::size_t size;
  ~Mapping() { ::munmap(data, size); }
};

// The legacy form signs the file itself, which must then be one span of memory: it is mapped,
// not read, so its pages stay in the page cache instead of being copied into this process.
Result<bool> verify_legacy(const PublicKey& key, const Signature& signature, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(read_failure());
  auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is checked as an empty message.
  if (size == 0) return verify_bytes(key, signature, "", 0);
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return fail(read_failure());
  // Built only after mmap has succeeded, so the destructor has a real mapping to release. A copy
  // of this object would unmap it twice.
  Mapping map{data, size};
  ::madvise(map.data, map.size, MADV_SEQUENTIAL);
  return verify_bytes(key, signature, map.data, map.size);
}

}  // namespace

Result<PublicKey> parse_public_key(const std::string& base64_file) {
  const char* invalid = "The update public key is not a minisign public key.";
  auto file = base64_decode(base64_file);
  if (!file) return fail(invalid);
  auto lines = lines_of(*file);
  if (lines.size() < 2) return fail(invalid);
  auto key = base64_decode(lines[1]);
  // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and a 32-byte Ed25519 key, hence
  // the offsets 2 and 10 below.
  if (!key || key->size() != 42 || key->compare(0, 2, "Ed") != 0) return fail(invalid);
  PublicKey out;
  copy_into(out.key_id, *key, 2);
  copy_into(out.key, *key, 10);
  return out;
}

Result<Signature> parse_signature(const std::string& base64_file) {
  const char* invalid = "The update signature is not a minisign signature.";
  auto file = base64_decode(base64_file);
  if (!file) return fail(invalid);
  auto lines = lines_of(*file);
  // The four lines are an untrusted comment, which is not looked at, the signature, the trusted
  // comment and the global signature.
  if (lines.size() < 4 || lines[2].rfind(kTrustedPrefix, 0) != 0) return fail(invalid);
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 is 2 bytes of algorithm mark, 8 of key id and 64 of signature. These checks must come
  // before the copies below.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail(invalid);
  Signature out;
  // Only the case of the second letter differs: "ED" signs the file's hash, "Ed" the file itself.
  if (sig->compare(0, 2, "ED") == 0)
    out.prehashed = true;
  else if (sig->compare(0, 2, "Ed") != 0)
    return fail("The update signature uses an unknown algorithm.");
  copy_into(out.key_id, *sig, 2);
  copy_into(out.signature, *sig, 10);
  // The prefix is dropped because the global signature covers just the text after it.
  out.trusted_comment = lines[2].substr(std::strlen(kTrustedPrefix));
  copy_into(out.global_signature, *global, 0);
  return out;
}

Status verify_file(const PublicKey& key, const Signature& signature, const std::string& path) {
  if (!sodium_ready()) return fail("The signature library could not start.");
  // The key id is only a label that gives a clearer message for a wrong key; the proof comes from
  // the two signature checks below.
  if (key.key_id != signature.key_id)
    return fail("The update signature was made with another key than the configured public key.");

  platform::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(read_failure());
  auto file_ok =
      signature.prehashed ? verify_prehashed(key, signature, fd.get()) : verify_legacy(key, signature, fd.get());
  // A file that cannot be read is an error with its own message, while a false result means it was
  // read and did not match.
  if (!file_ok) return std::move(file_ok).take_error();
  if (!*file_ok) return fail("The update signature does not match the downloaded package.");

  // The global signature covers the 64 raw signature bytes followed directly by the comment. Those
  // bytes may include zeros, so the length is given explicitly.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), 64);
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("The update signature's trusted comment does not verify.");
  return {};
}

std::optional<std::string> signed_version(const std::string& trusted_comment) {
  std::istringstream words(trusted_comment);
  // "timestamp:5 version:1.4.2" gives "1.4.2". A bare "version:" is just 8 characters long and is
  // passed over.
  for (std::string word; words >> word;)
    if (word.rfind("version:", 0) == 0 && word.size() > 8) return word.substr(8);
  return std::nullopt;
}

}  // namespace movane::updater
