/*
 * Declares the way from a provider name to its model list: agent_models gives JSON,
 * discover_models gives typed options and owns the child process. The remaining functions work on
 * pipes or a parsed value they are handed, so they start no process themselves.
 */
#pragma once
// The model lists the providers offer.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/line_reader.h"
#include "platform/process_pipe.h"
#include "platform/result.h"

namespace movane::models {

struct ModelOption {
  std::string id;
  std::string label;
};
nlohmann::json to_json(const ModelOption& option);
nlohmann::json to_json(const std::vector<ModelOption>& options);

// The deadline covers the whole exchange with the child, handshake and all pages together, not
// each request.
struct DiscoveryLimits {
  std::chrono::milliseconds deadline{20000};
};

// Command `agent_models`: a JSON array of {id, label}, or an error sentence.
Result<nlohmann::json> agent_models(const std::string& provider, const DiscoveryLimits& limits = {});

Result<std::vector<ModelOption>> discover_models(const std::string& provider, const DiscoveryLimits& limits = {});

Result<std::vector<ModelOption>> list_models_over_cli(const std::string& provider, platform::PipeWriter& input,
                                                      platform::BufferedReader& output);

// `number` must differ from earlier ids on the same pipes, or a late reply could be taken for this
// one.
Result<nlohmann::json> cli_rpc_request(platform::BufferedReader& output, platform::PipeWriter& input,
                                       std::uint64_t number, const std::string& method, const nlohmann::json& params);

Result<std::vector<ModelOption>> parse_model_catalog(const std::string& provider, const nlohmann::json& value);

}  // namespace movane::models
