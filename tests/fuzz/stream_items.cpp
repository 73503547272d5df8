// Claude Code's stream-json and Codex's --json event lines (one target each, their own seeds)
// read into chat items: what the chat stores of an item never carries the token.
#include <cstdlib>

#include "leader_chat/output_parser.h"
#include "models/json_lines.h"
#include "platform/redact.h"

using namespace movane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  auto event = models::parse_json_line(line);
  if (!event) return 0;
  const std::string token = "tok_5f0c2a9e81d34b7c";
  for (const auto& item : leader_chat::turn_items_from_event(*event, token))
    if (platform::redact_secret(item.text, token).find(token) != std::string::npos) std::abort();
  return 0;
}
