#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "json/writer.h"
#include "leader_chat/chat_commands.h"
#include "leader_chat/registry.h"
#include "platform/leaked.h"
#include "projects/find_project.h"
#include "store/kept_per_project.h"
#include "store/store.h"

namespace movane::leader_chat {
namespace {

// The last conversation answered per project: the page polls every 900 ms and a long chat is
// megabytes, so an unchanged one is neither copied nor written again.
struct KeptChat {
  std::uint64_t generation = 0;
  std::string revision;
  std::shared_ptr<const std::vector<store::Message>> messages;
  std::shared_ptr<const std::string> items_text;
};

store::KeptPerProject<KeptChat>& kept_chats() {
  static auto& kept = platform::leaked<store::KeptPerProject<KeptChat>>();
  return kept;
}
// Counted under the kept chats' lock.
std::uint64_t& revisions_given() {
  static auto& n = platform::leaked<std::uint64_t>();
  return n;
}

// What one store read gives: still the kept conversation, or a copy of a changed one.
struct ChatRead {
  std::uint64_t generation = 0;
  bool same = false;
  std::vector<store::Message> messages;
};

const std::vector<store::Message>& stored_messages(const store::Database& db, const std::string& project_id) {
  static const std::vector<store::Message> none;
  auto it = db.leader_chats.find(project_id);
  return it == db.leader_chats.end() ? none : it->second;
}

std::string items_text(const std::vector<store::Message>& messages) {
  json::Writer w;
  w.begin_array();
  for (const auto& m : messages) store::write_message(w, m);
  w.end_array();
  return w.take();
}

// The conversation as it is now, with a revision that changes only when its messages do.
KeptChat current_chat(const std::string& project_id) {
  const std::optional<KeptChat> kept = kept_chats().find(project_id);
  ChatRead read = store::read_store([&](const store::Database& db) {
    ChatRead r;
    r.generation = store::store_generation();
    if (kept && kept->generation == r.generation) {
      r.same = true;
      return r;
    }
    const auto& messages = stored_messages(db, project_id);
    if (kept && *kept->messages == messages) {
      r.same = true;
      return r;
    }
    r.messages = messages;
    return r;
  });
  if (read.same) {
    kept_chats().update(project_id, [&](KeptChat& slot) {
      if (slot.revision == kept->revision) slot.generation = std::max(slot.generation, read.generation);
    });
    return *kept;
  }
  // Megabytes of text: written before the lock, so other projects' polls do not wait on it.
  KeptChat fresh;
  fresh.generation = read.generation;
  fresh.items_text = std::make_shared<const std::string>(items_text(read.messages));
  fresh.messages = std::make_shared<const std::vector<store::Message>>(std::move(read.messages));
  return kept_chats().update(project_id, [&](KeptChat& slot) {
    fresh.revision = std::to_string(++revisions_given());
    if (slot.generation <= fresh.generation) slot = fresh;
    return fresh;
  });
}

}  // namespace

Result<std::string> leader_chat_snapshot(const std::string& project_id, const std::optional<std::string>& since) {
  TRY(projects::find_project(project_id));
  if (!since) {
    auto messages = store::read_store([&](const store::Database& db) { return stored_messages(db, project_id); });
    bool busy = has_running_turn(project_id);
    json::Writer w;
    w.begin_object();
    w.key("items");
    w.raw(items_text(messages));
    w.key("busy");
    w.boolean(busy);
    w.end_object();
    return w.take();
  }
  KeptChat chat = current_chat(project_id);
  bool busy = has_running_turn(project_id);
  json::Writer w;
  w.begin_object();
  if (*since != chat.revision) {
    w.key("items");
    w.raw(*chat.items_text);
  }
  w.key("busy");
  w.boolean(busy);
  w.key("revision");
  w.string(chat.revision);
  w.end_object();
  return w.take();
}

}  // namespace movane::leader_chat
