/*
 * Trims, lower-cases, measures, cuts and validates UTF-8 text, using ICU for decoding and
 * character properties. Most functions step through the bytes with ICU's macros, which report an
 * ill-formed sequence as a negative code point. Counting and prefix cutting only look for bytes
 * that start a character, so they do not validate. ICU's 32-bit indexes mean lengths must fit
 * int32_t.
 */
#include "platform/unicode.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace movane::platform {

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // An ill-formed sequence ends the trimming and is kept.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start = next;
  }
  int32_t end = length;
  // Going backwards stops at start, so all-blank text gives an empty view. The result points into
  // the caller's text.
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The byte length can change: U+0130 takes two bytes and becomes "i" plus a combining dot, three
// bytes.
std::string to_lower_full(std::string_view text) {
  // The root locale: full mappings without Turkish or Lithuanian rules.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The index must lie inside the text, because the first byte is read unchecked. Returns 0 for an
// ill-formed sequence.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t next = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(s, next, length, c);
  return c < 0 ? 0 : static_cast<std::size_t>(next) - i;
}

namespace {
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += !continuation(c);
  return n;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!continuation(static_cast<unsigned char>(text[i]))) {
      // Cuts only where the next character starts, so the last one keeps all its bytes: "aé" with
      // count 1 gives "a".
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Each ill-formed sequence becomes one U+FFFD, and decoding resumes after it. The replacement
    // takes three bytes, so the output can outgrow the reserved size.
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

}  // namespace movane::platform
