/*
 * Counts the bytes that request bodies and answers hold, for each agent and for all together, and
 * refuses a body that would pass either limit. A Hold owns one such count: resizing or destroying
 * it goes through BodyBudget::change, the one place where the counters move. Answers count toward
 * the same sums but are never refused; when one shrinks, callers that queued a wake are called
 * back. One mutex guards counters and queues, and wakes run after it is released.
 */
#include "team_server/body_budget.h"

#include "json/bounded.h"
#include "platform/leaked.h"

#include <algorithm>
#include <utility>

namespace movane::team_server {
namespace {

// A parsed value (16 bytes) with the slack of the array or the member node holding it; strings
// keep about their bytes.
constexpr std::size_t kBytesPerValue = 24;

std::string mib(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

}  // namespace

// The source is left without a budget, so its destructor gives nothing back and the bytes are not
// returned twice.
BodyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      agent_(std::move(other.agent_)),
      bytes_(std::exchange(other.bytes_, 0)),
      answer_(other.answer_) {}

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // `gone` takes over the old bytes and returns them at the end of this block; overwriting the
    // fields alone would leave those bytes counted for good.
    Hold gone(std::move(*this));
    budget_ = std::exchange(other.budget_, nullptr);
    agent_ = std::move(other.agent_);
    bytes_ = std::exchange(other.bytes_, 0);
    answer_ = other.answer_;
  }
  return *this;
}

BodyBudget::Hold::~Hold() {
  if (budget_) (void)budget_->change(agent_, answer_, bytes_, 0);
}

std::optional<BodyRefusal> BodyBudget::Hold::resize(std::size_t bytes) {
  if (!budget_) return std::nullopt;
  // A refusal leaves `bytes_` as it was, so the destructor later returns exactly what was counted.
  auto refused = budget_->change(agent_, answer_, bytes_, bytes);
  if (!refused) bytes_ = bytes;
  return refused;
}

// Starts at zero bytes. The hold keeps a plain pointer, so the budget must outlive it.
BodyBudget::Hold BodyBudget::hold(std::string agent) {
  Hold h;
  h.budget_ = this;
  h.agent_ = std::move(agent);
  return h;
}

BodyBudget::Hold BodyBudget::hold_answer(std::string agent, std::size_t bytes) {
  Hold h = hold(std::move(agent));
  // Set before the resize, because `change` skips the limits for answers; that is why the result
  // can be dropped.
  h.answer_ = true;
  (void)h.resize(bytes);
  return h;
}

std::size_t BodyBudget::held(const std::string& agent) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(agent);
  return it == held_.end() ? 0 : it->second.all;
}

std::size_t BodyBudget::answers_held(const std::string& agent) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(agent);
  return it == held_.end() ? 0 : it->second.answers;
}

bool BodyBudget::answers_over(const std::string& agent) const {
  std::lock_guard lock(mutex_);
  return answers_over_locked(agent);
}

// The caller must hold `mutex_`. Reaching a limit exactly already counts as over, whereas a body
// may fill its limit exactly.
bool BodyBudget::answers_over_locked(const std::string& agent) const {
  if (held_total_.answers >= total_) return true;
  auto it = held_.find(agent);
  return it != held_.end() && it->second.answers >= per_agent_;
}

// Checking and queueing under one lock leaves no gap for a shrink to go unnoticed. A wake means
// that answers shrank, not that they are under the limit, so the woken side must ask again.
bool BodyBudget::wake_when_answers_under(const std::string& agent, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (!answers_over_locked(agent)) return false;
  waiting_[agent].push_back(std::move(wake));
  return true;
}

// A 429 waits for this agent's own answers, any other status for an answer of any agent. False
// means no such answer is held, so nothing would ever call the wake.
bool BodyBudget::wake_when_answer_goes(const std::string& agent, unsigned status, std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (status == 429) {
    auto it = held_.find(agent);
    if (it == held_.end() || it->second.answers == 0) return false;
    waiting_[agent].push_back(std::move(wake));
  } else {
    if (held_total_.answers == 0) return false;
    waiting_any_.push_back(std::move(wake));
  }
  return true;
}

std::optional<BodyRefusal> BodyBudget::change(const std::string& agent, bool answer, std::size_t from, std::size_t to) {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mutex_);
    Shares& mine = held_[agent];
    if (to > from && !answer) {
      const std::size_t more = to - from;
      // With a limit of 100 and 90 held, growing a body from 20 to 35 adds 15 and is refused at
      // 105.
      if (mine.all + more > per_agent_) {
        // The lookup above creates an entry for an unknown agent; it is removed again so that
        // refused agents do not pile up in the map.
        if (mine.all == 0) held_.erase(agent);
        return BodyRefusal{429,
                           "Failed to buffer the request body: this agent's requests already hold " + mib(per_agent_)};
      }
      if (held_total_.all + more > total_) {
        if (mine.all == 0) held_.erase(agent);
        return BodyRefusal{
            503, "Failed to buffer the request body: the endpoint already holds " + mib(total_) + " of requests"};
      }
    }
    // Read before the sums change: if the total was at its limit, this shrink may free agents
    // other than the one whose answer went.
    const bool all_were_over = held_total_.answers >= total_;
    mine.all = mine.all - from + to;
    held_total_.all = held_total_.all - from + to;
    if (answer) {
      mine.answers = mine.answers - from + to;
      held_total_.answers = held_total_.answers - from + to;
    }
    if (mine.all == 0) held_.erase(agent);
    if (answer && to < from) {
      auto take = [&](std::vector<std::function<void()>>& from_list) {
        for (auto& w : from_list) wakes.push_back(std::move(w));
        from_list.clear();
      };
      take(waiting_any_);
      if (all_were_over) {
        for (auto& [_, list] : waiting_) take(list);
        waiting_.clear();
      } else if (auto it = waiting_.find(agent); it != waiting_.end()) {
        take(it->second);
        waiting_.erase(it);
      }
    }
  }
  // Called without the lock because a wake may come straight back to wake_when_answers_under,
  // which takes the same mutex.
  for (auto& wake : wakes) wake();
  return std::nullopt;
}

// Never deleted, so a hold that ends during process exit still finds its budget.
BodyBudget& endpoint_budget() {
  static auto& budget = *new BodyBudget(kBodyBytesPerAgent, kBodyBytesOfAllAgents);
  return budget;
}

// `{"a":[1,2]}` is 11 bytes but has four counted marks, so 5 values * 24 = 120 is its weight; a
// body that is mostly one long string weighs its own size.
std::size_t parsed_body_weight(std::string_view body) {
  std::size_t values = 1;
  json::for_each_structural(body, [&](char c) {
    if (c == '[' || c == '{' || c == ',' || c == ':') ++values;
    return true;
  });
  return std::max(body.size(), values * kBytesPerValue);
}

}  // namespace movane::team_server
