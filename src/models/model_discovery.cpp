/*
 * Finds the models a provider offers by starting its command-line program and reading a catalog
 * from its output; Claude Code has a fixed list instead. Requests pass from agent_models, which
 * checks the provider name, to discover_models, which runs the exchange with the child under one
 * deadline. Kiro answers with a single line, while Codex needs a handshake and then numbered
 * requests, page by page. Both replies go through parse_model_catalog, so the same checks on IDs,
 * duplicates and hidden entries apply to each catalog.
 */
#include "models/model_discovery.h"

#include <set>

#include "models/agent_cli.h"
#include "models/json_lines.h"
#include "models/model_id.h"
#include "platform/child_exchange.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace movane::models {
namespace {

using nlohmann::json;
using platform::BufferedReader;
using platform::PipeWriter;

constexpr std::size_t kMaxOptions = 256;
constexpr std::size_t kMaxLabel = 160;

// The order of `keys` decides, and a key whose value is not a string is passed over. The result
// points into `entry` and must not outlive it.
const json* first_string(const json& entry, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string()) return &*it;
  }
  return nullptr;
}

// An unusable entry is skipped, so one bad model does not cost the user the rest of the list.
std::vector<ModelOption> read_model_entries(const std::string& provider, const json& entries) {
  bool codex = provider == "Codex";
  std::vector<ModelOption> out;
  std::set<std::string> seen;
  for (const auto& entry : entries) {
    // Counts kept entries, so skipped ones do not use up the limit.
    if (out.size() >= kMaxOptions) break;
    if (!entry.is_object()) continue;
    auto hidden = entry.find("hidden");
    if (hidden != entry.end() && hidden->is_boolean() && hidden->get<bool>()) continue;
    const json* raw = codex ? first_string(entry, {"model", "id"}) : first_string(entry, {"model_id", "model_name"});
    if (!raw) continue;
    auto id = validate_model_id(raw->get<std::string>());
    // An empty ID passes validation, so it needs its own test. The insert comes last to record
    // only usable IDs; of two equal ones the first stays.
    if (!id.ok() || id->empty() || !seen.insert(*id).second) continue;
    const json* label = first_string(entry, {"displayName", "model_name"});
    std::string text = label ? label->get<std::string>() : *id;
    out.push_back({*id, platform::utf8_prefix(text, kMaxLabel)});
  }
  return out;
}

Result<std::vector<ModelOption>> list_kiro(PipeWriter& input, BufferedReader& output) {
  // Kiro is sent no request, so its input ends before the read: a program waiting for input sees
  // the end of it.
  input.close();
  auto line = TRY(platform::read_bounded_line(output));
  if (!line) return fail("Kiro returned an empty model catalog");
  auto value = parse_json_line(*line);
  if (!value) return fail("Kiro returned an unsupported model catalog");
  return parse_model_catalog("Kiro", *value);
}

Result<std::vector<ModelOption>> list_codex(PipeWriter& input, BufferedReader& output) {
  json init = {{"clientInfo", {{"name", "movane"}, {"version", MOVANE_VERSION}}}};
  // The handshake reply is awaited, then dropped. The notification after it has no id, so no
  // answer to it is awaited.
  TRY(cli_rpc_request(output, input, 1, "initialize", init));
  TRY(write_json_line(input, json{{"method", "initialized"}}));
  std::vector<ModelOption> all;
  json cursor = nullptr;
  // The page number is also the request id. Id 1 went to the handshake, so 2 to 17 allow 16 pages
  // at most, even if the cursor never runs out.
  for (std::uint64_t page = 2; page <= 17; ++page) {
    json params = {{"cursor", cursor}, {"includeHidden", true}, {"limit", 100}};
    json result = TRY(cli_rpc_request(output, input, page, "model/list", params));
    auto options = TRY(parse_model_catalog("Codex", result));
    all.insert(all.end(), options.begin(), options.end());
    auto next = result.find("nextCursor");
    cursor = next != result.end() ? *next : json(nullptr);
    // The total is tested after a whole page is added: with pages of 100 kept models the loop ends
    // at 300, not at 256.
    if (cursor.is_null() || all.size() > 255) break;
  }
  return all;
}

std::vector<std::string> discovery_args(const std::string& provider) {
  if (provider == "Codex") return {"app-server", "--listen", "stdio://"};
  return {"chat", "--list-models", "--format", "json"};
}

}  // namespace

json to_json(const ModelOption& option) { return {{"id", option.id}, {"label", option.label}}; }

json to_json(const std::vector<ModelOption>& options) {
  // Starts as an array so that no models give [] and not null.
  json out = json::array();
  for (const auto& o : options) out.push_back(to_json(o));
  return out;
}

// Handles one request at a time: lines with another id or none, such as notifications, are dropped
// while waiting. It has no time limit of its own; the deadline in discover_models ends the child
// and cancels the read.
Result<json> cli_rpc_request(BufferedReader& output, PipeWriter& input, std::uint64_t number, const std::string& method,
                             const json& params) {
  TRY(write_json_line(input, json{{"id", number}, {"method", method}, {"params", params}}));
  while (true) {
    auto line = TRY(platform::read_bounded_line(output));
    if (!line) return fail("Model discovery disconnected. Check the CLI installation and sign-in.");
    auto message = parse_json_line(*line);
    if (!message) return fail("The CLI returned an invalid model response.");
    if (!has_id(*message, number)) continue;
    // has_id has shown that the message is an object. An error member wins over a result, even
    // when its value is null.
    if (message->contains("error"))
      return fail("The CLI could not list models. Check its version and account sign-in.");
    auto result = message->find("result");
    if (result != message->end()) return json(*result);
    return fail("Missing model catalog response.");
  }
}

// Only a wrong outer shape is an error; an empty array is a valid catalog with no models.
Result<std::vector<ModelOption>> parse_model_catalog(const std::string& provider, const json& value) {
  const char* member = provider == "Codex" ? "data" : "models";
  if (!value.is_object()) return fail("The CLI returned an unsupported model catalog.");
  auto entries = value.find(member);
  if (entries == value.end() || !entries->is_array()) return fail("The CLI returned an unsupported model catalog.");
  return read_model_entries(provider, *entries);
}

Result<std::vector<ModelOption>> list_models_over_cli(const std::string& provider, PipeWriter& input,
                                                      BufferedReader& output) {
  if (provider == "Kiro") return list_kiro(input, output);
  return list_codex(input, output);
}

Result<std::vector<ModelOption>> discover_models(const std::string& provider, const DiscoveryLimits& limits) {
  if (provider == "Claude Code")
    return std::vector<ModelOption>{{"sonnet", "Sonnet"}, {"opus", "Opus"}, {"haiku", "Haiku"}};
  AgentCli cli = TRY(find_agent_cli(provider));
  platform::SpawnOptions options;
  options.program = cli.program;
  // The located program's own arguments go first: when node runs a script, its path must stand
  // before "app-server" or "chat".
  options.args = cli.args;
  for (auto& arg : discovery_args(provider)) options.args.push_back(arg);
  options.in = platform::Stdio::Pipe;
  options.out = platform::Stdio::Pipe;
  auto child = platform::spawn_process(options);
  if (!child.ok()) return fail("Could not list " + provider + " models: " + child.error());
  using Answer = Result<std::vector<ModelOption>>;
  // The lambda may capture locals by reference because the reader thread is joined before this
  // call returns. An empty optional means the deadline passed; a failure of the conversation
  // itself is inside the Result.
  auto answer = platform::run_child_exchange<Answer>(*child, limits.deadline, [&](PipeWriter& in, BufferedReader& out) {
    return list_models_over_cli(provider, in, out);
  });
  if (!answer) return fail("Model discovery timed out. Check your provider sign-in, or enter a model ID manually.");
  return std::move(*answer);
}

Result<json> agent_models(const std::string& provider, const DiscoveryLimits& limits) {
  // Refused before any program is looked up, as the helpers below this level treat a name other
  // than Kiro as Codex.
  if (provider != "Codex" && provider != "Claude Code" && provider != "Kiro") return fail("Unsupported coding agent");
  return to_json(TRY(discover_models(provider, limits)));
}

}  // namespace movane::models
