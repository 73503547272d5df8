/*
 * Counts, cuts, trims and repairs UTF-8 text, with no state shared between calls. Counting and
 * cutting only tell continuation bytes from the rest, so they need no decoding. Trimming decodes
 * scalars from both ends, while repair goes through a separate strict check, because the decoder
 * computes a value without validating the bytes.
 */
#include "platform/utf8_text.h"

#include <cstdint>

namespace movane::platform {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes the scalar starting at `i`; `len` gets its byte length.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = s[i];
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is read as a single byte, so the loop below stays
  // inside the view.
  if (i + n > s.size()) n = 1;
  std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  len = n;
  return cp;
}

bool unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Length of the valid sequence at `i`, or 0.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if (!continuation(byte(i + k))) return 0;
  unsigned char d = byte(i + 1);
  // The second byte settles what the lead byte leaves open: low values after E0 or F0 are overlong
  // forms, high ones after ED are surrogates, and high ones after F4 lie above U+10FFFF.
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
      (c == 0xF4 && d > 0x8F))
    return 0;
  return n;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = valid_sequence(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the rest is tried again: E2 82 before an "a" gives two U+FFFD
      // and keeps the "a".
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += !continuation(c);
  return n;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!continuation(static_cast<unsigned char>(text[i]))) {
      // Cutting where the next scalar starts keeps the last one whole: two scalars of "héllo" are
      // three bytes.
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0, len = 0;
  while (begin < text.size() && unicode_space(decode_at(text, begin, len))) begin += len;
  std::size_t end = text.size();
  while (end > begin) {
    // Backs up to the lead byte, two steps for E3 80 80 (U+3000), so that decoding starts at the
    // beginning of a scalar.
    std::size_t start = end - 1;
    while (start > begin && continuation(static_cast<unsigned char>(text[start]))) --start;
    if (!unicode_space(decode_at(text, start, len))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace movane::platform
