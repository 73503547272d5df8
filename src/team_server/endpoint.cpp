// The tool endpoint's HTTP side: one coroutine per connection on the runtime, HTTP/1.x only,
// one route, bodies bounded and read whole before any check that follows them.
#include "team_server/endpoint.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <vector>

#include "lib/runtime_asio.h"
#include "platform/unicode.h"
#include "team_server/admission.h"
#include "team_server/mcp.h"

namespace movane::team_server {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::uint64_t kBodyLimit = 1024 * 1024;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::string_body>;

struct Reply {
  HttpAnswer answer;
  bool close = false;
};

Reply plain(unsigned status, std::string text, bool close = false) {
  return {{status, "text/plain; charset=utf-8", std::move(text)}, close};
}

// Hands the MCP layer's answer back to the connection's coroutine on the runtime.
template <class Token>
auto async_answer(std::string agent_id, std::string body, Token&& token) {
  return asio::async_initiate<Token, void(HttpAnswer)>(
      [](auto handler, std::string agent_id, std::string body) {
        auto ex = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        answer_admitted_body(agent_id, body, [shared, ex](HttpAnswer a) {
          asio::post(ex, [shared, a = std::move(a)]() mutable { (*shared)(std::move(a)); });
        });
      },
      token, std::move(agent_id), std::move(body));
}

std::optional<std::string_view> first_field(const Request& req, http::field name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Steps after the body: Origin, token, then JSON and the method.
asio::awaitable<Reply> admit_post(const Request& req, std::string agent_id, std::string_view query) {
  if (req.find(http::field::origin) != req.end()) co_return Reply{{403, "", ""}};
  auto token = presented_token(first_field(req, http::field::authorization), decode_query(query));
  if (!token_admits(agent_id, token)) co_return Reply{{401, "", ""}};
  HttpAnswer answer = co_await async_answer(std::move(agent_id), req.body(), asio::use_awaitable);
  co_return Reply{std::move(answer)};
}

asio::awaitable<void> send(tcp::socket& socket, const Request& req, Reply reply) {
  http::response<http::string_body> res{static_cast<http::status>(reply.answer.status), req.version()};
  if (!reply.answer.content_type.empty()) res.set(http::field::content_type, reply.answer.content_type);
  res.body() = std::move(reply.answer.body);
  res.keep_alive(!reply.close && req.keep_alive());
  res.prepare_payload();
  co_await http::async_write(socket, res, tuple_awaitable);
}

// Reads the rest of the message under the body limit; a failure is the reply that ends the connection.
asio::awaitable<std::optional<Reply>> read_body(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                                http::request_parser<http::string_body>& parser) {
  auto length = parser.content_length();
  if (length && *length > kBodyLimit)
    co_return plain(413, "Failed to buffer the request body: length limit exceeded", true);
  if (parser.get()[http::field::expect] == "100-continue") {
    http::response<http::empty_body> go{http::status::continue_, parser.get().version()};
    co_await http::async_write(socket, go, tuple_awaitable);
  }
  parser.body_limit(kBodyLimit);
  auto [ec, n] = co_await http::async_read(socket, buffer, parser, tuple_awaitable);
  if (ec == http::error::body_limit)
    co_return plain(413, "Failed to buffer the request body: length limit exceeded", true);
  if (ec) co_return plain(400, "Failed to buffer the request body: " + ec.message(), true);
  co_return std::nullopt;
}

// After answering a request whose body was left unread, reads and drops what the client still
// sends for a while: closing with unread input would reset the connection and could destroy
// the answer before the client reads it.
// The connection runs on a strand, so the timer's handler never races the coroutine.
asio::awaitable<void> drain_before_close(std::shared_ptr<tcp::socket> shared) {
  tcp::socket& socket = *shared;
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(2));
  limit.async_wait([shared](error_code e) {
    if (!e) shared->cancel();
  });
  std::vector<char> scratch(65536);
  std::size_t total = 0;
  while (total < 16 * kBodyLimit) {
    auto [read_error, n] = co_await socket.async_read_some(asio::buffer(scratch), tuple_awaitable);
    if (read_error) break;
    total += n;
  }
  limit.cancel();
}

asio::awaitable<void> serve_connection(tcp::socket accepted) {
  auto shared = std::make_shared<tcp::socket>(std::move(accepted));
  tcp::socket& socket = *shared;
  boost::beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);  // the limit applies once the path has been checked
    auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, tuple_awaitable);
    // An HTTP/2 preface ("PRI * HTTP/2.0") fails here as a bad version: the connection just ends.
    if (ec) break;
    const Request& req = parser.get();
    std::string_view target(req.target().data(), req.target().size());
    Target t = parse_target(target);
    std::optional<Reply> reply;
    std::string agent_id;
    if (t.route == Route::mcp && req.method() == http::verb::post) {
      agent_id = percent_decode(t.segment);
      if (!platform::is_valid_utf8(agent_id))
        reply = plain(400, "Invalid URL: Cannot parse `" + platform::valid_utf8(agent_id) + "` as UTF-8", true);
    }
    if (!reply) reply = co_await read_body(socket, buffer, parser);
    if (!reply) {
      if (t.route != Route::mcp) reply = Reply{{404, "", ""}};
      else if (req.method() != http::verb::post) reply = Reply{{405, "", ""}};
      else reply = co_await admit_post(req, std::move(agent_id), t.query);
    }
    bool unread_body = reply->close;
    bool close = unread_body || !req.keep_alive();
    co_await send(socket, req, std::move(*reply));
    if (unread_body) co_await drain_before_close(shared);
    if (close) break;
  }
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> serve_team_endpoint(int listener_fd) {
  auto executor = co_await asio::this_coro::executor;
  error_code ec;
  tcp::acceptor acceptor(executor);
  acceptor.assign(tcp::v4(), listener_fd, ec);
  if (ec) co_return;
  while (true) {
    auto [accept_error, socket] = co_await acceptor.async_accept(tuple_awaitable);
    if (accept_error) {
      // Out of descriptors and the like: back off instead of spinning.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(asio::make_strand(executor), serve_connection(std::move(socket)), asio::detached);
  }
}

}  // namespace

void spawn_team_endpoint(platform::OwnedFd listener) {
  asio::co_spawn(lib::async_io_context(), serve_team_endpoint(listener.release()), asio::detached);
}

}  // namespace movane::team_server
