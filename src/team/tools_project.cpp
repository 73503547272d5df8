// Memory notes and the project tools (index queries on the caller's own folder, the task diff).
#include "memory/notes.h"
#include "platform/unicode.h"
#include "project_index/lookups.h"
#include "project_index/search.h"
#include "team/task_diff.h"
#include "team/tools_impl.h"

namespace movane::team {

using nlohmann::json;

namespace {

// Counted on each note's written JSON, so keys and other fields use it up too, not just the
// content.
constexpr std::size_t kMemoryBudget = 20000;

}  // namespace

ToolAnswer get_memory_tool(const ToolCaller& caller, const std::string& query) {
  auto notes = TRY(memory::project_notes(caller.project_id));
  auto passed = memory::filter_notes(notes, platform::to_lower_full(query));
  std::vector<store::Note> included;
  std::size_t remaining = kMemoryBudget;
  // With notes of 12000, 9000 and 5000, the first leaves 8000, the second is skipped and the third
  // leaves 3000. The answer then has two notes, total 3 and truncated true.
  for (const auto& note : passed) {
    // A note that does not fit is skipped; a later, smaller one may still fit.
    std::size_t size = memory::write_note_json(note).size();
    // A note that fits exactly is kept. The test must come before the subtraction, which would
    // wrap around on an unsigned size.
    if (size > remaining) continue;
    remaining -= size;
    included.push_back(note);
  }
  // The total counts the notes that matched the query, not all those saved.
  return json{{"notes", memory::notes_to_value(included)},
              {"total", passed.size()},
              {"truncated", included.size() < passed.size()}};
}

ToolAnswer remember_project_tool(const ToolCaller& caller, const std::string& key, const std::string& content) {
  // The author is written as "leader" whoever calls; the role is not checked here but when the
  // call is admitted.
  auto note = TRY(memory::save_note(caller.project_id, key, content, "leader"));
  return memory::note_to_value(note);
}

ToolAnswer forget_memory_tool(const ToolCaller& caller, const std::string& key) {
  TRY(memory::delete_note(caller.project_id, key));
  return json{{"deleted", true}};
}

// The index tools work on the agent's own folder, so a worker in a separate worktree sees its own
// files.
ToolAnswer get_project_map_tool(const ToolCaller& caller) { return project_index::project_file_map(caller.agent.cwd); }

ToolAnswer search_project_tool(const ToolCaller& caller, const std::string& query, std::uint64_t limit) {
  return project_index::search_project(caller.agent.cwd, query, static_cast<std::size_t>(limit));
}

ToolAnswer get_symbol_tool(const ToolCaller& caller, const std::string& name) {
  return project_index::get_symbol(caller.agent.cwd, name);
}

ToolAnswer read_project_file_tool(const ToolCaller& caller, const std::string& path, std::uint64_t start_line,
                                  std::uint64_t end_line) {
  return project_index::read_project_file(caller.agent.cwd, path, start_line, end_line);
}

ToolAnswer get_diff_tool(const ToolCaller& caller, const std::string& task_id) {
  // The diff is found by project and task, not by the caller's folder.
  auto diff = TRY(diff_task_branch(caller.project_id, task_id));
  return json(diff);
}

}  // namespace movane::team
