/*
 * Turns the page's JSON arguments into typed values and lets command bodies fetch them. read_args
 * walks the specs in order, read_one checks each value against its type, and the first mismatch
 * becomes an error text worded with describe_value. Accepted values land in a map that the Args
 * getters read by key. The getters for required arguments abort on a wrong key or type, so a
 * command's body and its specs must agree.
 */
#include "app/args.h"

#include <cstdlib>
#include <limits>

#include "json/reader.h"
#include "team/launch_input.h"

namespace movane::app {
namespace {

std::string invalid_type(const nlohmann::ordered_json& v, const char* expected) {
  return "invalid type: " + describe_value(v) + ", expected " + expected;
}

Result<std::uint64_t> read_unsigned(const nlohmann::ordered_json& v, std::uint64_t max, const char* expected) {
  // The JSON parser stores non-negative integers as unsigned, so -1 fails this test and is refused
  // below as an invalid value, as is 70000 against a limit of 65535. The number 80.5 and the
  // string "80" are invalid types.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return fail("invalid value: " + describe_value(v) + ", expected " + expected);
    return n;
  }
  if (v.is_number_integer()) return fail("invalid value: " + describe_value(v) + ", expected " + expected);
  return fail(invalid_type(v, expected));
}

Result<ArgValue> read_one(ArgType type, const nlohmann::ordered_json& v, const host::Host& host) {
  switch (type) {
    // The optional types share these cases because read_args has already dealt with an absent or
    // null value.
    case ArgType::string:
    case ArgType::optional_string:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      return ArgValue{v.get<std::string>()};
    case ArgType::boolean:
    case ArgType::optional_boolean:
      if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
      return ArgValue{v.get<bool>()};
    case ArgType::u16:
      return ArgValue{TRY(read_unsigned(v, 65535, "u16"))};
    case ArgType::unsigned_int:
      return ArgValue{TRY(read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize"))};
    case ArgType::channel: {
      // An object such as {"$channel": 7} opens channel 7. For anything but an object the iterator
      // is only a placeholder, and the test below refuses before it is dereferenced.
      auto it = v.is_object() ? v.find("$channel") : v.end();
      if (!v.is_object() || it == v.end() || !it->is_number_integer())
        return fail(invalid_type(v, "a channel reference"));
      if (!host.open_channel) return fail("channels are not available");
      return ArgValue{host.open_channel(it->get<long long>())};
    }
    case ArgType::launch_input:
      // Refused here, with the argument's name, before the command runs.
      TRY(team::read_launch_input(v, describe_value));
      // The JSON itself is stored, not the parsed launch input, so team_prepare reads it a second
      // time.
      return ArgValue{v};
  }
  std::abort();
}

bool optional_type(ArgType t) { return t == ArgType::optional_string || t == ArgType::optional_boolean; }

// Aborts on a missing key or another type, and also on the monostate stored for an absent optional
// argument, which must be fetched with an optional getter.
template <class T>
const T& get(const std::map<std::string, ArgValue>& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end() || !std::holds_alternative<T>(it->second)) std::abort();  // table and body disagree
  return std::get<T>(it->second);
}

}  // namespace

std::string describe_value(const nlohmann::ordered_json& v) {
  json::Number n;
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null:
      return "null";
    case nlohmann::ordered_json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::ordered_json::value_t::string:
      return "string " + json::debug_quote(v.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      n.kind = json::Number::Kind::unsigned_int;
      n.u = v.get<std::uint64_t>();
      return json::describe_number(n);
    case nlohmann::ordered_json::value_t::number_integer:
      n.kind = json::Number::Kind::signed_int;
      n.i = v.get<std::int64_t>();
      return json::describe_number(n);
    case nlohmann::ordered_json::value_t::number_float:
      n.kind = json::Number::Kind::floating;
      n.f = v.get<double>();
      return json::describe_number(n);
    case nlohmann::ordered_json::value_t::array:
      // Arrays and objects are named without their contents, which keeps the error text short
      // however large the value is.
      return "sequence";
    case nlohmann::ordered_json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Result<Args> read_args(const std::string& command, const std::vector<ArgSpec>& specs,
                       const nlohmann::ordered_json& object, const host::Host& host) {
  Args args;
  for (const auto& spec : specs) {
    // A missing id gives "invalid args `id` for command `terminal_close`: command terminal_close
    // missing required key id".
    auto refuse = [&](const std::string& detail) {
      return fail("invalid args `" + std::string(spec.key) + "` for command `" + command + "`: " + detail);
    };
    auto it = object.is_object() ? object.find(spec.key) : object.end();
    bool absent = !object.is_object() || it == object.end();
    // Null counts as absent only for optional arguments. A required string given null is refused
    // with "invalid type: null, expected a string".
    if (optional_type(spec.type) && (absent || it->is_null())) {
      args.values[spec.key] = std::monostate{};
      continue;
    }
    if (absent) return refuse("command " + command + " missing required key " + spec.key);
    auto value = read_one(spec.type, *it, host);
    if (!value) return refuse(value.error());
    args.values[spec.key] = std::move(*value);
  }
  return args;
}

const std::string& Args::string(const std::string& key) const { return get<std::string>(values, key); }
bool Args::boolean(const std::string& key) const { return get<bool>(values, key); }
std::uint64_t Args::number(const std::string& key) const { return get<std::uint64_t>(values, key); }
// The returned pointer shares ownership, so the channel can outlive these arguments.
std::shared_ptr<host::Channel> Args::channel(const std::string& key) const {
  return get<std::shared_ptr<host::Channel>>(values, key);
}
const nlohmann::ordered_json& Args::record(const std::string& key) const {
  return get<nlohmann::ordered_json>(values, key);
}

std::optional<std::string> Args::optional_string(const std::string& key) const {
  auto it = values.find(key);
  // Absent and null both come back as nullopt. Unlike get, an unknown key does not abort here, so
  // a misspelt one looks like an argument that was not sent.
  if (it == values.end() || std::holds_alternative<std::monostate>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

std::optional<bool> Args::optional_boolean(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end() || std::holds_alternative<std::monostate>(it->second)) return std::nullopt;
  return std::get<bool>(it->second);
}

}  // namespace movane::app
