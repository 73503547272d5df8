#pragma once
// What request bodies may hold in memory at once: each agent's share and all agents' together.
// A request's share is taken before its body is read and kept until it is answered, since its
// parsed value lives as long as its tool runs.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

  // One request's share, given back when the hold goes.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold();
    // Makes the share `bytes`: 429 when the agent's share would be exceeded, 503 when that of
    // all agents would; a refusal leaves the share as it was.
    std::optional<BodyRefusal> resize(std::size_t bytes);

   private:
    friend class BodyBudget;
    BodyBudget* budget_ = nullptr;
    std::string agent_;
    std::size_t bytes_ = 0;
  };

  // An empty share for the agent's request.
  Hold hold(std::string agent);
  std::size_t held(const std::string& agent) const;

 private:
  std::optional<BodyRefusal> change(const std::string& agent, std::size_t from, std::size_t to);

  mutable std::mutex mutex_;
  std::size_t per_agent_;
  std::size_t total_;
  std::size_t held_total_ = 0;
  std::map<std::string, std::size_t> held_;
};

// What a JSON body holds once parsed, roughly: its bytes, or a value's size for each value or
// member it can hold (brackets, commas and colons outside strings) when those weigh more.
std::size_t parsed_body_weight(std::string_view body);

}  // namespace movane::team_server
