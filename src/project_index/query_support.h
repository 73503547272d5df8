#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace movane::project_index {

inline constexpr std::size_t kAnswerBudget = 24000;  // compact JSON of a hit or entry list
inline constexpr std::size_t kExcerptBudget = 4000;  // one excerpt's text
inline constexpr std::size_t kStopThreshold = 999;   // lists stop once this little is left

// Lines split at "\n" with a "\r" before it removed; a final line feed starts no new line.
std::vector<std::string_view> split_text_lines(std::string_view text);
// The byte length of a value's compact JSON text, which the answer budgets count.
std::size_t compact_json_size(const nlohmann::json& value);

}  // namespace movane::project_index
