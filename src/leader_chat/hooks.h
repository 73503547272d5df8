#pragma once
// What the leader chat needs of subsystems above or beside it, set once at start-up.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "store/records.h"

namespace movane::leader_chat {

// What a launch is asked to start; a leader turn fills it as role "leader", session
// "leader-chat", no model, task or prompt.
struct LeaderLaunchInput {
  std::string project_id;
  std::string provider;
  std::string role;
  std::optional<std::string> model;
  std::optional<std::string> task_id;
  std::optional<std::string> session_id;
  std::string prompt;
};

// The open, up-to-date index of one folder, lent while its state is locked.
class IndexView {
 public:
  virtual ~IndexView() = default;
  // Every indexed path in path order ("Project index: {}" on a database failure).
  virtual Result<std::vector<std::string>> indexed_paths() = 0;
  // The file's text through the index's safe reader; none when it is not readable source.
  virtual Result<std::optional<std::string>> read_source(const std::string& path) = 0;
  // The index status record as a JSON value.
  virtual nlohmann::json status_value() = 0;
};

struct ChatHooks {
  // Records the leader on the board and its session in the team registry; its refusal passes
  // through unchanged.
  std::function<Result<store::Agent>(const LeaderLaunchInput&)> prepare_agent_launch;
  // Opens the folder's index, locks it, brings it up to date (not forced), lends it to `use`.
  std::function<Status(const std::string& folder, const std::function<void(IndexView&)>& use)> with_reconciled_index;
  // The index search answer for the folder.
  std::function<Result<nlohmann::json>(const std::string& folder, const std::string& query, std::size_t limit)>
      search_project;
  // Longest a turn may run.
  std::chrono::milliseconds turn_time_limit{std::chrono::seconds(1800)};
};

void set_chat_hooks(ChatHooks hooks);
ChatHooks chat_hooks();

}  // namespace movane::leader_chat
