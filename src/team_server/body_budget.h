#pragma once
// What requests and their answers may hold in memory at once: each agent's share and all
// agents' together. A request's share is taken before its body is read and kept until it is
// answered, since its parsed value lives as long as its tool runs; an answer's share is taken
// when it is made and kept until it is written, since a client that does not read keeps it.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace movane::team_server {

inline constexpr std::size_t kBodyBytesPerAgent = 16 * 1024 * 1024;
inline constexpr std::size_t kBodyBytesOfAllAgents = 96 * 1024 * 1024;

struct BodyRefusal {
  unsigned status = 0;
  std::string text;
};

class BodyBudget {
 public:
  BodyBudget(std::size_t per_agent, std::size_t total) : per_agent_(per_agent), total_(total) {}

  // One request's or one answer's share, given back when the hold goes.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();
    // Makes a body's share `bytes`: 429 when the agent's share would be exceeded, 503 when that
    // of all agents would; a refusal leaves the share as it was.
    std::optional<BodyRefusal> resize(std::size_t bytes);

   private:
    friend class BodyBudget;
    BodyBudget* budget_ = nullptr;
    std::string agent_;
    std::size_t bytes_ = 0;
    bool answer_ = false;
  };

  // An empty share for the agent's request.
  Hold hold(std::string agent);
  // The share of an answer already made: never refused, even beyond the limits, since the
  // work is done; answers over the limits hold back the agent's next requests instead.
  Hold hold_answer(std::string agent, std::size_t bytes);

  std::size_t held(const std::string& agent) const;
  std::size_t answers_held(const std::string& agent) const;
  // Whether answers alone fill the agent's share or that of all agents.
  bool answers_over(const std::string& agent) const;

  // Runs `wake` once answers no longer fill the agent's share nor that of all agents (or when
  // one of them goes); false, registering nothing, when they do not fill them now.
  bool wake_when_answers_under(const std::string& agent, std::function<void()> wake);
  // For a body refused with `status`: runs `wake` once an answer that takes part in the refusal
  // goes (the agent's own for 429, any for 503); false when none is held, so waiting is useless.
  bool wake_when_answer_goes(const std::string& agent, unsigned status, std::function<void()> wake);
  // Wakes run on the thread giving the answer back, with no lock held.

 private:
  struct Shares {
    std::size_t all = 0;  // bodies and answers
    std::size_t answers = 0;
  };
  std::optional<BodyRefusal> change(const std::string& agent, bool answer, std::size_t from, std::size_t to);
  bool answers_over_locked(const std::string& agent) const;

  mutable std::mutex mutex_;  // a leaf: wakes run after it is released
  std::size_t per_agent_;
  std::size_t total_;
  Shares held_total_;
  std::map<std::string, Shares> held_;
  std::map<std::string, std::vector<std::function<void()>>> waiting_;  // for the agent's answers
  std::vector<std::function<void()>> waiting_any_;                     // for anyone's
};

// The one budget of the endpoint.
BodyBudget& endpoint_budget();

// What a JSON body holds once parsed, roughly: its bytes, or a value's size for each value or
// member it can hold (brackets, commas and colons outside strings) when those weigh more.
std::size_t parsed_body_weight(std::string_view body);

}  // namespace movane::team_server
