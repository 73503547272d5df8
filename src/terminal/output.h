#pragma once
// The three threads of an open terminal: the reader takes the output, the exit waiter waits for
// the program, and the forwarder batches output into TerminalEvent messages on the channel.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "platform/pty.h"
#include "terminal/event.h"
#include "terminal/registry.h"

namespace movane::terminal {

inline constexpr size_t kReadSize = 16384;
inline constexpr size_t kOutputQueueChunks = 16;
inline constexpr size_t kBatchBytes = 65536;
inline constexpr auto kBatchWindow = std::chrono::milliseconds(8);

struct TerminalOutput {
  std::string terminal_id;
  uint64_t serial = 0;
  std::optional<std::string> agent_id;
  std::shared_ptr<host::Channel> channel;
  std::shared_ptr<TerminalRegistry> registry;
};

// Starts the reader, the exit waiter and the forwarder, in this order. The waiter and the
// forwarder run detached; the waiter joins the reader.
// The reader waits on `flow` while the page is behind.
void start_terminal_threads(std::unique_ptr<platform::PtyReader> reader, std::unique_ptr<platform::PtyProcess> process,
                            std::shared_ptr<OutputFlow> flow, TerminalOutput output);

// Sends one event; for the exit event of an agent terminal, the agent's exit is recorded first.
bool send_terminal_event(const TerminalOutput& output, const TerminalEvent& event);

}  // namespace movane::terminal
