/*
 * Reads, saves, deletes, filters and serialises a project's notes, kept in the store's memories
 * map under the project id. Saving and deleting run inside a store update function, so the project
 * check and the write that depends on it see the same database. The filter and JSON functions work
 * on notes the caller passes in rather than reading the store.
 */
#include "memory/notes.h"

#include <chrono>

#include "json/writer.h"
#include "platform/unicode.h"
#include "projects/find_project.h"
#include "store/store.h"

namespace movane::memory {
namespace {

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

}  // namespace

Result<std::vector<store::Note>> project_notes(const std::string& project_id) {
  // An unknown project fails here, whereas a known one without notes returns an empty list.
  TRY(projects::find_project(project_id));
  return store::read_store([&](const store::Database& db) {
    auto it = db.memories.find(project_id);
    return it == db.memories.end() ? std::vector<store::Note>{} : it->second;
  });
}

Result<store::Note> save_note(const std::string& project_id, const std::string& key, const std::string& content,
                              const std::string& author) {
  std::string k(platform::trim_white_space(key));
  std::string c(platform::trim_white_space(content));
  // Sizes are bytes after trimming, so a key of 120 ASCII letters passes even with spaces around
  // it, and one of 121 does not.
  if (k.empty() || k.size() > kMaxKeyBytes || c.empty() || c.size() > kMaxContentBytes)
    return fail("Memory needs a key (up to 120 bytes) and content (up to 4000 bytes).");
  auto apply = [&](store::Database& db) -> Result<store::Note> {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    auto& notes = db.memories[project_id];
    auto it = notes.begin();
    while (it != notes.end() && it->key != k) ++it;
    // The limit applies to new keys alone: with 64 notes, an existing key can still be updated,
    // and it keeps its place in the list.
    if (it == notes.end() && notes.size() >= kMaxNotes)
      return fail("This project has 64 notes. Update or delete an existing note.");
    store::Note note{k, c, now_millis(), author};
    if (it != notes.end())
      *it = note;
    else
      notes.push_back(note);
    return note;
  };
  // The leader's notes are what an agent adds; the user's own have the room above them.
  return author == "you" ? store::update_store(apply) : store::update_store_for_agent(apply);
}

Status delete_note(const std::string& project_id, const std::string& key) {
  return store::update_store([&](store::Database& db) -> Status {
    if (!store::has_project(db, project_id)) return fail("Project not found");
    // Using find avoids creating an empty entry, and deleting a key that is not there succeeds.
    if (auto it = db.memories.find(project_id); it != db.memories.end())
      std::erase_if(it->second, [&](const store::Note& n) { return n.key == key; });
    return {};
  });
}

std::vector<store::Note> filter_notes(const std::vector<store::Note>& notes, const std::string& query) {
  std::vector<store::Note> kept;
  for (const auto& n : notes) {
    if (query.empty() || platform::to_lower_full(n.key).find(query) != std::string::npos ||
        platform::to_lower_full(n.content).find(query) != std::string::npos)
      kept.push_back(n);
  }
  return kept;
}

std::string write_note_json(const store::Note& note) { return store::note_to_compact(note); }

std::string notes_to_compact(const std::vector<store::Note>& notes) {
  json::Writer w;
  w.begin_array();
  for (const auto& n : notes) store::write_note(w, n);
  w.end_array();
  return w.take();
}

nlohmann::json note_to_value(const store::Note& note) {
  // nlohmann::json objects are sorted maps by default, which is what gives the byte order.
  return {{"author", note.author}, {"content", note.content}, {"key", note.key}, {"updatedAt", note.updated_at}};
}

nlohmann::json notes_to_value(const std::vector<store::Note>& notes) {
  auto arr = nlohmann::json::array();
  for (const auto& n : notes) arr.push_back(note_to_value(n));
  return arr;
}

}  // namespace movane::memory
