#pragma once
// Symbol lookup, the file map, file reads and the two project commands. Every answer is a
// JSON value whose objects print their keys in byte order.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::project_index {

// {results, supportedLanguages, note}
Result<nlohmann::json> get_symbol(const std::string& folder, const std::string& name);
// {files, status, truncated, symbolLanguages}
Result<nlohmann::json> project_file_map(const std::string& folder);
// {path, startLine, endLine, totalLines, contentHash, truncated, text}; opens no index.
Result<nlohmann::json> read_project_file(const std::string& folder, const std::string& path, std::uint64_t start_line,
                                         std::uint64_t end_line);

// The two commands, given the project's stored folder path.
Result<nlohmann::json> project_read_source(const std::string& project_path, const std::string& path,
                                           std::uint64_t start_line);
// The status record with its fields in declared order.
Result<nlohmann::ordered_json> project_index_status(const std::string& project_path, bool rebuild);

}  // namespace movane::project_index
