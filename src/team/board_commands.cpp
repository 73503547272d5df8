/*
 * Applies the user's edits to a project's board, and the goal edits of the leader agent. Arguments
 * are checked first; then a shared step finds the board, runs the edit as a callback and tests the
 * result against the writer's budget, all within one store update. Messages to workers also
 * involve the team registry, whose lock is taken before the store is updated and held until the
 * message is in the inbox.
 */
#include "team/board_commands.h"

#include <functional>

#include "models/model_id.h"
#include "platform/unicode.h"
#include "projects/find_project.h"
#include "store/budget.h"
#include "store/store.h"
#include "team/registry.h"

namespace movane::team {
namespace {

// The shared step: the listed project's board (created when missing), changed within the
// writer's budget and saved.
Status change_board(const std::string& project_id, const std::function<void(store::Board&)>& change,
                    store::BoardWriter by = store::BoardWriter::user) {
  auto apply = [&](store::Database& db) -> Status {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    store::Board& board = store::board_entry_or_default(db.boards, project_id);
    // A full copy, because the room check compares the board before and after the change.
    const store::Board before = board;
    change(board);
    return store::check_board_room(before, board, by);
  };
  // The writer given here picks both the budget rule and the store's update path, so the two
  // cannot disagree.
  return by == store::BoardWriter::agent ? store::update_store_for_agent(apply) : store::update_store(apply);
}

}  // namespace

bool is_provider_name(const std::string& name) { return name == "Codex" || name == "Claude Code" || name == "Kiro"; }

// The limit applies after trimming: 16000 bytes of text with a space at each end pass, and the
// result comes back without the spaces.
Result<std::string> required_string_arg(const std::string& value, const std::string& key) {
  std::string trimmed(platform::trim_white_space(value));
  if (trimmed.empty() || trimmed.size() > 16000) return fail(key + " is required (maximum 16000 characters)");
  return trimmed;
}

Status team_settings(const std::string& project_id, const std::string& leader_provider,
                     const std::string& worker_provider) {
  if (!is_provider_name(leader_provider) || !is_provider_name(worker_provider)) return fail("Unsupported coding agent");
  return change_board(project_id, [&](store::Board& b) {
    // A model belongs to its provider, so switching from Codex to Kiro clears it while saving
    // Codex again keeps it. Both comparisons must run before the assignments below, or they would
    // never see a difference.
    if (b.settings.leader_provider != leader_provider) b.settings.leader_model.clear();
    if (b.settings.worker_provider != worker_provider) b.settings.worker_model.clear();
    b.settings.leader_provider = leader_provider;
    b.settings.worker_provider = worker_provider;
    store::push_board_event(b, "Team providers updated");
  });
}

Status team_models(const std::string& project_id, const std::string& leader_model, const std::string& worker_model) {
  // Both ids are validated before the board is touched, so one bad id leaves both models as they
  // were.
  auto leader = TRY(models::validate_model_id(leader_model));
  auto worker = TRY(models::validate_model_id(worker_model));
  return change_board(project_id, [&](store::Board& b) {
    b.settings.leader_model = leader;
    b.settings.worker_model = worker;
    store::push_board_event(b, "Team models updated");
  });
}

Status set_project_goal(const std::string& project_id, const std::string& goal, store::BoardWriter by) {
  // An empty goal passes and clears the one on the board.
  if (goal.size() > 16000) return fail("Goal is too long");
  return change_board(
      project_id,
      [&](store::Board& b) {
        b.goal = goal;
        store::push_board_event(b, "Project goal updated");
      },
      by);
}

Status team_yolo(const std::string& project_id, bool enabled) {
  return change_board(project_id, [&](store::Board& b) {
    b.settings.yolo = enabled;
    store::push_board_event(b, enabled ? "YOLO enabled by you. New agents skip permission prompts."
                                       : "YOLO disabled by you. New agents use permission prompts.");
  });
}

Result<std::string> add_task(const std::string& project_id, const std::string& title, const std::string& description,
                             const std::string& scope) {
  // The title must hold more than white space, but it is stored as given, untrimmed. Lengths are
  // counted in bytes.
  if (platform::trim_white_space(title).empty() || title.size() > 200 || description.size() > 16000 ||
      scope.size() > 4000)
    return fail("Enter a task title (up to 200 characters), brief and scope.");
  std::string id;
  TRY(change_board(project_id, [&](store::Board& b) {
    // Numbered from the task count: with three tasks on the board the new one is T-4. The id lives
    // outside the callback so that it can be returned after the save.
    id = "T-" + std::to_string(b.tasks.size() + 1);
    b.tasks.push_back({id, title, description, scope, {}, "todo", "", "", std::nullopt});
    store::push_board_event(b, "You created " + id);
  }));
  return id;
}

Status team_message(const std::string& project_id, const std::string& agent_id, const std::string& message) {
  TRY(projects::find_project(project_id));
  auto text = TRY(required_string_arg(message, "message"));
  // Held to the end, so the session found below cannot be removed between the checks and the push
  // into its inbox. Code that needs both must likewise lock the registry before updating the
  // store.
  auto reg = lock_team_registry();
  auto* session = find_session(reg.map, agent_id);
  if (!session || session->project_id != project_id || session->agent.role != "worker")
    return fail("Worker is not running in this project");
  if (session->inbox.size() >= kInboxLimit) return fail("Worker inbox is full. Wait for it to read its messages.");
  // The board entry comes first: when it is refused, for example for lack of room, the worker gets
  // no message that the board does not show.
  TRY(change_board(project_id,
                   [&](store::Board& b) { store::push_board_event(b, "You to " + agent_id + ": " + text); }));
  session->inbox.push_back(text);
  return {};
}

Status team_clear_activity(const std::string& project_id) {
  return change_board(project_id, [](store::Board& b) {
    b.events.clear();
    // No event is pushed here, so the revision is raised directly to mark the change.
    b.revision += 1;
  });
}

}  // namespace movane::team
