// The JSON reader, the bounded parse and the writer: text read, written and read again must
// give the same value, and any string written must read back as valid UTF-8, unchanged when it was valid.
#include <cstdlib>

#include "json/bounded.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/unicode.h"

using namespace movane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Reader skipper(text);
  (void)(skipper.skip_value() && skipper.finish());

  auto value = json::parse_bounded(text);
  if (value) {
    std::string again = value->dump();
    auto reread = json::parse_bounded(again);
    if (!reread || *reread != *value) std::abort();
  }

  std::string quoted = json::quoted(text);
  json::Reader strings(quoted);
  auto read = strings.read_string();
  if (!read || !strings.finish() || !platform::is_valid_utf8(*read)) std::abort();
  if (platform::is_valid_utf8(text) && *read != text) std::abort();
  return 0;
}
