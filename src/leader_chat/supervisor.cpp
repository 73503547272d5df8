#include "leader_chat/supervisor.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "leader_chat/chat_store.h"
#include "leader_chat/output_parser.h"
#include "leader_chat/redact.h"
#include "platform/line_reader.h"
#include "platform/unicode.h"
#include "platform/unicode.h"
#include "store/store.h"
#include "team/agent_exit.h"

namespace movane::leader_chat {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 100ms;
// After the program is gone and its group killed, its pipes close at once unless a process
// that left the group still holds them; the readers are then abandoned after this grace.
constexpr auto kReaderGrace = 2s;

std::atomic<std::chrono::milliseconds::rep> turn_limit_ms{std::chrono::milliseconds(30min).count()};

struct Observed {
  bool ended = false;
  std::optional<std::uint32_t> code;
};

// Under the child lock: once the program has ended, what is left of its process group is
// killed before the program is reaped, so no descendant keeps the readers waiting.
Observed poll_once(LeaderChatSession& session) {
  std::lock_guard lock(session.child_mu);
  auto exit = peek_turn_exit(session);
  if (!exit.ok()) return {true, std::nullopt};
  if (!*exit) return {};
  if (!session.reaped) {
    session.child.kill_process_tree();
    (void)session.child.wait();
    session.reaped = true;
  }
  return {true, (*exit)->code};
}

Observed wait_for_end(LeaderChatSession& session, std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  while (true) {
    Observed seen = poll_once(session);
    if (seen.ended) return seen;
    if (std::chrono::steady_clock::now() - start > limit) (void)kill_process_tree(session, true);
    std::this_thread::sleep_for(kPollInterval);
  }
}

template <class T>
T join_bounded(std::future<T>& result, std::thread& thread, const platform::CancelToken& cancel) {
  if (result.wait_for(kReaderGrace) != std::future_status::ready) cancel.cancel();
  thread.join();
  return result.get();
}

// The live session may already be gone (all teams are cleared before an update installs), and
// with it the exit report: the board must still not show this leader as running.
void finish_board_agent(const std::string& project_id, const std::string& agent_id, const std::string& provider,
                        std::optional<std::uint32_t> code) {
  bool live = store::read_store([&](const store::Database& db) {
    auto it = db.boards.find(project_id);
    if (it == db.boards.end()) return false;
    for (const auto& a : it->second.agents)
      if (a.id == agent_id) return store::is_live_agent_status(a.status);
    return false;
  });
  if (!live) return;
  (void)store::record_in_store([&](store::Database& db) -> Status {
    auto it = db.boards.find(project_id);
    if (it == db.boards.end()) return fail("gone");
    for (auto& a : it->second.agents) {
      if (a.id != agent_id || !store::is_live_agent_status(a.status)) continue;
      a.status = "exited";
      a.code = code;
      store::push_board_event(it->second, provider + " leader exited");
      return {};
    }
    return fail("gone");
  });
}

}  // namespace

std::string collect_stderr(platform::PipeEnd pipe, const platform::CancelToken& cancel, const std::string& token) {
  // A token that straddles the kept limit is still found whole.
  std::size_t keep = kStderrKept + (token.empty() ? 0 : token.size() - 1);
  platform::BufferedReader reader(std::move(pipe), cancel, 1024);
  std::string kept;
  bool cut = false;
  while (true) {
    auto chunk = reader.fill();
    if (!chunk.ok() || chunk->empty()) break;
    std::size_t take = std::min(chunk->size(), keep - std::min(keep, kept.size()));
    kept.append(chunk->substr(0, take));
    if (take < chunk->size()) cut = true;
    reader.consume(chunk->size());
  }
  std::string text = redact_secret(kept, token);
  if (cut) text = drop_partial_secret(text, token);
  return platform::valid_utf8(text);
}

std::string failure_notice(const std::string& provider, const std::string& redacted_stderr) {
  return provider + " could not complete the response. " + platform::utf8_prefix(redacted_stderr, kStderrDetailChars);
}

void set_turn_time_limit(std::chrono::milliseconds limit) { turn_limit_ms = limit.count(); }

void run_leader_turn(LeaderTurn turn) {
  platform::CancelToken cancel;        // abandons the output and error readers
  platform::CancelToken cancel_input;  // abandons a write nobody will read
  bool kiro = turn.provider == "Kiro";
  platform::PipeWriter input(std::move(turn.stdin_pipe), cancel_input);

  std::thread writer;
  if (!kiro) {
    writer = std::thread([&input, prompt = turn.prompt] {
      (void)input.write_all(prompt);
      input.close();
    });
  }
  std::promise<std::string> stderr_promise;
  auto stderr_text = stderr_promise.get_future();
  std::thread collector([&, pipe = std::move(turn.stderr_pipe)]() mutable {
    stderr_promise.set_value(collect_stderr(std::move(pipe), cancel, turn.token));
  });
  TurnOutput output{turn.provider, turn.project_id, turn.token, turn.cwd, turn.prompt, turn.model, turn.session};
  std::promise<bool> produced_promise;
  auto produced_result = produced_promise.get_future();
  std::thread reader([&, pipe = std::move(turn.stdout_pipe)]() mutable {
    platform::BufferedReader out(std::move(pipe), cancel);
    produced_promise.set_value(parse_turn_output(output, out, input));
  });

  Observed seen = wait_for_end(*turn.session, std::chrono::milliseconds(turn_limit_ms.load()));

  cancel_input.cancel();
  if (writer.joinable()) writer.join();
  bool produced = join_bounded(produced_result, reader, cancel);
  std::string errors = join_bounded(stderr_text, collector, cancel);

  std::optional<std::uint32_t> code = seen.code;
  if (turn.session->stopped) {
    (void)append_chat_message(turn.project_id, turn.provider, "system",
                              "Response stopped. You can send another message to continue.");
  } else if (kiro) {
    if (produced) code = 0;
  } else if (!(code && *code == 0 && produced)) {
    (void)append_chat_message(turn.project_id, turn.provider, "error", failure_notice(turn.provider, errors));
  }
  team::handle_agent_exit(turn.session->agent_id, code);
  finish_board_agent(turn.project_id, turn.session->agent_id, turn.provider, code);
  remove_turn(turn.project_id);
}

}  // namespace movane::leader_chat
