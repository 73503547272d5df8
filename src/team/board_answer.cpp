/*
 * Answers board polls from a kept text while the store generation stands still, and rebuilds that
 * text once it has moved. One store read decides which: it either confirms the kept generation or
 * copies out the project and board, and the JSON is written after that read has returned.
 */
#include "team/board_answer.h"

#include <optional>

#include "platform/leaked.h"
#include "store/kept_per_project.h"
#include "store/store.h"

namespace movane::team {
namespace {

struct KeptAnswer {
  std::uint64_t generation = 0;
  std::shared_ptr<const ToolText> text;
};

store::KeptPerProject<KeptAnswer>& kept_answers() {
  static auto& kept = platform::leaked<store::KeptPerProject<KeptAnswer>>();
  return kept;
}

// Readers can finish out of order: a text built from generation 7 that arrives after one from
// generation 8 is dropped, so the slot never goes back.
void keep_answer(const std::string& project_id, KeptAnswer answer) {
  kept_answers().update(project_id, [&](KeptAnswer& slot) {
    if (!slot.text || slot.generation < answer.generation) slot = std::move(answer);
  });
}

// What one store read gives: the kept text still current, or the records to write anew.
struct BoardRead {
  std::uint64_t generation = 0;
  bool current = false;
  std::optional<store::Project> project;
  store::Board board;
};

}  // namespace

Result<std::shared_ptr<const ToolText>> board_answer_text(const std::string& project_id) {
  // This copy shares ownership of the text, so it stays valid even if another caller replaces the
  // slot meanwhile.
  const std::optional<KeptAnswer> kept = kept_answers().find(project_id);
  BoardRead read = store::read_store([&](const store::Database& db) {
    BoardRead r;
    // Taken in the same read as the records, so the text is filed under the generation it was
    // built from.
    r.generation = store::store_generation();
    if (kept && kept->generation == r.generation) {
      r.current = true;
      return r;
    }
    for (const auto& p : db.projects) {
      if (p.id != project_id) continue;
      r.project = p;
      break;
    }
    if (!r.project) return r;
    if (auto it = db.boards.find(project_id); it != db.boards.end()) r.board = it->second;
    return r;
  });
  if (read.current) return kept->text;
  if (!read.project) return fail("Project not found. Open its folder again.");
  nlohmann::json value = board_to_value(read.board);
  value["project"] = project_to_value(*read.project);
  auto text = std::make_shared<const ToolText>(tool_text(compact_json_text(value)));
  keep_answer(project_id, {read.generation, text});
  return text;
}

}  // namespace movane::team
