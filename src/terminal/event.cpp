#include "terminal/event.h"

#include <array>
#include <cstring>

namespace movane::terminal {
namespace {

struct ByteText {
  char text[4];
  uint8_t size;
};

// Each byte's decimal text followed by a comma, so the array is copied, not formatted.
const std::array<ByteText, 256>& byte_texts() {
  static const std::array<ByteText, 256> table = [] {
    std::array<ByteText, 256> t{};
    for (int b = 0; b < 256; ++b) {
      std::string s = std::to_string(b) + ",";
      std::memcpy(t[b].text, s.data(), s.size());
      t[b].size = static_cast<uint8_t>(s.size());
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string data_event_json(std::string_view bytes) {
  static constexpr std::string_view head = R"({"type":"data","data":[)";
  const auto& table = byte_texts();
  std::string out;
  out.resize(head.size() + bytes.size() * 4 + 2);
  char* p = out.data();
  std::memcpy(p, head.data(), head.size());
  p += head.size();
  for (unsigned char b : bytes) {
    std::memcpy(p, table[b].text, 4);  // the slack of the buffer absorbs the short copies
    p += table[b].size;
  }
  if (!bytes.empty()) --p;  // drop the last comma
  *p++ = ']';
  *p++ = '}';
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

void write_exit_code_field(std::string& out, std::optional<uint32_t> code) {
  out += code ? std::to_string(*code) : "null";
}

std::string exit_event_json(std::optional<uint32_t> code) {
  std::string out = R"({"type":"exit","code":)";
  write_exit_code_field(out, code);
  out += '}';
  return out;
}

}  // namespace movane::terminal
