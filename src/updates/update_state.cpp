/*
 * Holds the process-wide lock and flag that keep new work from starting during an install, and
 * writes the JSON summary of the update settings. update_guard hands the lock itself to its
 * caller, so prepare_install waits until current holders are done, then sets the flag and runs the
 * stops. From then on update_guard refuses until cancel_install clears the flag.
 */
#include "updates/update_state.h"
#include "platform/leaked.h"

#include "json/writer.h"

namespace movane::updates {
namespace {

struct UpdateState {
  std::mutex mu;
  bool installing = false;
  std::function<void()> stops;
};

UpdateState& state() {
  static UpdateState& s = platform::leaked<UpdateState>();
  return s;
}

bool configured(const nlohmann::json& updater) {
  if (!updater.is_object()) return false;
  auto key = updater.find("pubkey");
  // The type is tested before get_ref, which throws on a value of another type.
  if (key == updater.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) return false;
  auto endpoints = updater.find("endpoints");
  if (endpoints == updater.end() || !endpoints->is_array() || endpoints->empty()) return false;
  // One endpoint that is not an https address makes the whole configuration count as absent.
  for (const auto& e : *endpoints)
    if (!e.is_string() || e.get_ref<const std::string&>().rfind("https://", 0) != 0) return false;
  return true;
}

}  // namespace

Result<UpdateGuard> update_guard() {
  UpdateGuard guard(state().mu);
  if (state().installing)
    return fail("Movane is installing an update. Wait for it to restart before starting agents or terminals.");
  return guard;
}

void set_install_stops(std::function<void()> stops) { state().stops = std::move(stops); }

Status prepare_install() {
  std::lock_guard lock(state().mu);
  state().installing = true;
  // The mutex is not recursive, so a stop that calls update_guard or cancel_install on this thread
  // would deadlock.
  if (state().stops) state().stops();
  return {};
}

void cancel_install() {
  std::lock_guard lock(state().mu);
  state().installing = false;
}

std::string updates_info(const std::string& version, const std::string& identifier, const nlohmann::json& updater) {
  json::Writer w;
  w.begin_object();
  w.key("current");
  w.string(version);
  w.key("identifier");
  w.string(identifier);
  w.key("configured");
  w.boolean(configured(updater));
  w.end_object();
  return w.take();
}

}  // namespace movane::updates
