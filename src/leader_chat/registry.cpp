/*
 * Tracks live turns by project and ends their programs. The registry's mutex guards the map and
 * each session's child lock guards its process. The stop functions copy shared pointers under the
 * first and kill only after releasing it, so the map is not blocked by a kill and a session stays
 * alive even if its entry is removed meanwhile.
 */
#include "leader_chat/registry.h"
#include "platform/leaked.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "platform/process_pipe.h"

namespace movane::leader_chat {

Result<std::optional<TurnExit>> peek_turn_exit(LeaderChatSession& session) {
  // A reaped child must not be waited for again, as its id may belong to another process; the end
  // is reported without a code.
  if (session.reaped) return std::optional<TurnExit>(TurnExit{});
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(session.child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(platform::system_error_text(errno));
  }
  // With WNOHANG, `waitid` also succeeds while the child is running and leaves the zeroed `si_pid`
  // at 0.
  if (info.si_pid == 0) return std::optional<TurnExit>();
  TurnExit exit;
  // An exit with 3 gives 3. For a death by SIGKILL `si_status` holds the signal, 9, so it is not
  // used and the code is 1.
  exit.code = info.si_code == CLD_EXITED ? static_cast<std::uint32_t>(info.si_status) : 1u;
  return std::optional<TurnExit>(exit);
}

Status kill_process_tree(LeaderChatSession& session, bool mark_stopped) {
  std::lock_guard lock(session.child_mu);
  auto ended = TRY(peek_turn_exit(session));
  // A program that ended by itself is not marked stopped, even when the caller asked for the mark.
  if (ended) return {};
  if (mark_stopped) session.stopped = true;
  // The child is not reaped yet, so its id still names its own process group.
  session.child.kill_process_tree();
  return {};
}

std::mutex& leader_chat_lock() {
  static std::mutex& mu = platform::leaked<std::mutex>();
  return mu;
}

LeaderChatRegistry& leader_chat_registry() {
  static LeaderChatRegistry& registry = platform::leaked<LeaderChatRegistry>();
  return registry;
}

bool has_running_turn(const std::string& project_id) { return find_turn(project_id) != nullptr; }

std::shared_ptr<LeaderChatSession> find_turn(const std::string& project_id) {
  auto& reg = leader_chat_registry();
  std::lock_guard lock(reg.mu);
  auto it = reg.turns.find(project_id);
  return it == reg.turns.end() ? nullptr : it->second;
}

void insert_turn(const std::string& project_id, std::shared_ptr<LeaderChatSession> session) {
  // Declared before the lock so that it is destroyed after it: if this was the last reference, the
  // old session goes away with the registry unlocked.
  std::shared_ptr<LeaderChatSession> replaced;
  auto& reg = leader_chat_registry();
  std::lock_guard lock(reg.mu);
  replaced = std::exchange(reg.turns[project_id], std::move(session));
}

void remove_turn(const std::string& project_id) {
  std::shared_ptr<LeaderChatSession> removed;
  auto& reg = leader_chat_registry();
  std::lock_guard lock(reg.mu);
  auto it = reg.turns.find(project_id);
  if (it == reg.turns.end()) return;
  removed = std::move(it->second);
  reg.turns.erase(it);
}

std::optional<Status> stop_turn_of_leader(const std::string& agent_id) {
  std::shared_ptr<LeaderChatSession> found;
  {
    auto& reg = leader_chat_registry();
    std::lock_guard lock(reg.mu);
    for (auto& [id, session] : reg.turns)
      if (session->agent_id == agent_id) {
        found = session;
        break;
      }
  }
  // An empty optional means no turn matched, which differs from a status telling how the kill
  // went.
  if (!found) return std::nullopt;
  return kill_process_tree(*found, true);
}

void stop_all_leader_chats() {
  std::vector<std::shared_ptr<LeaderChatSession>> running;
  {
    auto& reg = leader_chat_registry();
    std::lock_guard lock(reg.mu);
    for (auto& [id, session] : reg.turns) running.push_back(session);
  }
  // A failed kill is ignored so that the remaining turns are still stopped.
  for (auto& session : running) (void)kill_process_tree(*session, true);
}

}  // namespace movane::leader_chat
