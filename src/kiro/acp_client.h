#pragma once
// The client side of Kiro's agent protocol for one leader-chat turn.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/line_reader.h"
#include "platform/process_pipe.h"
#include "platform/result.h"

namespace movane::kiro {

// One chat item of a running turn before it is stored; the same key replaces the
// earlier item's text.
struct TurnItem {
  std::string key;
  std::string role;
  std::string text;
};

// Where a turn's items go. The leader chat implements it with its throttled store
// (held assistant updates, redaction, saving); flushing what it holds and writing the
// turn's closing error are the chat's own business.
class KiroTurnSink {
 public:
  virtual ~KiroTurnSink() = default;
  virtual Status stream_assistant_message(const TurnItem& item) = 0;
};

struct KiroTurnInput {
  std::string leader_agent_id;  // selects the profile "movane-<id>"
  std::string cwd;
  std::string prompt;
  std::string model;  // empty: the program's default
  // The turn's stopped mark: once the user stops the turn, a permission question is answered
  // "cancelled", so the agent is not left waiting on a grant nobody will give.
  const std::atomic<bool>* stopped = nullptr;
};

inline constexpr std::size_t kMaxReplyChars = 24000;
inline constexpr std::size_t kMaxToolRowChars = 8000;
inline constexpr std::size_t kMaxToolCalls = 256;

// The state of one conversation, lent to each request.
class KiroAcpSession {
 public:
  KiroAcpSession(platform::PipeWriter& input, platform::BufferedReader& output, KiroTurnSink& sink,
                 const std::atomic<bool>* stopped = nullptr)
      : input(input), output(output), sink(sink), stopped(stopped) {}

  struct ToolCall {
    nlohmann::json title, status, output;
  };

  platform::PipeWriter& input;
  platform::BufferedReader& output;
  KiroTurnSink& sink;
  const std::atomic<bool>* stopped;
  std::string session_id;
  std::string reply;
  std::size_t reply_length = 0;
  std::map<std::string, ToolCall> tool_calls;
};

// {clientCapabilities, clientInfo {name "movane", version}, protocolVersion 1}.
nlohmann::json kiro_initialize_params();

Result<nlohmann::json> kiro_acp_request(KiroAcpSession& session, std::uint64_t number, const std::string& method,
                                        const nlohmann::json& params);

// Runs initialize, session/new, the model choice when given, and session/prompt. It
// neither closes the program's input nor ends the program.
Status run_kiro_turn(platform::PipeWriter& input, platform::BufferedReader& output, const KiroTurnInput& turn,
                     KiroTurnSink& sink);

const nlohmann::json* find_model_config_option(const nlohmann::json& options);
const nlohmann::json* find_entry_by_id(const nlohmann::json& entries, const std::string& id);
bool leader_may_use_tool(const std::string& tool_name);

}  // namespace movane::kiro
