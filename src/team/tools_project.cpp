// Memory notes and the project tools (index queries on the caller's own folder, the task diff).
#include "memory/notes.h"
#include "platform/unicode.h"
#include "team/tools_hooks.h"
#include "team/tools_impl.h"

namespace movane::team {

using nlohmann::json;

namespace {

constexpr std::size_t kMemoryBudget = 20000;

Error not_available(const char* tool) { return fail(std::string(tool) + " is not available yet"); }

}  // namespace

ToolAnswer get_memory_tool(const ToolCaller& caller, const std::string& query) {
  auto notes = TRY(memory::project_notes(caller.project_id));
  auto passed = memory::filter_notes(notes, platform::to_lower_full(query));
  std::vector<store::Note> included;
  std::size_t remaining = kMemoryBudget;
  for (const auto& note : passed) {
    // A note that does not fit is skipped; a later, smaller one may still fit.
    std::size_t size = memory::write_note_json(note).size();
    if (size > remaining) continue;
    remaining -= size;
    included.push_back(note);
  }
  return json{{"notes", memory::notes_to_value(included)},
              {"total", passed.size()},
              {"truncated", included.size() < passed.size()}};
}

ToolAnswer remember_project_tool(const ToolCaller& caller, const std::string& key, const std::string& content) {
  auto note = TRY(memory::save_note(caller.project_id, key, content, "leader"));
  return memory::note_to_value(note);
}

ToolAnswer forget_memory_tool(const ToolCaller& caller, const std::string& key) {
  TRY_STATUS(memory::delete_note(caller.project_id, key));
  return json{{"deleted", true}};
}

ToolAnswer get_project_map_tool(const ToolCaller& caller) {
  auto hook = tool_hooks().project_file_map;
  if (!hook) return not_available("get_project_map");
  return hook(caller.agent.cwd);
}

ToolAnswer search_project_tool(const ToolCaller& caller, const std::string& query, std::uint64_t limit) {
  auto hook = tool_hooks().search_project;
  if (!hook) return not_available("search_project");
  return hook(caller.agent.cwd, query, limit);
}

ToolAnswer get_symbol_tool(const ToolCaller& caller, const std::string& name) {
  auto hook = tool_hooks().get_symbol;
  if (!hook) return not_available("get_symbol");
  return hook(caller.agent.cwd, name);
}

ToolAnswer read_project_file_tool(const ToolCaller& caller, const std::string& path, std::uint64_t start_line,
                                  std::uint64_t end_line) {
  auto hook = tool_hooks().read_project_file;
  if (!hook) return not_available("read_project_file");
  return hook(caller.agent.cwd, path, start_line, end_line);
}

ToolAnswer get_diff_tool(const ToolCaller& caller, const std::string& task_id) {
  auto hook = tool_hooks().diff_task_branch;
  if (!hook) return not_available("get_diff");
  auto diff = TRY(hook(caller.project_id, task_id));
  return json(diff);
}

}  // namespace movane::team
