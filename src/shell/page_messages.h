#pragma once
// What the window and the page extension in the web process both know, without GTK.
#include <string_view>

namespace movane::shell {

// The user messages that carry a channel's messages to the page: (channel id, JSON text) and
// (channel id, output bytes).
inline constexpr char kChannelJsonMessage[] = "movane-channel";
inline constexpr char kChannelDataMessage[] = "movane-channel-data";

// True for a document of the application's own origin.
inline bool is_app_url(std::string_view url) {
  constexpr std::string_view kOrigin = "app://localhost";
  if (url.substr(0, kOrigin.size()) != kOrigin) return false;
  std::string_view rest = url.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace movane::shell
