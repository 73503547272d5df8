#pragma once
// A project's memory notes, shared by the user and the leader agent.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "store/records.h"

namespace movane::memory {

inline constexpr std::size_t kMaxKeyBytes = 120;
inline constexpr std::size_t kMaxContentBytes = 4000;
inline constexpr std::size_t kMaxNotes = 64;

Result<std::vector<store::Note>> project_notes(const std::string& project_id);
Result<store::Note> save_note(const std::string& project_id, const std::string& key, const std::string& content,
                              const std::string& author);
Status delete_note(const std::string& project_id, const std::string& key);

// Notes whose lower-cased key, or else content, contains `query` (the caller lower-cases it).
std::vector<store::Note> filter_notes(const std::vector<store::Note>& notes, const std::string& query);

// The compact form; its byte length is a note's size in budgets.
std::string write_note_json(const store::Note& note);
std::string notes_to_compact(const std::vector<store::Note>& notes);
// JSON values with keys in byte order.
nlohmann::json note_to_value(const store::Note& note);
nlohmann::json notes_to_value(const std::vector<store::Note>& notes);

}  // namespace movane::memory
