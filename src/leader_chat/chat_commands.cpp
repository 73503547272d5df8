/*
 * Starts, stops and resets a project's leader conversation. Sending and resetting hold
 * leader_chat_lock from the busy check to the end, so neither can slip between the other's check
 * and its action. Stopping does not take that lock and so does not wait for a send in progress.
 */
#include "leader_chat/chat_commands.h"

#include "leader_chat/launch.h"
#include "leader_chat/registry.h"
#include "platform/unicode.h"
#include "projects/find_project.h"
#include "store/store.h"

namespace movane::leader_chat {

Status send_leader_message(const std::string& project_id, const std::string& text) {
  std::lock_guard chat_lock(leader_chat_lock());
  // The limit counts bytes of the untrimmed text: 16000 pass, 16001 do not, even if the excess is
  // blank.
  if (text.size() > kMaxMessageBytes || platform::trim_white_space(text).empty())
    return fail("Enter a message up to 16000 bytes.");
  if (has_running_turn(project_id)) return fail("The leader is working. Stop this turn or wait for its reply.");
  return launch_leader_turn(project_id, text);
}

Status stop_leader_chat(const std::string& project_id) {
  auto session = find_turn(project_id);
  if (!session) return {};
  return kill_process_tree(*session, true);
}

Status leader_chat_stop(const std::string& project_id) {
  TRY(projects::find_project(project_id));
  return stop_leader_chat(project_id);
}

Status leader_chat_reset(const std::string& project_id) {
  std::lock_guard chat_lock(leader_chat_lock());
  if (has_running_turn(project_id)) return fail("Stop the leader before resetting its conversation.");
  return store::update_store([&](store::Database& db) -> Status {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    if (auto it = db.boards.find(project_id); it != db.boards.end()) {
      // Looked at within the same store update that erases the chat, not in an earlier read that
      // could be out of date.
      for (const auto& agent : it->second.agents)
        if (agent.role == "leader" && store::is_live_agent_status(agent.status))
          return fail("Stop the terminal leader before resetting its conversation.");
    }
    db.leader_chats.erase(project_id);
    return {};
  });
}

}  // namespace movane::leader_chat
