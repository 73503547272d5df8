#include "project_index/search_terms.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <functional>
#include <unordered_set>

namespace movane::project_index {
namespace {

constexpr std::array<std::string_view, 15> kStopWords = {"the",  "and",  "for",  "how",  "why",  "are",  "can",   "you",
                                                         "with", "this", "that", "from", "what", "does", "please"};

bool is_stop_word(std::string_view word) {
  if (word.size() != 3 && word.size() != 4 && word.size() != 6) return false;
  for (auto stop : kStopWords)
    if (word == stop) return true;
  return false;
}

// ASCII answers directly (most source text); ICU decides the rest.
bool is_alnum(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}
bool is_upper(UChar32 c) { return c < 0x80 ? c >= 'A' && c <= 'Z' : u_hasBinaryProperty(c, UCHAR_UPPERCASE); }
bool is_lower(UChar32 c) { return c < 0x80 ? c >= 'a' && c <= 'z' : u_hasBinaryProperty(c, UCHAR_LOWERCASE); }
bool is_space(UChar32 c) {
  return c < 0x80 ? c == ' ' || (c >= 0x09 && c <= 0x0D) : u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool all_ascii(const std::vector<UChar32>& chars, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i)
    if (chars[i] >= 0x80) return false;
  return true;
}

// The full Unicode lower-case mapping of the word, as UTF-8.
std::string lowered_word(const std::vector<UChar32>& chars, std::size_t begin, std::size_t end, std::size_t& length) {
  std::string out;
  if (all_ascii(chars, begin, end)) {
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
      out.push_back(static_cast<char>(chars[i] >= 'A' && chars[i] <= 'Z' ? chars[i] + 32 : chars[i]));
    length = end - begin;
    return out;
  }
  icu::UnicodeString word;
  for (std::size_t i = begin; i < end; ++i) word.append(chars[i]);
  word.toLower(icu::Locale::getRoot());
  length = static_cast<std::size_t>(word.countChar32());
  word.toUTF8String(out);
  return out;
}

// Decodes the text once; invalid bytes (never present in indexed text) become U+FFFD.
std::vector<UChar32> decode(std::string_view text) {
  std::vector<UChar32> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

class TermCollector {
 public:
  explicit TermCollector(std::size_t max_count) : max_(max_count) {}
  bool full() const { return terms_.size() >= max_; }
  void offer(const std::vector<UChar32>& chars, std::size_t begin, std::size_t end) {
    if (begin >= end || full()) return;
    std::size_t length = 0;
    std::string lowered = lowered_word(chars, begin, end, length);
    if (length < 2 || is_stop_word(lowered)) return;
    if (!seen_.insert(lowered).second) return;
    terms_.push_back(std::move(lowered));
  }
  std::vector<std::string> take() { return std::move(terms_); }

 private:
  std::size_t max_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> terms_;
};

// Runs of characters for which `keep` holds, offered in order until the collector is full.
template <class Keep>
void offer_runs(const std::vector<UChar32>& chars, TermCollector& out, Keep keep) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= chars.size() && !out.full(); ++i) {
    if (i < chars.size() && keep(chars[i])) continue;
    out.offer(chars, start, i);
    start = i + 1;
  }
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// Distinct words, open addressing over views: no allocation per word. A free slot holds the
// empty view, which is never a word.
class WordSet {
 public:
  explicit WordSet(std::size_t expected) {
    std::size_t size = 16;
    while (size < 2 * expected) size *= 2;
    slots_.resize(size);
  }
  // False when the word is already in.
  bool insert(std::string_view word) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    if (!place(word)) return false;
    ++used_;
    return true;
  }

 private:
  bool place(std::string_view word) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>()(word) & mask;; i = (i + 1) & mask) {
      if (slots_[i].empty()) {
        slots_[i] = word;
        return true;
      }
      if (slots_[i] == word) return false;
    }
  }
  void grow() {
    std::vector<std::string_view> old(slots_.size() * 2);
    old.swap(slots_);
    for (std::string_view word : old)
      if (!word.empty()) place(word);
  }
  std::vector<std::string_view> slots_;
  std::size_t used_ = 0;
};

// The same terms for text that is all ASCII (most source code), without decoding it or
// copying a word before it is known to be new.
class AsciiTerms {
 public:
  // About one distinct term in eight bytes of source: the set seldom grows.
  AsciiTerms(std::size_t text_size, std::size_t max_count) : max_(max_count), seen_(text_size / 8) {
    // Every candidate is a piece of the text, and each source cuts the text once: the lowered
    // words never outgrow this, so the views into it stay valid.
    lowered_.reserve(2 * text_size + 1);
  }
  bool full() const { return order_.size() >= max_; }
  void offer(std::string_view word) {
    if (word.size() < 2 || full()) return;
    const std::size_t start = lowered_.size();
    for (char c : word) lowered_.push_back(ascii_upper(c) ? static_cast<char>(c + 32) : c);
    const std::string_view lowered(lowered_.data() + start, word.size());
    if (is_stop_word(lowered) || !seen_.insert(lowered)) {
      lowered_.resize(start);
      return;
    }
    order_.push_back(lowered);
  }
  std::vector<std::string> take() const { return {order_.begin(), order_.end()}; }
  std::string joined() const {
    std::size_t size = order_.size();
    for (std::string_view term : order_) size += term.size();
    std::string out;
    out.reserve(size);
    for (std::string_view term : order_) {
      if (!out.empty()) out.push_back(' ');
      out.append(term);
    }
    return out;
  }

 private:
  std::size_t max_;
  std::string lowered_;
  WordSet seen_;
  std::vector<std::string_view> order_;
};

void scan_ascii(std::string_view text, AsciiTerms& out) {
  // Words of the split text: letter and digit runs, also cut where a capital follows a
  // lower-case letter.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size() && !out.full(); ++i) {
    const bool end =
        i == text.size() || !ascii_alnum(text[i]) || (i > 0 && ascii_upper(text[i]) && ascii_lower(text[i - 1]));
    if (!end) continue;
    out.offer(text.substr(start, i - start));
    start = i < text.size() && ascii_alnum(text[i]) ? i : i + 1;
  }
  // Then the whole words: runs of letters, digits and "_".
  start = 0;
  for (std::size_t i = 0; i <= text.size() && !out.full(); ++i) {
    if (i < text.size() && (ascii_alnum(text[i]) || text[i] == '_')) continue;
    out.offer(text.substr(start, i - start));
    start = i + 1;
  }
}

bool all_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::vector<std::string> tokenize_search_terms(std::string_view text, std::size_t max_count) {
  TermCollector out(max_count);
  if (max_count == 0) return {};
  if (all_ascii(text)) {
    AsciiTerms ascii(text.size(), max_count);
    scan_ascii(text, ascii);
    return ascii.take();
  }
  const std::vector<UChar32> input = decode(text);
  std::vector<UChar32> split;
  split.reserve(input.size() + input.size() / 4);
  UChar32 previous = ' ';
  for (UChar32 c : input) {
    if (is_upper(c) && is_lower(previous)) split.push_back(' ');
    split.push_back(is_alnum(c) ? c : ' ');
    previous = c;
  }
  offer_runs(split, out, [](UChar32 c) { return !is_space(c); });
  offer_runs(input, out, [](UChar32 c) { return is_alnum(c) || c == '_'; });
  return out.take();
}

std::string search_terms_text(std::string_view text) {
  if (all_ascii(text)) {
    AsciiTerms ascii(text.size(), SIZE_MAX);
    scan_ascii(text, ascii);
    return ascii.joined();
  }
  std::string out;
  for (const std::string& term : tokenize_search_terms(text, SIZE_MAX)) {
    if (!out.empty()) out.push_back(' ');
    out += term;
  }
  return out;
}

}  // namespace movane::project_index
