#include "team_server/long_poll.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "platform/leaked.h"
#include "runtime/runtime.h"
#include "team/tools_args.h"
#include "team/tools_call.h"
#include "team/tools_impl.h"
#include "team_server/agent_jobs.h"
#include "team_server/mcp.h"

namespace movane::team_server {
namespace {

using Clock = std::chrono::steady_clock;

const std::string& too_many_waits() {
  static const std::string text = "Too many waits for updates at once: an agent may keep " +
                                  std::to_string(kWaitsPerAgent) + " pending. Wait for one of them to answer.";
  return text;
}

// How many polls each agent has pending.
class PendingWaits {
 public:
  bool take(const std::string& agent) {
    std::lock_guard lock(mutex_);
    std::size_t& n = pending_[agent];
    if (n >= kWaitsPerAgent) return false;
    ++n;
    return true;
  }
  void give_back(const std::string& agent) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(agent);
    if (--it->second == 0) pending_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::size_t> pending_;
};

PendingWaits& pending_waits() {
  static auto& waits = platform::leaked<PendingWaits>();
  return waits;
}

class Poll : public std::enable_shared_from_this<Poll> {
 public:
  Poll(team::ToolCaller caller, std::uint64_t revision, std::function<void(std::string)> done)
      : caller_(std::move(caller)),
        revision_(revision),
        deadline_(Clock::now() + team::kWaitForUpdatesWindow),
        done_(std::move(done)) {}

  void look() {
    run_agent_job(
        caller_.agent_id,
        [self = shared_from_this()] {
          std::optional<team::ToolAnswer> answer;
          try {
            answer = team::wait_for_updates_look(self->caller_, self->revision_, Clock::now() >= self->deadline_);
          } catch (const std::exception&) {
            return self->finish(tool_failed_result_text());
          }
          if (answer) return self->finish(tool_result_text(*answer));
          runtime::run_after(team::kWaitForUpdatesPoll, [self] { self->look(); });
        },
        [self = shared_from_this()] { self->finish(tool_failed_result_text()); });
  }

 private:
  // The slot goes back before the answer, so that the agent's next wait, sent on receiving it,
  // finds it free.
  void finish(std::string result) {
    pending_waits().give_back(caller_.agent_id);
    done_(std::move(result));
  }

  team::ToolCaller caller_;
  std::uint64_t revision_;
  Clock::time_point deadline_;
  std::function<void(std::string)> done_;
};

}  // namespace

void start_long_poll(const std::string& agent_id, const nlohmann::json& args, std::function<void(std::string)> done) {
  auto caller = team::admit_tool_caller(agent_id, "wait_for_updates");
  if (!caller) return done(tool_result_text(Result<std::string>(fail(caller.error()))));
  const std::uint64_t revision = team::count_arg(args, "revision").value_or(0);
  if (!pending_waits().take(agent_id)) return done(tool_result_text(Result<std::string>(fail(too_many_waits()))));
  std::make_shared<Poll>(std::move(*caller), revision, std::move(done))->look();
}

}  // namespace movane::team_server
