#include "terminal/output.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "terminal/event.h"
#include "terminal/hooks.h"
#include "terminal/queue.h"

namespace movane::terminal {
namespace {

using Chunk = std::string;
using ExitCode = std::optional<uint32_t>;
using OutputQueue = ThreadQueue<Chunk>;
using ExitQueue = ThreadQueue<ExitCode>;

template <class F>
std::thread start_thread(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error&) {
    std::abort();  // a terminal without its threads cannot be ended or read
  }
}

void terminal_reader_thread(std::unique_ptr<platform::PtyReader> reader, std::shared_ptr<OutputQueue> out,
                            std::shared_ptr<OutputFlow> flow, std::shared_ptr<host::Channel> channel) {
  std::vector<char> buffer(kReadSize, 0);
  auto page_gone = [&channel] { return !channel || !channel->accepting(); };
  for (;;) {
    flow->wait_for_room(page_gone);
    auto got = reader->read(buffer.data(), buffer.size());
    if (!got.ok() || *got == 0) break;
    flow->read(*got);
    if (!out->send(Chunk(buffer.data(), *got))) break;
  }
  reader.reset();
  out->close_sender();
}

void terminal_exit_waiter_thread(std::unique_ptr<platform::PtyProcess> process, TerminalOutput output,
                                 std::thread reader, std::shared_ptr<ExitQueue> exits) {
  auto code = process->wait();
  ExitCode exit_code = code.ok() ? ExitCode(*code) : std::nullopt;
  // Only this open's own entry: a newer terminal may have taken the id after a close.
  close_terminal_session(*output.registry, output.terminal_id, output.serial);
  reader.join();
  exits->send(exit_code);
  exits->close_sender();
}

void drop_orphan_terminal(TerminalOutput output) {
  close_terminal_session(*output.registry, output.terminal_id, output.serial);
}

ExitCode receive_exit_code(ExitQueue& exits) {
  auto code = exits.receive();
  return code ? *code : std::nullopt;
}

// The page stopped taking output: close the terminal, drain what is left, and still record
// the agent's end, which no exit event will report.
void orphan_path(const TerminalOutput& output, OutputQueue& out, ExitQueue& exits) {
  start_thread([output] { drop_orphan_terminal(output); }).detach();
  while (out.receive()) {
  }
  ExitCode code = receive_exit_code(exits);
  if (output.agent_id) terminal_hooks()->handle_agent_exit(*output.agent_id, code);
}

void terminal_output_forwarder_thread(std::shared_ptr<OutputQueue> out, std::shared_ptr<ExitQueue> exits,
                                      std::shared_ptr<OutputFlow> flow, TerminalOutput output) {
  auto last_send = OutputQueue::Clock::time_point();
  for (;;) {
    auto first = out->receive();
    if (!first) break;
    std::string buffer = std::move(*first);
    // Output after a quiet spell (a keystroke's echo) goes at once with what is already queued;
    // only a terminal that keeps writing waits the window, so that a flood travels in large batches.
    auto now = OutputQueue::Clock::now();
    auto deadline = now - last_send < kBatchWindow ? now + kBatchWindow : now;
    Chunk next;
    while (buffer.size() < kBatchBytes) {
      // A paused reader sends nothing more until the page has parsed what it has: waiting for
      // the window would only hold this batch back from it.
      auto until = flow->paused() ? OutputQueue::Clock::now() : deadline;
      if (out->receive_until(until, next) != OutputQueue::Took::item) break;
      buffer += next;
    }
    last_send = OutputQueue::Clock::now();
    if (!send_terminal_event(output, DataEvent{buffer})) {
      orphan_path(output, *out, *exits);
      out->close_receiver();
      exits->close_receiver();
      return;
    }
  }
  out->close_receiver();
  ExitCode code = receive_exit_code(*exits);
  exits->close_receiver();
  (void)send_terminal_event(output, ExitEvent{code});
}

}  // namespace

bool send_terminal_event(const TerminalOutput& output, const TerminalEvent& event) {
  if (const auto* data = std::get_if<DataEvent>(&event))
    return output.channel && output.channel->send_data(data->bytes);
  const auto code = std::get<ExitEvent>(event).code;
  if (output.agent_id) terminal_hooks()->handle_agent_exit(*output.agent_id, code);
  return output.channel && output.channel->send(exit_event_json(code));
}

void start_terminal_threads(std::unique_ptr<platform::PtyReader> reader, std::unique_ptr<platform::PtyProcess> process,
                            std::shared_ptr<OutputFlow> flow, TerminalOutput output) {
  auto out = std::make_shared<OutputQueue>(kOutputQueueChunks);
  auto exits = std::make_shared<ExitQueue>(1);
  std::thread reader_thread = start_thread([reader = std::move(reader), out, flow, channel = output.channel]() mutable {
    terminal_reader_thread(std::move(reader), out, std::move(flow), std::move(channel));
  });
  // std::thread is not copyable, so the handle travels inside a movable holder.
  auto reader_handle = std::make_shared<std::thread>(std::move(reader_thread));
  start_thread([process = std::move(process), output, reader_handle, exits]() mutable {
    terminal_exit_waiter_thread(std::move(process), std::move(output), std::move(*reader_handle), exits);
  }).detach();
  start_thread([out, exits, flow = std::move(flow), output = std::move(output)]() mutable {
    terminal_output_forwarder_thread(out, exits, std::move(flow), output);
  }).detach();
}

}  // namespace movane::terminal
