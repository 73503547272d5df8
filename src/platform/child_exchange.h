#pragma once
// A bounded conversation with a child over its standard input and output: the body runs
// on a reader thread of its own; after the deadline, or once it answers, the child's whole
// process group is ended and the thread joined.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "platform/line_reader.h"
#include "platform/process.h"

namespace movane::platform {

template <class T>
std::optional<T> run_child_exchange(Child& child, std::chrono::milliseconds limit,
                                    std::function<T(PipeWriter&, BufferedReader&)> body) {
  CancelToken cancel;
  PipeWriter writer(child.take_stdin(), cancel);
  BufferedReader reader(child.take_stdout(), cancel);
  std::promise<T> answer;
  std::future<T> answered = answer.get_future();
  std::thread thread([&] {
    T value = body(writer, reader);
    writer.close();
    answer.set_value(std::move(value));
  });
  bool finished = answered.wait_for(limit) == std::future_status::ready;
  child.kill_process_tree();
  auto reaped = child.wait();
  (void)reaped;
  // A descendant that left the group may still hold the pipes: stop waiting on them.
  cancel.cancel();
  thread.join();
  if (!finished) return std::nullopt;
  return answered.get();
}

}  // namespace movane::platform
