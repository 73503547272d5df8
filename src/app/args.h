#pragma once
// Command arguments: read from the page's JSON object in a fixed order, each refusal naming the
// key and the command.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.h"
#include "platform/result.h"

namespace movane::app {

enum class ArgType { string, boolean, u16, unsigned_int, optional_string, optional_boolean, channel, launch_input };

struct ArgSpec {
  const char* key;
  ArgType type;
};

using ArgValue = std::variant<std::monostate, std::string, bool, std::uint64_t, std::shared_ptr<host::Channel>,
                              nlohmann::ordered_json>;

class Args {
 public:
  const std::string& string(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::uint64_t number(const std::string& key) const;
  std::optional<std::string> optional_string(const std::string& key) const;
  std::optional<bool> optional_boolean(const std::string& key) const;
  std::shared_ptr<host::Channel> channel(const std::string& key) const;
  // The raw object of a record argument, already checked by its reader.
  const nlohmann::ordered_json& record(const std::string& key) const;

  std::map<std::string, ArgValue> values;
};

// Reads `specs` in order from the arguments object; the first refusal is the answer.
Result<Args> read_args(const std::string& command, const std::vector<ArgSpec>& specs,
                       const nlohmann::ordered_json& object, const host::Host& host);

// How error texts show a JSON value, as in "invalid type: {}, expected {}".
std::string describe_value(const nlohmann::ordered_json& v);

}  // namespace movane::app
