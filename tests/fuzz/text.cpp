// Search-term tokenising and the UTF-8 helpers on arbitrary bytes, with the properties their
// callers rely on.
#include <cstdlib>

#include "platform/unicode.h"
#include "project_index/search_terms.h"

using namespace movane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Taken from the input size, so the limit runs from 0 to 16 and includes the case where no term
  // may come back; 20 bytes give 3.
  const std::size_t max_count = size % 17;
  auto terms = project_index::tokenize_search_terms(bytes, max_count);
  if (terms.size() > max_count) std::abort();
  for (const auto& term : terms)
    if (term.empty() || !platform::is_valid_utf8(term)) std::abort();

  std::string valid = platform::valid_utf8(bytes);
  if (!platform::is_valid_utf8(valid)) std::abort();
  if (platform::is_valid_utf8(bytes) && valid != bytes) std::abort();
  const std::size_t length = platform::utf8_length(valid);
  const std::size_t count = size % 11;
  std::string prefix = platform::utf8_prefix(valid, count);
  if (valid.compare(0, prefix.size(), prefix) != 0) std::abort();
  // A prefix longer than the text is the whole text: with 4 characters and a count of 9, the
  // length must be 4.
  if (platform::utf8_length(prefix) != std::min(count, length)) std::abort();
  // Starts at every byte, also in the middle of a sequence or at a cut-off one, since a caller
  // that advances by this length must not pass the end.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (platform::utf8_sequence_length(bytes, i) > bytes.size() - i) std::abort();
  std::string lower = platform::to_lower_full(valid);
  if (!platform::is_valid_utf8(lower)) std::abort();
  std::string_view trimmed = platform::trim_white_space(valid);
  // Trimming may only cut at the ends, so the result must still occur in the text; an empty result
  // is found at once.
  if (valid.find(trimmed) == std::string::npos) std::abort();
  return 0;
}
