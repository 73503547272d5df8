#pragma once
// How much workspace.json may hold. Start-up refuses a larger file, so no save may write one, and
// each project's share is bounded well below it: one project's agents cannot fill the file and
// lock the user out of the others.
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "store/records.h"

namespace movane::store {

// The largest workspace.json start-up reads; a save over it is refused.
inline constexpr std::size_t kMaxWorkspaceBytes = 64 * 1024 * 1024;

// A board's settings, goal, tasks, agents and requests, as compact JSON.
inline constexpr std::size_t kBoardBudgetBytes = 4 * 1024 * 1024;
// The activity lines of a board and the messages of a leader chat keep their newest entries
// within these, the oldest dropped first.
inline constexpr std::size_t kActivityBudgetBytes = 512 * 1024;
inline constexpr std::size_t kChatBudgetBytes = 6 * 1024 * 1024;

// Compact JSON lengths, as the entries are written.
std::size_t board_content_size(const Board& board);
std::size_t saved_size(const Message& message);
std::size_t saved_size(std::string_view line);

// Refuses a change that took the board's content past its budget; one that leaves an
// over-budget board no larger passes.
Status check_board_room(const Board& before, const Board& after);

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
