/*
 * Reads tool arguments leniently: a missing member and one of the wrong type are treated alike,
 * and only the required reader turns that into a refusal. The named readers share one lookup,
 * whose pointer is valid only as long as the arguments are.
 */
#include "team/tools_args.h"

#include "team/board_commands.h"

namespace movane::team {

using nlohmann::json;

const json* arg_member(const json& args, const std::string& key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Result<std::string> required_text_arg(const json& args, const std::string& key) {
  const json* m = arg_member(args, key);
  // A number or null under the key is passed on as empty text, so it gets the same refusal as a
  // missing member.
  return required_string_arg(m && m->is_string() ? m->get<std::string>() : std::string(), key);
}

std::string optional_text_arg(const json& args, const std::string& key) {
  const json* m = arg_member(args, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// Elements of other types are dropped without notice: ["T-1", 2] gives just "T-1".
std::vector<std::string> string_list_arg(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::uint64_t> count_arg(const json& args, const std::string& key) {
  const json* m = arg_member(args, key);
  // The parser keeps integers without sign, fraction or exponent as unsigned; 5.0 and 1e2 are floats.
  if (m && m->is_number_unsigned()) return m->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace movane::team
