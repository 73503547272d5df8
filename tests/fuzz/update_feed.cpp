// The release feed comes unsigned from the update host: any text must give a release or a
// sentence, never a crash, and what it accepts must be what the page is then sent.
#include <cstdlib>

#include "updater/feed.h"

using namespace movane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto release = updater::parse_feed(body);
  if (!release) {
    if (release.error().empty()) std::abort();
    return 0;
  }
  if (release->version.empty() || release->url.rfind("https://", 0) != 0 || release->signature.empty()) std::abort();
  // The check keeps a copy and the page gets the document written out: both recurse per level.
  updater::Release kept = *release;
  std::string written = kept.document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (nlohmann::json::parse(written, nullptr, false).is_discarded()) std::abort();
  return 0;
}
