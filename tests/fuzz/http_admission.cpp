// The request checks of the tool endpoint on outside text: target, query, Authorization,
// Host and Transfer-Encoding.
#include <cctype>
#include <cstdlib>

#include "fuzz_input.h"
#include "team_server/admission.h"

using namespace movane;
using namespace movane::team_server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The result is resized to four, so f[0] to f[3] exist even when the input holds no NUL byte.
  auto f = fuzz::fields(data, size, 4);
  Target target = parse_target(f[0]);
  auto query = decode_query(target.query);
  std::string agent = percent_decode(target.segment);
  std::optional<std::string_view> authorization;
  // An empty field stands for a request without the header, so both the absent and the present
  // case are reached.
  if (!f[1].empty()) authorization = f[1];
  auto token = presented_token(authorization, query);
  (void)token_admits(agent, token);
  if (token) (void)same_secret(*token, f[1]);

  const std::uint16_t port = 43117;
  std::string host(f[2]);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Checked in one direction only: an accepted host must be one of these two in any letter case,
  // but a refusal is not questioned.
  if (host_names_endpoint(f[2], port) && host != "127.0.0.1:43117" && host != "localhost:43117") std::abort();
  std::string coding(f[3]);
  for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (is_plain_chunked(f[3]) && coding.find("chunked") == std::string::npos) std::abort();
  return 0;
}
