#include "store/budget.h"

namespace movane::store {
namespace {

std::string mib(std::size_t bytes) {
  if (bytes % (1 << 20) != 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes >> 20) + " MiB";
}

// The bytes `write` adds to workspace.json as an element `depth` containers deep: its
// indentation, its line breaks and the comma that parts it from the one before.
template <class F>
std::size_t file_bytes_at(std::size_t depth, F&& write) {
  json::Writer w(true);
  for (std::size_t i = 0; i < depth; ++i) w.begin_array();
  const std::size_t before = w.text().size();
  write(w);
  return w.text().size() - before + 1;
}

// Where the entries sit in workspace.json: a board is a member of `boards`; an activity line is
// an element of its board's `events`; a message an element of its project's chat.
constexpr std::size_t kBoardDepth = 2;
constexpr std::size_t kEventDepth = 4;
constexpr std::size_t kMessageDepth = 3;

}  // namespace

Status check_workspace_room(std::size_t image_bytes, std::size_t saved_bytes, SaveKind kind, std::size_t max_bytes) {
  if (image_bytes > max_bytes)
    return fail("Cannot save workspace: it would be larger than " + mib(max_bytes) +
                ", which the next start could not read. Nothing was changed.");
  if (kind == SaveKind::record || image_bytes <= saved_bytes) return {};
  if (kind == SaveKind::agent && image_bytes > agent_growth_bound(max_bytes))
    return fail("Cannot save workspace: agents may fill it up to " + mib(agent_growth_bound(max_bytes)) +
                ", the rest is kept for the user's own changes. Ask the user to make room. Nothing was changed.");
  if (image_bytes > growth_bound(max_bytes))
    return fail("Cannot save workspace: it is full (" + mib(growth_bound(max_bytes)) +
                ", the rest kept for recording agents' ends). Clear a board's activity, reset a leader chat or "
                "delete memory notes to make room. Nothing was changed.");
  return {};
}

std::size_t board_content_size(const Board& board) {
  // Without the activity lines, which keep their own budget.
  return file_bytes_at(kBoardDepth, [&](json::Writer& w) {
    w.begin_object();
    write_board_fields(w, board);
    w.end_object();
  });
}

std::size_t saved_size(const Message& message) {
  return file_bytes_at(kMessageDepth, [&](json::Writer& w) { write_message(w, message); });
}

std::size_t saved_size(std::string_view line) {
  return file_bytes_at(kEventDepth, [&](json::Writer& w) { w.string(line); });
}

Status check_board_room(const Board& before, const Board& after, BoardWriter by) {
  const std::size_t budget = by == BoardWriter::agent ? kBoardBudgetBytes : kBoardBudgetBytes + kUserBoardRoomBytes;
  std::size_t size = board_content_size(after);
  // Measuring costs a serialisation: the board before is measured only when it matters.
  if (size > budget && size > board_content_size(before))
    return fail("This project's board is full: its tasks, requests and agents may take at most " + mib(budget) +
                ". Nothing was changed.");
  return {};
}

}  // namespace movane::store
