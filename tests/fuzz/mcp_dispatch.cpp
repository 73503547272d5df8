// JSON-RPC bodies of admitted requests: every body gets exactly one answer, and a JSON
// answer body is itself JSON. Tool calls run on the runtime's pool and are left out.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "json/bounded.h"
#include "team_server/mcp.h"

using namespace movane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto value = json::parse_bounded(body); value && value->is_object()) {
    auto method = value->find("method");
    if (method != value->end() && *method == "tools/call") return 0;
  }
  int answers = 0;
  team_server::answer_admitted_body("agent-1", body, [&](team_server::HttpAnswer answer) {
    ++answers;
    if (answer.content_type == "application/json" && !json::parse_bounded(answer.body)) std::abort();
  });
  if (answers != 1) std::abort();
  return 0;
}
