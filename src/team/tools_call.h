#pragma once
// The agent tools' dispatcher: who calls, whether the role may use the tool, its arguments.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "store/records.h"
#include "team/tools_values.h"

namespace movane::team {

// The calling agent as its session was when the call began.
struct ToolCaller {
  std::string agent_id;
  std::string project_id;
  store::Agent agent;
};

// A copy of the live session's project and agent ("Agent session ended").
Result<ToolCaller> find_agent_session(const std::string& agent_id);

// Runs one tool for the agent: its JSON answer, or the sentence explaining the refusal.
// Blocks (locks, the store, git, index queries, long polls): call it on the blocking pool.
Result<nlohmann::json> call_tool(const std::string& agent_id, const std::string& name, const nlohmann::json& args);

// The caller of a tool its role may use: the checks call_tool makes before it reads arguments.
Result<ToolCaller> admit_tool_caller(const std::string& agent_id, const std::string& name);

// The same answer as the text the agent receives; get_board's is the kept text of an unchanged
// board.
Result<std::shared_ptr<const ToolText>> call_tool_text(const std::string& agent_id, const std::string& name,
                                                       const nlohmann::json& args);

}  // namespace movane::team
