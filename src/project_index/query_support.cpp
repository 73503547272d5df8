/*
 * Splits text into lines and measures compact JSON for the answer budgets; the returned lines are
 * views, so the caller's text must outlive them.
 */
#include "project_index/query_support.h"
#include "json/compact.h"

namespace movane::project_index {

std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // A last line without a line feed keeps its trailing "\r".
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t line_end = end;
    if (line_end > start && text[line_end - 1] == '\r') --line_end;
    lines.push_back(text.substr(start, line_end - start));
    start = end + 1;
  }
  return lines;
}

std::size_t compact_json_size(const nlohmann::json& value) { return json::compact_text(value).size(); }

}  // namespace movane::project_index
