/*
 * Runs an agent's tool call from its name and JSON arguments to the answer. The call is first
 * admitted: the session is copied out of the registry, then the name must be both in the role's
 * list and in the handler table. Only then does the handler read the arguments and run the tool,
 * with the registry lock of the lookup already released. A failure at any of these steps returns
 * at once as the answer's error. The JSON entry point goes through the text one and parses the
 * result, so both share the same checks and handlers.
 */
#include "team/tools_call.h"

#include <algorithm>
#include <functional>
#include <map>
#include <type_traits>

#include "team/board_answer.h"
#include "team/registry.h"
#include "team/tools_args.h"
#include "team/tools_catalog.h"
#include "team/tools_impl.h"
#include "team/tools_values.h"

namespace movane::team {

using nlohmann::json;

namespace {

using TextAnswer = Result<std::shared_ptr<const ToolText>>;

// A tool's answer as the text the agent receives. Most tools build a JSON value that is written
// here; get_board answers its kept text as it is.
class Handler {
 public:
  // The branch is chosen at compile time from what the lambda returns. One that returns ToolAnswer
  // is wrapped so that its value gets written as text; any other must already return something
  // that converts to TextAnswer, or the table does not compile.
  template <class F>
  Handler(F f) {  // implicit, so that the table lists plain lambdas
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const ToolCaller&, const json&>, ToolAnswer>) {
      run_ = [f = std::move(f)](const ToolCaller& c, const json& a) -> TextAnswer {
        // A tool's error leaves here as it is; only a successful value is turned into text.
        auto value = TRY(f(c, a));
        return std::make_shared<const ToolText>(tool_text(compact_json_text(value)));
      };
    } else {
      run_ = std::move(f);
    }
  }
  TextAnswer operator()(const ToolCaller& c, const json& a) const { return run_(c, a); }

 private:
  std::function<TextAnswer(const ToolCaller&, const json&)> run_;
};

// A missing limit means 8, and others are pulled into 1 to 12: 0 becomes 1, 5 stays 5 and 50
// becomes 12. This holds whatever the caller made of the bounds in the tool's schema.
std::uint64_t clamp_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return 8;
  return std::clamp<std::uint64_t>(*limit, 1, 12);
}

// The three worker reports differ only in the tool name passed on, which is how update_worker_task
// tells them apart.
ToolAnswer worker_report(const ToolCaller& c, const json& a, const char* tool) {
  auto message = TRY(required_text_arg(a, "message"));
  return update_worker_task(c, tool, message);
}

// Each entry reads its arguments in the documented order before the tool runs.
const std::map<std::string, Handler>& handlers() {
  // Built once, on the first call, and const from then on, so concurrent calls can read it without
  // a lock and pointers to its entries stay valid.
  static const std::map<std::string, Handler> table = {
      {"get_board", [](const ToolCaller& c, const json&) { return board_answer_text(c.project_id); }},
      {"get_messages", [](const ToolCaller& c, const json&) { return get_messages_tool(c); }},
      {"get_project_map", [](const ToolCaller& c, const json&) { return get_project_map_tool(c); }},
      {"search_project",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto query = TRY(required_text_arg(a, "query"));
         return search_project_tool(c, query, clamp_limit(count_arg(a, "limit")));
       }},
      {"get_symbol",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto name = TRY(required_text_arg(a, "name"));
         return get_symbol_tool(c, name);
       }},
      {"read_project_file",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto path = TRY(required_text_arg(a, "path"));
         return read_project_file_tool(c, path, count_arg(a, "startLine").value_or(1),
                                       count_arg(a, "endLine").value_or(120));
       }},
      {"get_memory",
       [](const ToolCaller& c, const json& a) { return get_memory_tool(c, optional_text_arg(a, "query")); }},
      {"wait_for_updates",
       [](const ToolCaller& c, const json& a) {
         // Without a revision the wait starts from 0, so a board at revision 1 or higher answers
         // at the first look.
         return wait_for_updates_tool(c, count_arg(a, "revision").value_or(0));
       }},
      {"create_task",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         // The first argument that fails decides the error: with both title and description
         // missing, the agent is told about the title.
         auto title = TRY(required_text_arg(a, "title"));
         auto description = TRY(required_text_arg(a, "description"));
         const json* deps = arg_member(a, "dependsOn");
         // A missing dependsOn counts as an empty list. The raw arguments go along too, since
         // scope, which the catalog offers for this tool, is not read here.
         return create_task_tool(c, title, description, deps ? string_list_arg(*deps) : std::vector<std::string>{}, a);
       }},
      {"request_worker",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto task = TRY(required_text_arg(a, "taskId"));
         auto reason = TRY(required_text_arg(a, "reason"));
         // Worker starts and merges share one queue function; the action text is what separates
         // them, so it must stay in step with what that function expects.
         return queue_approval_request(c, task, reason, "request_worker");
       }},
      {"request_merge",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto task = TRY(required_text_arg(a, "taskId"));
         auto reason = TRY(required_text_arg(a, "reason"));
         return queue_approval_request(c, task, reason, "request_merge");
       }},
      {"get_diff",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto task = TRY(required_text_arg(a, "taskId"));
         return get_diff_tool(c, task);
       }},
      {"send_message",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto target = TRY(required_text_arg(a, "agentId"));
         auto message = TRY(required_text_arg(a, "message"));
         return send_message_tool(c, target, message);
       }},
      {"remember_project",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto key = TRY(required_text_arg(a, "key"));
         auto content = TRY(required_text_arg(a, "content"));
         return remember_project_tool(c, key, content);
       }},
      {"forget_memory",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto key = TRY(required_text_arg(a, "key"));
         return forget_memory_tool(c, key);
       }},
      {"get_task", [](const ToolCaller& c, const json& a) { return get_task_tool(c, a); }},
      {"get_updates",
       [](const ToolCaller& c, const json& a) { return get_updates_tool(c, count_arg(a, "revision").value_or(0)); }},
      {"set_goal",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto goal = TRY(required_text_arg(a, "goal"));
         return set_goal_tool(c, goal);
       }},
      {"update_task",
       [](const ToolCaller& c, const json& a) -> ToolAnswer {
         auto task = TRY(required_text_arg(a, "taskId"));
         // Only taskId is read here. The fields to change are optional and travel in the raw
         // arguments.
         return update_task_tool(c, task, a);
       }},
      {"get_my_task", [](const ToolCaller& c, const json&) { return get_my_task_tool(c); }},
      {"report_progress", [](const ToolCaller& c, const json& a) { return worker_report(c, a, "report_progress"); }},
      {"ask_leader", [](const ToolCaller& c, const json& a) { return worker_report(c, a, "ask_leader"); }},
      {"complete_task", [](const ToolCaller& c, const json& a) { return worker_report(c, a, "complete_task"); }},
  };
  return table;
}

}  // namespace

Result<ToolCaller> find_agent_session(const std::string& agent_id) {
  auto reg = lock_team_registry();
  const AgentSession* session = find_session(reg.map, agent_id);
  if (!session) return fail("Agent session ended");
  // Everything is copied while the lock is held, so the result stays usable after the session
  // ends. It can also be out of date by then: a long wait has to look the session up again.
  return ToolCaller{agent_id, session->project_id, session->agent};
}

namespace {

// The session, then the role's permission; the handler of a tool the caller may use.
Result<std::pair<ToolCaller, const Handler*>> admit_call(const std::string& agent_id, const std::string& name) {
  auto caller = TRY(find_agent_session(agent_id));
  auto allowed = role_tool_names(caller.agent.role);
  auto it = handlers().find(name);
  // An unknown tool and one the role may not use get the same refusal. A new tool therefore needs
  // an entry in the table as well as a place in a role's list.
  if (it == handlers().end() || std::find(allowed.begin(), allowed.end(), name) == allowed.end())
    return fail("This tool is unavailable for this agent role");
  // The caller is moved out, while the handler is only pointed to; the static table outlives every
  // call.
  return std::make_pair(std::move(caller), &it->second);
}

}  // namespace

Result<json> call_tool(const std::string& agent_id, const std::string& name, const json& args) {
  auto answer = TRY(call_tool_text(agent_id, name, args));
  // Parsing needs the handler's text to be valid JSON, which also binds get_board, whose text is
  // not written by Handler.
  return json::parse(answer->text);
}

Result<ToolCaller> admit_tool_caller(const std::string& agent_id, const std::string& name) {
  // The handler is found but not run, so this check has no effect on the board or the inbox.
  auto [caller, handler] = TRY(admit_call(agent_id, name));
  return caller;
}

Result<std::shared_ptr<const ToolText>> call_tool_text(const std::string& agent_id, const std::string& name,
                                                       const json& args) {
  auto [caller, handler] = TRY(admit_call(agent_id, name));
  return (*handler)(caller, args);
}

}  // namespace movane::team
