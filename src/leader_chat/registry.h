#pragma once
// Running leader-chat turns, one per project at most, and the lock that serialises their start.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"

namespace movane::leader_chat {

struct LeaderChatSession {
  std::string project_id;
  std::string leader_agent_id;
  std::atomic<bool> stopped{false};
  // Ends the turn's process tree; set by the turn once its program runs.
  virtual void kill_tree() {}
  virtual ~LeaderChatSession() = default;
};

// Held for the whole start of a turn and for a reset.
std::mutex& leader_chat_lock();

struct LeaderChatRegistry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<LeaderChatSession>> turns;
};
LeaderChatRegistry& leader_chat_registry();

bool has_running_turn(const std::string& project_id);

// Kills the running turn whose leader is `agent_id` (marking it stopped); none when no turn has
// that leader.
std::optional<Status> stop_turn_of_leader(const std::string& agent_id);

// Kills every running turn (marking it stopped); each turn removes its own entry.
void stop_all_leader_chats();

}  // namespace movane::leader_chat
