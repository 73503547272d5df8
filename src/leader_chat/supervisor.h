#pragma once
// One leader turn from its registration to its end: feeding the program, reading what it says,
// its time limit, the closing notice, the exit report and freeing the project.
#include <chrono>
#include <memory>
#include <string>

#include "leader_chat/registry.h"
#include "platform/process_pipe.h"

namespace movane::leader_chat {

inline constexpr std::size_t kStderrKept = 8000;
inline constexpr std::size_t kStderrDetailChars = 2000;

struct LeaderTurn {
  std::string provider;
  std::string prompt;
  std::string project_id;
  std::string token;
  std::string cwd;
  std::string model;
  std::shared_ptr<LeaderChatSession> session;
  platform::PipeEnd stdin_pipe, stdout_pipe, stderr_pipe;
};

// Longest a turn may run (30 minutes unless set).
void set_turn_time_limit(std::chrono::milliseconds limit);

// Body of the turn's detached supervisor thread.
void run_leader_turn(LeaderTurn turn);

// The error stream read to its end: its first 8000 bytes, the token redacted before the cut.
std::string collect_stderr(platform::PipeEnd pipe, const platform::CancelToken& cancel, const std::string& token);

// "{provider} could not complete the response. {detail}".
std::string failure_notice(const std::string& provider, const std::string& redacted_stderr);

}  // namespace movane::leader_chat
