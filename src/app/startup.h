#pragma once
#include <cstdint>
#include <filesystem>

#include "platform/result.h"
#include "store/records.h"

namespace movane::app {

// $XDG_DATA_HOME (else ~/.local/share) joined with the application identifier.
Result<std::filesystem::path> resolve_data_dir();

// Agents still "starting" or "running" in a stored workspace did not survive the last run.
void interrupt_live_agents(store::Database& db);

// The stops after the leader chats, in order: index flag, terminals, team sessions.
void run_exit_steps();

// Closes every terminal, then forgets every live agent session.
void close_terminals_and_teams();

}  // namespace movane::app
