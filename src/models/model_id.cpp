/*
 * Trims a model ID and accepts it only if it is short and made of a fixed set of ASCII characters.
 */
#include "models/model_id.h"

#include <cstring>

#include "platform/unicode.h"

namespace movane::models {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// strchr also finds the terminating NUL, so that byte is excluded first.
bool allowed(char c) { return ascii_alnum(c) || (c != '\0' && std::strchr("-./:[]_", c)); }

}  // namespace

Result<std::string> validate_model_id(const std::string& text) {
  std::string id = std::string(platform::trim_white_space(text));
  if (id.empty()) return id;
  // The first character rule refuses "-x" but accepts "x-1".
  bool valid = id.size() <= 160 && ascii_alnum(id[0]);
  for (char c : id) valid = valid && allowed(c);
  if (!valid)
    return fail(
        "Enter a model ID up to 160 characters using letters, numbers, hyphens, dots, "
        "underscores, slashes, colons or brackets.");
  return id;
}

}  // namespace movane::models
