/*
 * Draws bytes from the kernel's random source and writes them as lower-case hexadecimal, either as
 * a UUID or as a plain token. Both generators take 16 bytes from the same helper, which returns a
 * full array or ends the process, so callers have no error to handle. The format check stands
 * apart and uses no randomness.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace movane::platform {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out{};
  std::size_t filled = 0;
  while (filled < N) {
    ssize_t n = getrandom(out.data() + filled, N - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no system random source: nothing safe to hand out
    }
    // getrandom may deliver fewer bytes than asked for; the next round fills the remainder.
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

void append_hex(std::string& out, std::uint8_t byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 0xF]);
}

}  // namespace

std::string new_uuid_v4() {
  auto bytes = random_bytes<16>();
  // The high four bits become the version, the low four stay random: 0xFF turns into 0x4F.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become the variant 10, so this byte's first digit is 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens precede these bytes, which puts them at text positions 8, 13, 18 and 23, where
    // is_uuid_text expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex(out, bytes[i]);
  }
  return out;
}

std::string new_token() {
  auto bytes = random_bytes<16>();
  std::string out;
  out.reserve(32);
  for (auto b : bytes) append_hex(out, b);
  return out;
}

// Checks the form only: the version and variant digits may be any hexadecimal digit.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace movane::platform
