#pragma once
// The one prompt text a leader turn starts from: instructions, project, goal, recent
// conversation, memory, an overview of the files and a few search hits, each within a budget.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "leader_chat/index_access.h"
#include "platform/result.h"
#include "store/records.h"

namespace movane::leader_chat {

inline constexpr std::size_t kHistoryBudget = 64000;
inline constexpr std::size_t kQueryBytes = 4000;
inline constexpr std::size_t kSearchHits = 5;
inline constexpr std::size_t kMemoryBudget = 16000;
inline constexpr std::size_t kKeyFilesExamined = 8;
inline constexpr std::size_t kKeyFileExcerpt = 3500;
inline constexpr std::size_t kKeyFilesBudget = 20000;
inline constexpr std::size_t kKeyFilesReserve = 1000;
inline constexpr std::size_t kFileMapPaths = 100;

// Sets the goal from the message when the board has none, then builds the prompt. Only the
// board read and the goal update can fail it.
Result<std::string> build_leader_prompt(const store::Project& project, const std::string& text);

// The overview part of the prompt from the project's lent index: file map, key files, status.
std::string overview_section(IndexView& index);
// What the prompt searches the index for: the newest user message (else the goal), cut at a
// character boundary within 4000 bytes.
std::string search_query(const std::vector<store::Message>& messages, const std::string& goal);

void sort_notes_newest_first(std::vector<store::Note>& notes);
std::optional<int> rank_key_file(const std::string& path);
std::vector<std::pair<int, std::string>> collect_key_files(const std::vector<std::string>& paths);
void sort_key_files(std::vector<std::pair<int, std::string>>& pairs);
std::vector<std::string> filter_file_map(const std::vector<std::string>& paths, std::size_t limit);

// "role: text" of the newest user and assistant messages within the history budget, oldest first.
std::string conversation_history(const std::vector<store::Message>& messages);
std::string memory_section(const std::vector<store::Note>& notes);

}  // namespace movane::leader_chat
