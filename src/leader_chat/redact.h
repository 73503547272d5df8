#pragma once
// The chat keeps the agent's endpoint token out of everything it shows or stores.
#include "platform/redact.h"

namespace movane::leader_chat {

using platform::drop_partial_secret;
using platform::kRedacted;
using platform::redact_secret;
using platform::utf8_byte_prefix;

}  // namespace movane::leader_chat
