#pragma once
// The process groups of live children, kept in one small file of the data folder, so that a
// start-up after a crash can end what the lost children left running. Every child leads a
// session and a group of its own, so its id names both.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace movane::platform {

// Start time of a process in clock ticks after boot (field 22 of /proc/<pid>/stat).
std::optional<std::uint64_t> process_start_time(pid_t pid);

// Ends every process still in a group or session recorded in `file` by an earlier run, then
// records the groups of this run's children there. A group counts as the earlier run's only
// while nothing shows its id was given to another: no process holds the id with another start
// time. Within it a process is signalled only when it belongs to this user and started no
// earlier than the recorded child and no later than the earlier run's end (its last beat in the
// file, plus some slack); records of an earlier boot are dropped.
void take_over_child_groups(const std::string& file);

// Called when a child starts and when it is reaped; nothing is kept before take-over.
void child_group_started(pid_t pid);
void child_group_ended(pid_t pid);

}  // namespace movane::platform
