#pragma once
// While an update installs nothing new may start; every start step holds the guard until done.
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace movane::updates {

using UpdateGuard = std::unique_lock<std::mutex>;

// The held lock of `update_state`, or the refusal while an update installs.
Result<UpdateGuard> update_guard();

// The stops run while `update_state` is held: leader chats, terminals, agent sessions.
void set_install_stops(std::function<void()> stops);

// Sets the installing flag and runs the stops ("Could not prepare the update.").
Status prepare_install();
void cancel_install();

// {"current":..,"identifier":..,"configured":..} in that order. `updater` is the updater
// plug-in's configuration entry, null when there is none.
std::string updates_info(const std::string& version, const std::string& identifier, const nlohmann::json& updater);

}  // namespace movane::updates
