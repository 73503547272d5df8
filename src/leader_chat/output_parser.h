#pragma once
// The output reader of a turn: Claude Code's and Codex's JSON lines turned into chat items, or
// one exchange over Kiro's agent protocol.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "leader_chat/registry.h"
#include "platform/line_reader.h"
#include "platform/process_pipe.h"

namespace movane::leader_chat {

inline constexpr std::size_t kToolOutputChars = 8000;
inline constexpr std::size_t kCommandOutputChars = 3000;

struct TurnItem {
  std::string role;
  std::string text;
};

// The items of one event, their texts cleaned of the token before anything is cut.
std::vector<TurnItem> turn_items_from_event(const nlohmann::json& event, const std::string& token);

struct TurnOutput {
  std::string provider;
  std::string project_id;
  std::string token;
  std::string cwd;
  std::string prompt;
  std::string model;
  std::shared_ptr<LeaderChatSession> session;
};

// Reads the whole output stream; true when an "assistant" or "error" item was stored (Claude
// Code, Codex) or the Kiro exchange succeeded. `input` is used for Kiro only.
bool parse_turn_output(const TurnOutput& turn, platform::BufferedReader& output, platform::PipeWriter& input);

}  // namespace movane::leader_chat
