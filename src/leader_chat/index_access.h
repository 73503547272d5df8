#pragma once
// The project index as the leader prompt reads it.
#include <functional>
#include <string>

#include "leader_chat/hooks.h"

namespace movane::leader_chat {

// Opens the folder's index, locks it, reconciles it (not forced) and lends it to `use`.
Status with_reconciled_project_index(const std::string& folder, const std::function<void(IndexView&)>& use);

}  // namespace movane::leader_chat
