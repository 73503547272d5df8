#include "team_server/body_budget.h"

#include "json/bounded.h"

#include <algorithm>
#include <utility>

namespace movane::team_server {
namespace {

// A parsed value (16 bytes) with the slack of the array or the member node holding it; strings
// keep about their bytes.
constexpr std::size_t kBytesPerValue = 24;

std::string mib(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

}  // namespace

BodyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      agent_(std::move(other.agent_)),
      bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Hold gone(std::move(*this));
    budget_ = std::exchange(other.budget_, nullptr);
    agent_ = std::move(other.agent_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

BodyBudget::Hold::~Hold() {
  if (budget_) (void)budget_->change(agent_, bytes_, 0);
}

std::optional<BodyRefusal> BodyBudget::Hold::resize(std::size_t bytes) {
  if (!budget_) return std::nullopt;
  auto refused = budget_->change(agent_, bytes_, bytes);
  if (!refused) bytes_ = bytes;
  return refused;
}

BodyBudget::Hold BodyBudget::hold(std::string agent) {
  Hold h;
  h.budget_ = this;
  h.agent_ = std::move(agent);
  return h;
}

std::size_t BodyBudget::held(const std::string& agent) const {
  std::lock_guard lock(mutex_);
  auto it = held_.find(agent);
  return it == held_.end() ? 0 : it->second;
}

std::optional<BodyRefusal> BodyBudget::change(const std::string& agent, std::size_t from, std::size_t to) {
  std::lock_guard lock(mutex_);
  std::size_t& mine = held_[agent];
  if (to > from) {
    const std::size_t more = to - from;
    if (mine + more > per_agent_) {
      if (mine == 0) held_.erase(agent);
      return BodyRefusal{429,
                         "Failed to buffer the request body: this agent's requests already hold " + mib(per_agent_)};
    }
    if (held_total_ + more > total_) {
      if (mine == 0) held_.erase(agent);
      return BodyRefusal{
          503, "Failed to buffer the request body: the endpoint already holds " + mib(total_) + " of requests"};
    }
  }
  mine = mine - from + to;
  held_total_ = held_total_ - from + to;
  if (mine == 0) held_.erase(agent);
  return std::nullopt;
}

std::size_t parsed_body_weight(std::string_view body) {
  std::size_t values = 1;
  json::for_each_structural(body, [&](char c) {
    if (c == '[' || c == '{' || c == ',' || c == ':') ++values;
    return true;
  });
  return std::max(body.size(), values * kBytesPerValue);
}

}  // namespace movane::team_server
