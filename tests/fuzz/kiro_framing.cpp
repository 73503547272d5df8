// Kiro's agent protocol as the program would answer it: the input is everything the program
// writes to its standard output, for a leader-chat turn and for the usage exchange.
#include <fcntl.h>

#include "fuzz_input.h"
#include "kiro/acp_client.h"
#include "kiro_usage/kiro_usage.h"
#include "platform/line_reader.h"

using namespace movane;

namespace {

class CountingSink : public kiro::KiroTurnSink {
 public:
  Status stream_assistant_message(const kiro::TurnItem& item) override {
    ++items;
    return {};
  }
  int items = 0;
};

platform::PipeWriter discard_writer(const platform::CancelToken& cancel) {
  return platform::PipeWriter(platform::OwnedFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)), cancel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::CancelToken cancel;
  {
    platform::PipeWriter input = discard_writer(cancel);
    platform::BufferedReader output(fuzz::readable_bytes(bytes), cancel);
    CountingSink sink;
    kiro::KiroTurnInput turn{"lead-1", "/tmp", "Say hello", size % 2 ? "claude-sonnet-4" : ""};
    (void)kiro::run_kiro_turn(input, output, turn, sink);
  }
  {
    platform::PipeWriter input = discard_writer(cancel);
    platform::BufferedReader output(fuzz::readable_bytes(bytes), cancel);
    (void)kiro_usage::kiro_usage_exchange(input, output);
  }
  return 0;
}
