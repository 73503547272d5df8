#pragma once
// TerminalRegistry: the process-wide table of open terminals, terminal id to session.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pty.h"
#include "terminal/flow.h"

namespace movane::terminal {

inline constexpr size_t kMaxTerminals = 12;
inline constexpr const char* kTerminalLimitText = "Close a terminal before opening another (maximum 12 tabs).";

// The input side of one terminal. Writes take its own lock, never the registry's, so a
// program that stops reading holds up only writes to its own terminal, until it is closed.
struct TerminalWriter {
  std::mutex lock;
  std::unique_ptr<platform::PtyWriter> writer;
};

struct TerminalSession {
  std::unique_ptr<platform::Pty> master;  // dropping it closes the terminal
  std::shared_ptr<TerminalWriter> writer;
  std::unique_ptr<platform::PtyKiller> killer;
  std::shared_ptr<OutputFlow> flow;  // a paused reader must not outlive the terminal's close
  uint64_t serial = 0;               // tells this open apart from a later terminal under the same id

  // Kills the process (a failure is dropped), lets a paused reader go and closes the terminal.
  void end();
};

struct TerminalRegistry {
  std::mutex lock;
  std::map<std::string, TerminalSession> sessions;
  uint64_t last_serial = 0;
};

std::shared_ptr<TerminalRegistry> terminal_registry();

// Closes one terminal; an id that is not open is no error.
void close_one_terminal(TerminalRegistry& registry, const std::string& id);
void close_terminal(const std::string& id);
// Closes only the open that has this serial, never a newer terminal reusing the id.
void close_terminal_session(TerminalRegistry& registry, const std::string& id, uint64_t serial);
void close_all_terminals();
// Whether one more terminal may open now; the open itself checks again under the lock.
bool terminal_room_left();
// The page parsed `bytes` more of the terminal's output; an id that is not open is ignored.
void acknowledge_terminal_output(const std::string& id, uint64_t bytes);

}  // namespace movane::terminal
