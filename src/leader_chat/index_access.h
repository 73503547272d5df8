#pragma once
// The project index as the leader prompt reads it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::leader_chat {

// The open, up-to-date index of one folder, lent while its state is locked.
class IndexView {
 public:
  virtual ~IndexView() = default;
  // Every indexed path in path order ("Project index: {}" on a database failure).
  virtual Result<std::vector<std::string>> indexed_paths() = 0;
  // The file's text through the index's safe reader; none when it is not readable source.
  virtual Result<std::optional<std::string>> read_source(const std::string& path) = 0;
  // The index status record as a JSON value.
  virtual nlohmann::json status_value() = 0;
};

// Opens the folder's index, locks it, reconciles it (not forced) and lends it to `use`.
Status with_reconciled_project_index(const std::string& folder, const std::function<void(IndexView&)>& use);

}  // namespace movane::leader_chat
