#pragma once
// Starting one leader turn: the leader becomes a board agent, its program starts headless with
// the provider's command line, the message is stored, the prompt built and the turn supervised.
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "store/records.h"

namespace movane::leader_chat {

struct TurnCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;
};

// Called with leader_chat_lock held; `text` is the message as the user sent it.
Status launch_leader_turn(const std::string& project_id, const std::string& text);

Status start_leader_turn(const store::Project& project, const std::string& provider, const std::string& agent_id,
                         const TurnCommand& command, const std::string& token, const std::string& model,
                         const std::string& text);

}  // namespace movane::leader_chat
