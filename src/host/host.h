#pragma once
// What the process host (the window shell, or the test-only dispatch tool) hands the backend,
// and the channel to the page that the backend and the terminals send through.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace movane::host {

// A stream of JSON messages to the page. send() fails once the page stopped accepting them
// (reloaded or closed).
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool send(const std::string& json_text) = 0;
  // Whether the receiver acknowledges the terminal output it has processed (terminal_ack);
  // only then may a terminal wait for it.
  virtual bool acknowledges() const { return false; }
  // Whether terminal output may travel as base64 text: the page decodes that natively, while a
  // JSON array of numbers costs it four bytes to parse per byte.
  virtual bool takes_base64() const { return false; }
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
