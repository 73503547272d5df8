#pragma once
// JSON-RPC and the MCP methods of the tool endpoint, behind the HTTP admission.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "team_server/hang_up.h"

namespace movane::team_server {

struct HttpAnswer {
  unsigned status = 200;
  std::string content_type;  // empty: no body type
  std::string body;
};

using AnswerFn = std::function<void(HttpAnswer)>;

// Parses the body of an admitted POST and answers it: 400 for bad JSON (with a JSON-RPC parse
// error when it nests too deep), 202 for notifications
// and batches, the method's reply otherwise. Tool calls answer later, from the runtime; a long
// poll ends early once `hang_up` is raised.
void answer_admitted_body(const std::string& agent_id, std::string_view body, AnswerFn done,
                          const HangUpPtr& hang_up = nullptr);

// Answers one JSON-RPC request (an object with "id").
void dispatch_mcp_message(const std::string& agent_id, const nlohmann::json& message, AnswerFn done,
                          const HangUpPtr& hang_up = nullptr);

// The "result" of tools/call for a tool's outcome, as compact JSON text.
std::string tool_result_text(const Result<nlohmann::json>& outcome);
// The same for an outcome already written as compact JSON text.
std::string tool_result_text(const Result<std::string>& outcome);
std::string tool_failed_result_text();

}  // namespace movane::team_server
