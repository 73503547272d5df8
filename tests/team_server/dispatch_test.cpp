// The endpoint as the shipped start-up serves it, in a separate movane-dispatch process.
#include <gtest/gtest.h>

#include "app/dispatch_env.h"
#include "team_server/endpoint_support.h"

namespace movane::testing {
namespace {

TEST(DispatchEndpoint, ServesTheRouteOnItsPublishedPort) {
  DispatchEnv env;
  DispatchClient app(env.vars());
  ASSERT_TRUE(app.started()) << app.stderr_text();
  // The port comes from the other process, so it is passed to post_request explicitly; its default
  // would name this process's endpoint in the Host header and turn the expected 401 into a 403.
  auto port = app.ready()["port"].get<std::uint16_t>();
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {post_request("/mcp/nobody?t=0123456789abcdef0123456789abcdef", R"({"id":1,"method":"ping"})", "", "HTTP/1.1",
                    port),
       401},
      {"GET /mcp/nobody HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {post_request("/mcp/nobody", "{}", "Origin: http://x\r\n", "HTTP/1.1", port), 403},
  };
  // One connection carries the four requests, so the refusals before the last must leave it
  // usable.
  RawConnection c(port);
  for (const auto& k : cases) {
    c.send(k.request);
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
  }
}

}  // namespace
}  // namespace movane::testing
