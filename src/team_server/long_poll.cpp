#include "team_server/long_poll.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/leaked.h"
#include "runtime/runtime.h"
#include "runtime/runtime_asio.h"
#include "store/change_notice.h"
#include "store/store.h"
#include "team/registry.h"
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

class Poll;

// The pending polls and what wakes them. A poll looks at its board (a short pool job) when it
// starts, when a change put in place may have raised its board's revision or ended its agent,
// and at its deadline; in between it holds no thread and costs nothing. Which polls a change
// concerns is found by one sweep that reads only revisions, so an unrelated change copies no
// board.
class WaitTable {
 public:
  // Registered while looking: a change told meanwhile makes the poll look again.
  void add(const std::shared_ptr<Poll>& poll);
  void remove(Poll* poll);
  // The look saw nothing new: true when it must look again at once (a change came meanwhile),
  // else the poll now waits for a wake.
  bool settle(Poll* poll);
  // Whether the poll was waiting for a wake; it is looking from now on.
  bool claim(Poll* poll);
  void changed();

 private:
  enum class State { looking, again, waiting };
  struct Entry {
    std::shared_ptr<Poll> poll;
    State state = State::looking;
  };

  void sweep();

  std::mutex mutex_;  // a leaf: nothing else is taken while it is held
  std::map<Poll*, Entry> entries_;
  bool dirty_ = false;
  bool sweeping_ = false;
};

WaitTable& wait_table() {
  static auto& table = platform::leaked<WaitTable>();
  return table;
}

class Poll : public std::enable_shared_from_this<Poll> {
 public:
  Poll(team::ToolCaller caller, std::uint64_t revision, std::function<void(std::string)> done)
      : caller_(std::move(caller)),
        revision_(revision),
        deadline_(Clock::now() + team::kWaitForUpdatesWindow),
        timer_(runtime::async_io_context()),
        done_(std::move(done)) {}

  const std::string& agent_id() const { return caller_.agent_id; }
  const std::string& project_id() const { return caller_.project_id; }
  std::uint64_t revision() const { return revision_; }

  void start(const HangUpPtr& hang_up) {
    wait_table().add(shared_from_this());
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code) {
      if (wait_table().claim(self.get())) self->look();
    });
    if (hang_up)
      hang_up->on_raise([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->finish(tool_failed_result_text());
      });
    look();
  }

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
          // The deadline may have passed during the look, after its timer found the poll looking.
          if (wait_table().settle(self.get()) || Clock::now() >= self->deadline_) self->look();
        },
        [self = shared_from_this()] { self->finish(tool_failed_result_text()); });
  }

  // The first of the answer, a failure and the client's hang-up ends the poll; the slot goes
  // back before the answer, so that the agent's next wait, sent on receiving it, finds it free.
  void finish(std::string result) {
    std::function<void(std::string)> done;
    {
      std::lock_guard lock(finish_mutex_);
      done.swap(done_);
    }
    if (!done) return;
    timer_.cancel();  // its handler holds the poll until then
    wait_table().remove(this);
    pending_waits().give_back(caller_.agent_id);
    done(std::move(result));
  }

 private:
  team::ToolCaller caller_;
  std::uint64_t revision_;
  Clock::time_point deadline_;
  boost::asio::steady_timer timer_;  // armed once, in start; cancelled once, when the poll ends
  std::mutex finish_mutex_;
  std::function<void(std::string)> done_;
};

void WaitTable::add(const std::shared_ptr<Poll>& poll) {
  std::lock_guard lock(mutex_);
  entries_[poll.get()] = Entry{poll, State::looking};
}

void WaitTable::remove(Poll* poll) {
  std::shared_ptr<Poll> gone;  // dropped after the lock
  std::lock_guard lock(mutex_);
  auto it = entries_.find(poll);
  if (it == entries_.end()) return;
  gone = std::move(it->second.poll);
  entries_.erase(it);
}

bool WaitTable::settle(Poll* poll) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(poll);
  if (it == entries_.end()) return false;
  if (it->second.state == State::again) {
    it->second.state = State::looking;
    return true;
  }
  it->second.state = State::waiting;
  return false;
}

bool WaitTable::claim(Poll* poll) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(poll);
  if (it == entries_.end() || it->second.state != State::waiting) return false;
  it->second.state = State::looking;
  return true;
}

void WaitTable::changed() {
  {
    std::lock_guard lock(mutex_);
    bool waiting = false;
    for (auto& [_, e] : entries_) {
      if (e.state == State::looking) e.state = State::again;
      if (e.state == State::waiting) waiting = true;
    }
    if (!waiting) return;
    dirty_ = true;
    if (sweeping_) return;
    sweeping_ = true;
  }
  runtime::spawn_blocking([this] { sweep(); },
                          [this] {
                            std::lock_guard lock(mutex_);
                            sweeping_ = false;
                          });
}

// Runs on the pool: the store's lock may wait for a save.
void WaitTable::sweep() {
  while (true) {
    std::vector<std::shared_ptr<Poll>> waiting;
    {
      std::lock_guard lock(mutex_);
      if (!dirty_) {
        sweeping_ = false;
        return;
      }
      dirty_ = false;
      for (auto& [_, e] : entries_)
        if (e.state == State::waiting) waiting.push_back(e.poll);
    }
    std::set<std::string> projects, agents;
    for (const auto& p : waiting) projects.insert(p->project_id());
    // A project that is gone has no revision: its polls look, and answer its failure.
    auto revisions = store::read_store([&](const store::Database& db) {
      std::map<std::string, std::optional<std::uint64_t>> out;
      for (const auto& id : projects) {
        auto board = db.boards.find(id);
        out[id] = !store::has_project(db, id) ? std::nullopt
                                              : std::optional(board == db.boards.end() ? 0 : board->second.revision);
      }
      return out;
    });
    {
      auto reg = team::lock_team_registry();
      for (const auto& p : waiting)
        if (team::find_session(reg.map, p->agent_id())) agents.insert(p->agent_id());
    }
    for (const auto& p : waiting) {
      const auto& revision = revisions[p->project_id()];
      const bool woken = !revision || *revision > p->revision() || !agents.count(p->agent_id());
      if (woken && claim(p.get())) p->look();
    }
  }
}

void tell_waits_of_change() { wait_table().changed(); }

}  // namespace

void wake_waits_on_store_changes() { store::watch_changes_put_in_place(&tell_waits_of_change); }

void start_long_poll(const std::string& agent_id, const nlohmann::json& args, std::function<void(std::string)> done,
                     const HangUpPtr& hang_up) {
  auto caller = team::admit_tool_caller(agent_id, "wait_for_updates");
  if (!caller) return done(tool_result_text(Result<std::string>(fail(caller.error()))));
  const std::uint64_t revision = team::count_arg(args, "revision").value_or(0);
  if (!pending_waits().take(agent_id)) return done(tool_result_text(Result<std::string>(fail(too_many_waits()))));
  std::make_shared<Poll>(std::move(*caller), revision, std::move(done))->start(hang_up);
}

}  // namespace movane::team_server
