#pragma once
// Running leader-chat turns, one per project at most, and the lock that serialises their start.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"
#include "platform/result.h"

namespace movane::leader_chat {

// The live turn of one project, shared by the registry, the supervisor and whoever stops it.
struct LeaderChatSession {
  LeaderChatSession(std::string agent_id, platform::Child child)
      : agent_id(std::move(agent_id)), child(std::move(child)) {}

  const std::string agent_id;
  // The child lock: innermost of the leader chat; guards `child` and `reaped`.
  std::mutex child_mu;
  platform::Child child;
  bool reaped = false;
  // Set only by kill_process_tree when asked to mark the turn stopped.
  std::atomic<bool> stopped{false};
};

// How a program ended: its exit code, none when it could not be read. A death by signal
// counts as code 1, as a forced termination does.
struct TurnExit {
  std::optional<std::uint32_t> code;
};

// Under the child lock: the program's end when it has ended, without reaping it, so that
// its process group can still be killed safely.
Result<std::optional<TurnExit>> peek_turn_exit(LeaderChatSession& session);

// Ends the turn's program and its process group: nothing when it has already ended.
// `mark_stopped` sets the stopped mark first.
Status kill_process_tree(LeaderChatSession& session, bool mark_stopped);

// Held for the whole start of a turn and for a reset.
std::mutex& leader_chat_lock();

struct LeaderChatRegistry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<LeaderChatSession>> turns;
};
LeaderChatRegistry& leader_chat_registry();

bool has_running_turn(const std::string& project_id);
std::shared_ptr<LeaderChatSession> find_turn(const std::string& project_id);
void insert_turn(const std::string& project_id, std::shared_ptr<LeaderChatSession> session);
// Removes whatever session is stored under the project.
void remove_turn(const std::string& project_id);

// Kills the running turn whose leader is `agent_id` (marking it stopped); none when no turn has
// that leader.
std::optional<Status> stop_turn_of_leader(const std::string& agent_id);

// Kills every running turn (marking it stopped); each turn removes its own entry.
void stop_all_leader_chats();

}  // namespace movane::leader_chat
