#pragma once
// What the process host (the window shell, or the test-only dispatch tool) hands the backend,
// and the channel to the page that the backend and the terminals send through.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace movane::host {

// A stream of messages to the page. Sends fail once the page stopped accepting them (reloaded or
// closed).
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool send(const std::string& json_text) = 0;
  // A piece of a terminal's output, which each host carries its own way: the window hands the
  // page the bytes as base64 text, without a JSON message around them.
  virtual bool send_data(std::string_view bytes) = 0;
  // Whether the receiver acknowledges the terminal output it has processed (terminal_ack);
  // only then may a terminal wait for it.
  virtual bool acknowledges() const { return false; }
  // False once nothing sent will be received any more (the page was reloaded or closed).
  virtual bool accepting() const { return true; }
};

// Answers a call once: JSON text of the answer, or the error sentence.
using Responder = std::function<void(Result<std::string>)>;

struct Host {
  // Resolves the page's channel reference {"$channel": N} into a sender.
  std::function<std::shared_ptr<Channel>(long long id)> open_channel;
  // Blocking folder dialog with a title; nothing when cancelled. Runs off the main thread;
  // the host marshals to its UI thread itself.
  std::function<std::optional<std::string>(const std::string& title)> pick_folder;
};

}  // namespace movane::host
