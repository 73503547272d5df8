#pragma once
// How much workspace.json may hold. Start-up refuses a larger file, so no save may write one, and
// each project's share is bounded well below it: one project's agents cannot fill the file and
// lock the user out of the others. Every size here is counted as the file holds it (the pretty
// form at the entry's own depth), not as a compact answer would.
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "store/records.h"

namespace movane::store {

// The largest workspace.json start-up reads; no save writes more.
inline constexpr std::size_t kMaxWorkspaceBytes = 64 * 1024 * 1024;
// The bound is shared by all projects, however many, in three tiers. What agents add through
// their tools stops at three quarters (48 MiB of 64), so that whatever agents in any number of
// projects did, the user's own changes still have room. Those stop a thirty-second below the
// bound (62 MiB): the rest is kept for the saves that only record what happened (an agent's end
// or status, a resolved request, a project's removal). Each record adds at most a short activity
// line and a few bytes of status, and each follows a change that did add (a launch, a request),
// so 2 MiB holds thousands.
constexpr std::size_t agent_growth_bound(std::size_t max_bytes) { return max_bytes - max_bytes / 4; }
constexpr std::size_t growth_bound(std::size_t max_bytes) { return max_bytes - max_bytes / 32; }

// What a save writes: an agent's change, the user's change, or a record.
enum class SaveKind { agent, change, record };

// Whether an image of `image_bytes` may replace the file of `saved_bytes` under `max_bytes`.
// A change that leaves the file no larger always passes, so making room always saves.
Status check_workspace_room(std::size_t image_bytes, std::size_t saved_bytes, SaveKind kind,
                            std::size_t max_bytes = kMaxWorkspaceBytes);

// A board's settings, goal, tasks, agents and requests: what agents' tools may grow it to, and
// above that the room only the user's own commands may use, so that whatever agents did the user
// can still add a task or launch a worker.
inline constexpr std::size_t kBoardBudgetBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kUserBoardRoomBytes = 4 * 1024 * 1024;

// Who asks for a board change: an agent through its tools, or the user through a command.
enum class BoardWriter { agent, user };

// The activity lines of a board and the messages of a leader chat keep their newest entries
// within these, the oldest dropped first.
inline constexpr std::size_t kActivityBudgetBytes = 512 * 1024;
inline constexpr std::size_t kChatBudgetBytes = 6 * 1024 * 1024;

// Lengths in workspace.json, separators and indentation included.
std::size_t board_content_size(const Board& board);
std::size_t saved_size(const Message& message);
std::size_t saved_size(std::string_view line);

// Refuses a change that took the board's content past the writer's budget; one that leaves an
// over-budget board no larger passes.
Status check_board_room(const Board& before, const Board& after, BoardWriter by);

// Drops the oldest entries while the rest takes more than `budget`; the newest always stays.
template <class T>
void keep_newest_within(std::vector<T>& entries, std::size_t budget) {
  std::size_t total = 0;
  std::size_t keep_from = entries.size();
  while (keep_from > 0) {
    std::size_t next = saved_size(entries[keep_from - 1]);
    if (keep_from < entries.size() && total + next > budget) break;
    total += next;
    --keep_from;
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep_from));
}

}  // namespace movane::store
