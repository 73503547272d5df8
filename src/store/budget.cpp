#include "store/budget.h"

namespace movane::store {

std::size_t board_content_size(const Board& board) {
  json::Writer w;
  w.begin_array();
  write_team_settings(w, board.settings);
  w.string(board.goal);
  for (const auto& t : board.tasks) write_task(w, t);
  for (const auto& a : board.agents) write_agent(w, a);
  for (const auto& q : board.requests) write_request(w, q);
  w.end_array();
  return w.text().size();
}

std::size_t saved_size(const Message& message) {
  json::Writer w;
  write_message(w, message);
  return w.text().size();
}

std::size_t saved_size(std::string_view line) { return json::quoted(line).size(); }

Status check_board_room(const Board& before, const Board& after) {
  std::size_t size = board_content_size(after);
  // Measuring costs a serialisation: the board before is measured only when it matters.
  if (size > kBoardBudgetBytes && size > board_content_size(before))
    return fail(
        "This project's board is full: its tasks, requests and agents may take at most 4 MiB. Nothing was "
        "changed.");
  return {};
}

}  // namespace movane::store
