// The endpoint over real loopback HTTP: routes, limits, the admission order and keep-alive.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "team_server/endpoint_support.h"

namespace movane::testing {
namespace {

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// A fresh project with one leader agent. Members are initialized in the order of declaration, and
// each needs the one before it: the project needs the folder, the agent needs the project's id.
struct Agent {
  TempDir folder;
  std::string project = seed_project(folder.path() / "proj");
  SeededAgent a = seed_agent(project, "leader", (folder.path() / "proj").string());
  std::string path() const { return "/mcp/" + a.id; }
  std::string with_t() const { return path() + "?t=" + a.token; }
};

// Uses a new connection for one request. Without a response it records a failure and returns
// status 0, so the caller's own status check fails too and the loop goes on to its next case.
RawConnection::Response exchange(const std::string& request) {
  RawConnection c;
  c.send(request);
  auto r = c.read_response();
  if (!r) ADD_FAILURE() << "no response to " << request.substr(0, 80);
  return r.value_or(RawConnection::Response{});
}

// The path decides before the method: GET on an unknown path is 404, on the agent's path 405.
// "Host: x" would earn a POST to an agent a 403, so these answers also show that routing comes
// before the Host check. Paths are case-sensitive and a trailing slash is not ignored.
TEST(EndpointHttp, RoutesAndMethods) {
  Agent ag;
  struct Case {
    std::string method, path;
    int status;
  } cases[] = {{"GET", ag.with_t(), 405},
               {"DELETE", ag.with_t(), 405},
               {"HEAD", ag.path(), 405},
               {"PUT", ag.path(), 405},
               {"GET", "/", 404},
               {"POST", "/", 404},
               {"GET", "/mcp/", 404},
               {"POST", "/mcp", 404},
               {"POST", "/mcp/", 404},
               {"POST", ag.path() + "/", 404},
               {"POST", ag.path() + "/x", 404},
               {"POST", "/MCP/" + ag.a.id, 404}};
  for (const auto& c : cases) {
    auto r = exchange(c.method + " " + c.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, "");
  }
}

TEST(EndpointHttp, AdmissionOrderAndTokens) {
  Agent ag;
  Agent other;
  const std::string t = "?t=" + ag.a.token;
  const std::string bearer = "Authorization: Bearer " + ag.a.token + "\r\n";
  // The cases fix an order: Origin, then token, then JSON. Broken JSON gives 400 with the right
  // token but 401 with a wrong one. A readable "Bearer " header decides alone; t counts only when
  // there is none. Valid JSON that is no object, or has no id, is accepted with 202. The encoded
  // agent replaces the hyphen at index 8 of its UUID with %2D, which must decode to the same id.
  struct Case {
    std::string name, path, headers, body;
    int status;
  } cases[] = {
      {"query token", ag.with_t(), "", kPing, 200},
      {"bearer token", ag.path(), bearer, kPing, 200},
      {"origin refused", ag.with_t(), "Origin: http://127.0.0.1\r\n", kPing, 403},
      {"empty origin refused", ag.with_t(), "Origin:\r\n", kPing, 403},
      {"no token", ag.path(), "", kPing, 401},
      {"wrong bearer wins over right t", ag.with_t(), "Authorization: Bearer nope\r\n", kPing, 401},
      {"lower-case bearer falls back to t", ag.with_t(), "authorization: bearer " + ag.a.token + "\r\n", kPing, 200},
      {"other scheme falls back to t", ag.with_t(), "Authorization: Basic abc\r\n", kPing, 200},
      {"byte above 126 falls back to t", ag.with_t(), "Authorization: Bearer \xC3\xA9\r\n", kPing, 200},
      {"empty bearer", ag.with_t(), "Authorization: Bearer \r\n", kPing, 401},
      {"last t wins", ag.path() + "?t=wrong&t=" + ag.a.token, "", kPing, 200},
      {"last t wrong", ag.path() + "?t=" + ag.a.token + "&t=wrong", "", kPing, 401},
      {"token of another agent", other.path() + t, "", kPing, 401},
      {"unknown agent", "/mcp/nobody" + t, "", kPing, 401},
      {"not JSON with right token", ag.with_t(), "", "{oops", 400},
      {"not JSON with wrong token", ag.path() + "?t=x", "", "{oops", 401},
      {"trailing garbage", ag.with_t(), "", kPing + " x", 400},
      {"batch", ag.with_t(), "", "[" + kPing + "]", 202},
      {"number", ag.with_t(), "", "7", 202},
      {"null", ag.with_t(), "", "null", 202},
      {"notification", ag.with_t(), "", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"create_task"}})",
       202},
      {"percent-encoded agent", "/mcp/" + ag.a.id.substr(0, 8) + "%2D" + ag.a.id.substr(9) + t, "", kPing, 200},
  };
  for (const auto& c : cases) {
    auto r = exchange(post_request(c.path, c.body, c.headers));
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  // The bytes FF FE are not valid UTF-8, so the path can't be decoded. That gives 400, where a
  // readable but unknown agent gives 401.
  auto r = exchange(post_request("/mcp/%FF%FE" + t, kPing));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("Invalid URL: ", 0), 0u) << r.body;
  // The create_task notification above was accepted with 202; an unchanged revision shows that it
  // had no effect on the board.
  EXPECT_EQ(stored_board(ag.project).revision, 0u) << "a notification ran a tool";
}

// A request whose Host is anything but the loopback names with our port is refused, so a page
// that rebinds its DNS name to 127.0.0.1 is stopped even without an Origin header.
TEST(EndpointHttp, HostHeaders) {
  Agent ag;
  const std::string port = std::to_string(endpoint_port());
  // Names compare without regard to case, but the port must be present and right. A second Host
  // line is refused even when the first is good, and so is a request without one.
  struct Case {
    std::string host_lines;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: 127.0.0.1\r\n", 403},
      {"Host: localhost\r\n", 403},
      {"Host: 127.0.0.1:1\r\n", 403},
      {"Host: evil.example:" + port + "\r\n", 403},
      {"Host: 127.0.0.1.evil.example:" + port + "\r\n", 403},
      {"Host: [::1]:" + port + "\r\n", 403},
      {"Host: \r\n", 403},
      {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example:" + port + "\r\n", 403},
      {"", 403},
  };
  for (const auto& c : cases) {
    // Built by hand because post_request adds a valid Host line of its own, which would spoil the
    // missing and doubled cases.
    std::string request = "POST " + ag.with_t() + " HTTP/1.1\r\n" + c.host_lines +
                          "Content-Length: " + std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
    EXPECT_EQ(exchange(request).status, c.status) << c.host_lines;
  }
}

// Requests refused at the HTTP level are answered before the connection closes; codings other
// than chunked are refused instead of being read as chunked.
TEST(EndpointHttp, RefusedRequestsAreAnswered) {
  Agent ag;
  const std::string host = host_header(endpoint_port());
  // The oversized cases carry a valid token and Host, so size alone is the reason for refusal:
  // 20000 bytes in one header give 431, 9000 more in the target give 414.
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"gzip, chunked",
       "POST " + ag.with_t() + " HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n" +
           "5\r\nhello\r\n0\r\n\r\n",
       501},
      {"gzip", "POST " + ag.with_t() + " HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"bad request line", "POST  HTTP/1.1\r\n" + host + "\r\n", 400},
      {"bad header line", "POST " + ag.with_t() + " HTTP/1.1\r\n" + host + "No colon here\r\n\r\n", 400},
      {"headers too large",
       "POST " + ag.with_t() + " HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"target too long",
       "POST " + ag.with_t() + "&pad=" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
       414},
  };
  for (const auto& c : cases) {
    RawConnection conn;
    conn.send(c.request);
    auto r = conn.read_response();
    // Stops the test here, since the checks below dereference the response.
    ASSERT_TRUE(r) << c.name << ": closed without an answer";
    EXPECT_EQ(r->status, c.status) << c.name;
    // These refusals must also end the connection, unlike the ordinary 401, 404 and 405 answers,
    // after which a client may send its next request.
    EXPECT_TRUE(conn.closed_by_server()) << c.name;
  }
}

// A request refused before its announced body came (a flood of slow bodies without a token) is
// answered at once, but the endpoint's end stays open a while, so a client that reconnects as
// soon as we close cannot cycle through the accept queue as fast as it is answered.
TEST(EndpointHttp, ARequestRefusedBeforeItsBodyKeepsItsConnectionOpenAWhile) {
  Agent ag;
  RawConnection c;
  const std::string request = post_request(ag.path(), std::string(100000, ' '));
  // Sends only the head, including its blank line: the 4 covers CRLF CRLF. The server has been
  // promised 100000 bytes that never come, and must refuse for the missing token without waiting
  // for them.
  c.send(request.substr(0, request.find("\r\n\r\n") + 4));
  auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->headers["connection"], "close");
  // The two waits follow each other, so the close must come more than 1 second after the answer
  // but within about 11.
  EXPECT_FALSE(c.closed_by_server(std::chrono::milliseconds(1000))) << "closed right after the answer";
  EXPECT_TRUE(c.closed_by_server(std::chrono::seconds(10))) << "never closed";
}

// Nesting deep enough to overflow a recursive copy or writer is refused when the body is
// parsed; the process and the next request live on.
TEST(EndpointHttp, DeeplyNestedBodiesAreRefused) {
  Agent ag;
  // The id is null even for the body that has id 1, because parsing failed before the id could be
  // used.
  const std::string parse_error = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  // Each level takes two bytes, so the deeper case is about 800000 bytes, still below the 1048576
  // limit. It is therefore the depth that is refused and not the size.
  for (std::size_t depth : {100000u, 400000u}) {
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    // The nesting is tried in both places where a value from the request is kept: the id, which is
    // echoed, and the tool's arguments.
    for (const std::string& body :
         {R"({"id":)" + nested + R"(,"method":"ping"})",
          R"({"id":1,"method":"tools/call","params":{"name":"get_board","arguments":)" + nested + "}}"}) {
      auto r = exchange(post_request(ag.with_t(), body));
      EXPECT_EQ(r.status, 400) << depth;
      EXPECT_EQ(r.body, parse_error) << depth;
    }
  }
  // Moderate nesting must still work, and the id must come back unchanged.
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  auto r = exchange(post_request(ag.with_t(), R"({"id":)" + fine + R"(,"method":"ping"})"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":)" + fine + R"(,"jsonrpc":"2.0","result":{}})");
}

TEST(EndpointHttp, BodyLimit) {
  Agent ag;
  // Spaces after a JSON value are legal, so padding the 40 bytes of kPing to exactly 1048576
  // leaves a valid request. One more space makes it too long.
  std::string exact = kPing + std::string(1048576 - kPing.size(), ' ');
  auto r = exchange(post_request(ag.with_t(), exact));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(r.headers["content-type"], "application/json");

  // The oversized body gives 413 with a forbidden Origin as well, where a small body would give
  // 403: the length limit is applied before the Origin check.
  for (const std::string& headers : {std::string(), std::string("Origin: http://evil\r\n")}) {
    auto over = exchange(post_request(ag.with_t(), exact + " ", headers));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
    EXPECT_EQ(over.headers["content-type"], "text/plain; charset=utf-8");
  }
  auto two_mb = exchange(post_request(ag.with_t(), std::string(2000000, ' '), "Origin: null\r\n"));
  EXPECT_EQ(two_mb.status, 413);
}

// Frames each string as one chunk with its size in hexadecimal: 10 bytes are announced as "a", 30
// as "1e". The strings must not be empty, since a chunk of size 0 ends the body.
std::string chunked(const std::string& path, const std::vector<std::string>& chunks) {
  std::string out =
      "POST " + path + " HTTP/1.1\r\n" + host_header(endpoint_port()) + "Transfer-Encoding: chunked\r\n\r\n";
  char size[32];
  for (const auto& c : chunks) {
    snprintf(size, sizeof size, "%zx\r\n", c.size());
    out += size + c + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(EndpointHttp, ChunkedBodies) {
  Agent ag;
  // The split falls inside the JSON text, so the ping succeeds only if the chunks are joined
  // before parsing.
  auto r = exchange(chunked(ag.with_t(), {kPing.substr(0, 10), kPing.substr(10)}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // Each chunk is below the limit, but 40 + 600000 + 600000 = 1200040 is above it. No length is
  // announced, so the server has to add up the chunks as they come.
  std::string half(600000, ' ');
  EXPECT_EQ(exchange(chunked(ag.with_t(), {kPing, half, half})).status, 413);
  RawConnection c;
  // "zz" is no hexadecimal size, so the framing itself is broken and the answer is 400, not 413.
  c.send("POST " + ag.with_t() + " HTTP/1.1\r\n" + host_header(endpoint_port()) +
         "Transfer-Encoding: chunked\r\n\r\nzz\r\n");
  auto bad = c.read_response();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body.rfind("Failed to buffer the request body: ", 0), 0u) << bad->body;
}

TEST(EndpointHttp, KeepAliveAndVersions) {
  Agent ag;
  {
    RawConnection c;
    // HTTP/1.1 keeps the connection open without being asked, so three requests can follow one
    // another on it.
    for (int i = 0; i < 3; ++i) {
      c.send(post_request(ag.with_t(), kPing));
      auto r = c.read_response();
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->status, 200);
    }
    // Two requests sent together are answered in order.
    c.send(post_request(ag.with_t(), R"({"id":"a","method":"ping"})") +
           post_request(ag.with_t(), R"({"id":"b","method":"ping"})"));
    // Both replies may arrive in one receive; read_response leaves the second in the buffer for
    // the next call.
    EXPECT_EQ(c.read_response()->body, R"({"id":"a","jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(c.read_response()->body, R"({"id":"b","jsonrpc":"2.0","result":{}})");
  }
  {
    RawConnection c;
    // HTTP/1.0 closes after the answer unless the client asks for keep-alive, as the next block
    // does.
    c.send(post_request(ag.with_t(), kPing, "", "HTTP/1.0"));
    EXPECT_EQ(c.read_response()->status, 200);
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    RawConnection c;
    c.send(post_request(ag.with_t(), kPing, "Connection: keep-alive\r\n", "HTTP/1.0"));
    EXPECT_EQ(c.read_response()->status, 200);
    c.send(post_request(ag.with_t(), kPing, "Connection: keep-alive\r\n", "HTTP/1.0"));
    EXPECT_EQ(c.read_response()->status, 200);
  }
  {
    RawConnection c;
    c.send(post_request(ag.with_t(), kPing, "Connection: close\r\n"));
    EXPECT_EQ(c.read_response()->status, 200);
    EXPECT_TRUE(c.closed_by_server());
  }
  {
    // curl's large POSTs wait for "100 Continue" before sending the body.
    RawConnection c;
    std::string request = post_request(ag.with_t(), kPing, "Expect: 100-continue\r\n");
    auto head = request.find("\r\n\r\n") + 4;
    c.send(request.substr(0, head));
    // Used here as a wait: for 300 ms it collects what the server sends into the buffer, where
    // unread can look at it without consuming it.
    EXPECT_FALSE(c.closed_by_server(std::chrono::milliseconds(300)));
    EXPECT_EQ(c.unread().rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << c.unread();
    c.send(request.substr(head));
    // Skips the interim 100 still in the buffer and returns the final answer.
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  {
    RawConnection c;
    // This is the opening of an HTTP/2 connection. The server must close without sending a byte,
    // not even an HTTP/1.1 error.
    c.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_EQ(c.unread(), "");
  }
}

TEST(EndpointHttp, JsonRpcEnvelope) {
  Agent ag;
  // An explicit null id still asks for an answer; only an absent one makes a notification. The
  // jsonrpc version is not checked, and an id of any type is echoed, with object keys sorted. An
  // unknown method is a JSON-RPC error, while a tool that can't be used gives a normal result with
  // isError. HTTP status stays 200 for both.
  struct Case {
    std::string body, reply;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":"a","method":"ping"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"1.0","id":{"z":1,"a":2},"method":"ping"})",
       R"({"id":{"a":2,"z":1},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":2,"method":"PING"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":7})", R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4})", R"({"error":{"code":-32601,"message":"Method not found"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"tools/call"})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"This tool is unavailable for this agent role","type":"text"}],"isError":true}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"set_goal","arguments":{"goal":"g"}}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\"saved\":true}","type":"text"}]}})"},
  };
  for (const auto& c : cases) {
    auto r = exchange(post_request(ag.with_t(), c.body));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  auto init = nlohmann::json::parse(
      exchange(post_request(ag.with_t(), R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})"))
          .body);
  // A version given as a string is echoed even if it is unknown; the number 5 below falls back to
  // the server's default.
  EXPECT_EQ(init["result"]["protocolVersion"], "1999-01-01");
  EXPECT_EQ(init["result"]["serverInfo"].dump(), R"({"name":"movane","version":"0.1.0"})");
  // This equals 502 + 409, the lengths of the two guidance texts checked in the catalogue test, so
  // a change to either text must update both tests.
  EXPECT_EQ(init["result"]["instructions"].get<std::string>().size(), 911u);
  auto plain = nlohmann::json::parse(
      exchange(post_request(ag.with_t(), R"({"id":1,"method":"initialize","params":{"protocolVersion":5}})")).body);
  EXPECT_EQ(plain["result"]["protocolVersion"], "2025-03-26");

  // The same URL and token worked until now, so the 401 shows that access ends with the session.
  drop_agent(ag.a.id);
  auto gone = exchange(post_request(ag.with_t(), R"({"id":1,"method":"tools/list"})"));
  EXPECT_EQ(gone.status, 401);
}

}  // namespace
}  // namespace movane::testing

namespace movane::testing {
namespace {

// A tool job that never runs (the pool has stopped) still gets its answer.
TEST(EndpointHttpDeathTest, LostToolJobAnswersToolExecutionFailed) {
  // This style starts the test program again for the child, which then has its own running
  // endpoint. A plain fork would copy only the calling thread and leave no server to answer.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Agent ag;
  // The pool is stopped only in the child, so other tests keep theirs. The child reports the
  // comparison as its exit code, 0 for the right reply, and _Exit leaves at once without running
  // static destructors.
  EXPECT_EXIT(
      {
        runtime::shutdown_blocking_pool();
        auto r = exchange(post_request(ag.with_t(), R"({"id":9,"method":"tools/call","params":{"name":"get_board"}})"));
        bool right =
            r.status == 200 &&
            r.body ==
                R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Tool execution failed","type":"text"}],"isError":true}})";
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace movane::testing

namespace movane::testing {
namespace {

// A long poll holds its own connection only: other calls go on and end it.
TEST(EndpointHttp, LongPollDoesNotHoldUpOtherCalls) {
  // A new project's board is at revision 0, the revision the waiting call passes, so there is
  // nothing to report yet.
  Agent ag;
  RawConnection waiting;
  waiting.send(post_request(
      ag.with_t(),
      R"({"id":1,"method":"tools/call","params":{"name":"wait_for_updates","arguments":{"revision":0}}})"));
  // Silence for 400 ms shows that the call is waiting. The timeout consumes nothing, so the same
  // connection can be read again below.
  EXPECT_FALSE(waiting.read_response(std::chrono::milliseconds(400)));
  // Goes over a second connection and raises the board's revision from 0 to 1, which is what the
  // first call waits for.
  auto set = exchange(post_request(
      ag.with_t(), R"({"id":2,"method":"tools/call","params":{"name":"set_goal","arguments":{"goal":"ship"}}})"));
  EXPECT_EQ(set.status, 200);
  auto woke = waiting.read_response(std::chrono::seconds(5));
  ASSERT_TRUE(woke);
  auto result = nlohmann::json::parse(woke->body)["result"];
  // The tool's result is JSON written into a text field, so it needs a second parse after the
  // envelope.
  auto board = nlohmann::json::parse(result["content"][0]["text"].get<std::string>());
  EXPECT_EQ(board["goal"], "ship");
  EXPECT_EQ(board["revision"], 1u);
}

}  // namespace
}  // namespace movane::testing
