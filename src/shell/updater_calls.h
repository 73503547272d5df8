#pragma once
// The page's updater calls: check, download, install, download and install, close.
#include <string>

#include "host/host.h"
#include "updater/updater.h"

namespace movane::shell {

// Sets the updater's settings; called once at start-up, before the page can call it.
void configure_updater(updater::Settings settings);

// The settings the build configured: its key and feed, the installed version, this executable.
updater::Settings built_update_settings();

// Removes downloads earlier runs left beside the executable (after the instance lock is held).
void sweep_update_leftovers();

// {op, rid?, timeout?, headers?, onEvent?}: answers off the main thread through `respond`.
void updater_call(const std::string& message, host::Responder respond);

}  // namespace movane::shell
