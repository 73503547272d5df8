// The readers of usage figures: JWT claims, the Codex and Claude usage replies and Kiro's
// usage result. Every snapshot they give must write as JSON.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "claude/claude_usage.h"
#include "codex/codex_usage.h"
#include "codex/jwt.h"
#include "usage/usage_snapshot.h"
#include "json/bounded.h"
#include "kiro_usage/kiro_usage.h"

using namespace movane;

namespace {

// Aborting turns unreadable output into a crash, which is how the fuzzer learns of a failed
// property.
void check_written(const std::string& text) {
  if (!json::parse_bounded(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Base64url carries 3 bytes in 4 characters, so decoded output longer than its text would mean
  // bytes were made up.
  if (auto decoded = codex::decode_base64url(text); decoded && decoded->size() > text.size()) std::abort();
  (void)codex::decode_jwt_payload(text);

  auto value = json::parse_bounded(text);
  if (!value) return 0;
  // A fixed time keeps a run repeatable: the same input takes the same path whenever it is
  // replayed.
  const std::int64_t now = 1790000000;
  auto windows = codex::find_rate_limit_window(*value, now);
  if (windows.session) check_written(usage::write_usage_window(*windows.session));
  if (windows.weekly) check_written(usage::write_usage_window(*windows.weekly));
  // A value that is no object is passed as a null pointer, so that path is exercised too.
  if (auto window = claude::parse_claude_window(value->is_object() ? &*value : nullptr)) {
    check_written(usage::write_usage_window(*window));
  }
  if (auto snapshot = kiro_usage::map_kiro_usage(*value)) check_written(usage::write_usage_snapshot(*snapshot));
  for (const auto& grant : kiro_usage::read_credit_grants(*value, "Credits"))
    check_written(usage::write_credit_grant(grant));
  return 0;
}
