#include "leader_chat/registry.h"
#include "platform/leaked.h"

#include <vector>

namespace movane::leader_chat {

std::mutex& leader_chat_lock() {
  static std::mutex& mu = platform::leaked<std::mutex>();
  return mu;
}

LeaderChatRegistry& leader_chat_registry() {
  static LeaderChatRegistry& registry = platform::leaked<LeaderChatRegistry>();
  return registry;
}

bool has_running_turn(const std::string& project_id) {
  auto& reg = leader_chat_registry();
  std::lock_guard lock(reg.mu);
  return reg.turns.count(project_id) != 0;
}

std::optional<Status> stop_turn_of_leader(const std::string& agent_id) {
  std::shared_ptr<LeaderChatSession> found;
  {
    auto& reg = leader_chat_registry();
    std::lock_guard lock(reg.mu);
    for (auto& [id, session] : reg.turns)
      if (session->leader_agent_id == agent_id) {
        found = session;
        break;
      }
  }
  if (!found) return std::nullopt;
  found->stopped = true;
  found->kill_tree();
  return Status{};
}

void stop_all_leader_chats() {
  std::vector<std::shared_ptr<LeaderChatSession>> running;
  {
    auto& reg = leader_chat_registry();
    std::lock_guard lock(reg.mu);
    for (auto& [id, session] : reg.turns) running.push_back(session);
  }
  for (auto& session : running) {
    session->stopped = true;
    session->kill_tree();
  }
}

}  // namespace movane::leader_chat
