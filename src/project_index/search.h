#pragma once
// Ranked search of an index and the checked excerpts it answers with. Every answer is a
// JSON value whose objects print their keys in byte order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "project_index/index_state.h"

namespace movane::project_index {

struct SearchHit {
  std::string path;
  std::uint64_t startLine = 0;
  std::uint64_t endLine = 0;
  std::string contentHash;
  std::string text;
  bool truncated = false;
};

nlohmann::json search_hit_to_value(const SearchHit& hit);

// Checks a stored excerpt against its file and cuts it to `budget` bytes; nullopt when the
// file changed or cannot be read (a full pass is then requested). Caller holds state.mutex.
Result<std::optional<SearchHit>> verify_search_hit(IndexState& state, const std::string& path, std::uint64_t start_line,
                                                   std::uint64_t end_line, const std::string& excerpt,
                                                   std::size_t budget);

// Ranked hits on a locked state, within the 24000-byte answer budget.
Result<std::vector<SearchHit>> search_index(IndexState& state, const std::string& query, std::size_t limit);

// {results, status, note}
Result<nlohmann::json> search_project(const std::string& folder, const std::string& query, std::size_t limit);

}  // namespace movane::project_index
