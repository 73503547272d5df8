// The tool endpoint's HTTP side: one coroutine per connection on the runtime, HTTP/1.x only,
// one route; Host, Origin and the token are checked before a body is read, which is bounded,
// and so is what the bodies of one agent and of all agents hold at once.
#include "team_server/endpoint.h"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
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
#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime_asio.h"
#include "platform/file_limit.h"
#include "platform/unicode.h"
#include "team_server/admission.h"
#include "team_server/body_budget.h"
#include "team_server/hang_up.h"
#include "team_server/long_poll.h"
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
  Reply(HttpAnswer a, bool c = false, BodyBudget::Hold share = {})
      : answer(std::move(a)), close(c), answer_share(std::move(share)) {}
  HttpAnswer answer;
  bool close = false;
  BodyBudget::Hold answer_share;  // until the answer is written
};

Reply plain(unsigned status, std::string text, bool close = false) {
  return {{status, "text/plain; charset=utf-8", std::move(text)}, close};
}

// Hands the MCP layer's answer back to the connection's coroutine on the runtime. The body is
// the request's own, which outlives the wait. The answer is counted in the agent's share where
// it is made (for a tool, on its pool thread before the job ends), so the agent's next job
// already sees it.
template <class Token>
auto async_answer(std::string agent_id, std::string_view body, HangUpPtr hang_up, Token&& token) {
  return asio::async_initiate<Token, void(HttpAnswer, BodyBudget::Hold)>(
      [](auto handler, std::string agent_id, std::string_view body, HangUpPtr hang_up) {
        auto ex = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        answer_admitted_body(
            agent_id, body,
            [shared, ex, agent_id](HttpAnswer a) {
              auto share = endpoint_budget().hold_answer(agent_id, a.body.size());
              asio::post(ex, [shared, a = std::move(a), share = std::move(share)]() mutable {
                (*shared)(std::move(a), std::move(share));
              });
            },
            hang_up);
      },
      token, std::move(agent_id), body, std::move(hang_up));
}

// Whether the client has closed its end (or reset the connection), seen without reading; none
// when it has sent more input instead or nothing has happened yet.
std::optional<bool> peer_closed(tcp::socket& socket) {
  char byte;
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return std::nullopt;
  return true;
}

// Raises `hang_up` when the client closes its end while its answer is being made. Input that
// arrives instead (a pipelined request) ends the watch; it is read after the answer. The look
// after arming catches a close that came before the wait was queued, which the reactor's
// edge-triggered wait would not report.
void watch_for_hang_up(const std::shared_ptr<tcp::socket>& socket, HangUpPtr hang_up, asio::any_io_executor strand) {
  socket->async_wait(tcp::socket::wait_read, asio::bind_executor(strand, [socket, hang_up, strand](error_code ec) {
                       if (ec) return;
                       auto closed = peer_closed(*socket);
                       if (!closed) return watch_for_hang_up(socket, hang_up, strand);
                       if (*closed) hang_up->raise();
                     }));
  if (peer_closed(*socket).value_or(false)) hang_up->raise();
}

std::optional<std::string_view> first_field(const Request& req, http::field name) {
  auto it = req.find(name);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

bool token_presented(const Request& req, const std::string& agent_id, std::string_view query) {
  auto token = presented_token(first_field(req, http::field::authorization), decode_query(query));
  return token_admits(agent_id, token);
}

// Steps after the body: the token again (the session may have ended meanwhile), then JSON and the method.
asio::awaitable<Reply> admit_post(const std::shared_ptr<tcp::socket>& socket, const Request& req, std::string agent_id,
                                  std::string_view query) {
  if (!token_presented(req, agent_id, query)) co_return Reply{{401, "", ""}};
  auto hang_up = std::make_shared<HangUp>();
  watch_for_hang_up(socket, hang_up, co_await asio::this_coro::executor);
  auto [answer, share] = co_await async_answer(std::move(agent_id), req.body(), hang_up, asio::use_awaitable);
  error_code ignored;
  socket->cancel(ignored);  // the watch
  co_return Reply{std::move(answer), false, std::move(share)};
}

asio::awaitable<void> send(tcp::socket& socket, const Request& req, Reply reply) {
  http::response<http::string_body> res{static_cast<http::status>(reply.answer.status), req.version()};
  if (!reply.answer.content_type.empty()) res.set(http::field::content_type, reply.answer.content_type);
  res.body() = std::move(reply.answer.body);
  res.keep_alive(!reply.close && req.keep_alive());
  res.prepare_payload();
  co_await http::async_write(socket, res, tuple_awaitable);
}

// Time limits of one connection: a client that sends nothing, or sends slowly, gives its
// descriptor back instead of holding it for ever.
constexpr auto kHeaderTime = std::chrono::seconds(10);  // the first request's headers
// Longer than the agents' HTTP clients keep an idle connection (hyper 90 s, undici 4 s), so
// that they, not we, close it and never send on a connection we just closed.
constexpr auto kIdleTime = std::chrono::seconds(120);  // the next request of a kept-alive connection
constexpr auto kBodyTime = std::chrono::seconds(30);   // a body, and writing an answer
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kTargetLimit = 8 * 1024;
// What a connection reads ahead of its parser: headers, and the body in pieces.
constexpr std::size_t kReadAhead = kHeaderLimit + 4 * 1024;

// Cancels the connection's pending operation when a phase overruns. Handlers run on the
// connection's strand; the generation keeps an expiry already queued from cancelling the
// next phase (it is shared, since such a handler may run after the connection ended).
class Deadline {
 public:
  Deadline(asio::any_io_executor ex, std::shared_ptr<tcp::socket> socket)
      : timer_(std::move(ex)), socket_(std::move(socket)), generation_(std::make_shared<unsigned>(0)) {}
  void arm(std::chrono::steady_clock::duration limit) {
    const unsigned generation = ++*generation_;
    timer_.expires_after(limit);
    timer_.async_wait([generation, current = generation_, socket = socket_](error_code ec) {
      error_code ignored;
      if (!ec && generation == *current) socket->cancel(ignored);
    });
  }
  void disarm() {
    ++*generation_;
    timer_.cancel();
  }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<tcp::socket> socket_;
  std::shared_ptr<unsigned> generation_;
};

// The live connections. At the cap a new connection pushes out the oldest one that no agent
// has authenticated, so a local process without a token cannot hold the slots; each agent
// keeps at most kAgentConnections of its own out of reach.
constexpr std::size_t kAgentConnections = 16;

struct Connection {
  std::shared_ptr<tcp::socket> socket;
  asio::any_io_executor strand;
  std::string agent;  // set once a request carried this agent's token; guarded by the table's mutex
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

class ConnectionTable {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

  std::shared_ptr<Connection> admit(tcp::socket socket, asio::any_io_executor strand) {
    std::lock_guard lock(mutex_);
    if (live_.size() >= cap_ && !evict_oldest_unauthenticated()) return nullptr;
    auto c = std::make_shared<Connection>();
    c->socket = std::make_shared<tcp::socket>(std::move(socket));
    c->strand = std::move(strand);
    live_.push_back(c);
    return c;
  }
  // A request of this connection carried the agent's token.
  void authenticated(Connection& c, const std::string& agent_id) {
    std::lock_guard lock(mutex_);
    if (c.agent == agent_id) return;
    auto held = std::count_if(live_.begin(), live_.end(), [&](const auto& p) { return p->agent == agent_id; });
    if (static_cast<std::size_t>(held) < kAgentConnections) c.agent = agent_id;
  }
  void remove(const Connection& c) {
    std::lock_guard lock(mutex_);
    std::erase_if(live_, [&](const auto& p) { return p.get() == &c; });
  }

 private:
  bool evict_oldest_unauthenticated() {
    std::shared_ptr<Connection> oldest;
    for (const auto& c : live_)
      if (c->agent.empty() && (!oldest || c->since < oldest->since)) oldest = c;
    if (!oldest) return false;
    std::erase(live_, oldest);
    asio::post(oldest->strand, [oldest] {
      error_code ignored;
      oldest->socket->cancel(ignored);
    });
    return true;
  }

  std::mutex mutex_;
  std::size_t cap_;
  std::vector<std::shared_ptr<Connection>> live_;
};

bool body_over_limit(const http::request_parser<http::string_body>& parser) {
  auto length = parser.content_length();
  return length && *length > kBodyLimit;
}

bool body_arrived(const http::request_parser<http::string_body>& parser, const boost::beast::flat_buffer& buffer) {
  auto length = parser.content_length();
  return length && buffer.size() >= *length;
}

// A body the headers announced by its length, of which not all has come.
bool body_still_to_come(const http::request_parser<http::string_body>& parser,
                        const boost::beast::flat_buffer& buffer) {
  auto length = parser.content_length();
  return length && *length > 0 && !parser.is_done() && buffer.size() < *length;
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
// A request refused before its announced body came is answered with "Connection: close", so a
// client that reads the answer closes first; the endpoint's own end stays open until the drain
// ends (`hold_open`), since a client that reconnects on our close at once (a flood of slow bodies)
// would otherwise cycle through the accept queue as fast as it is answered and keep the queue
// full in front of the agents' new connections.
// The connection runs on a strand, so the timer's handler never races the coroutine.
asio::awaitable<void> drain_before_close(std::shared_ptr<tcp::socket> shared, bool hold_open) {
  tcp::socket& socket = *shared;
  error_code ec;
  if (!hold_open) socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(2));
  limit.async_wait([shared](error_code e) {
    if (!e) shared->cancel();
  });
  std::vector<char> scratch(4096);  // small: thousands of connections may drain at once
  std::size_t total = 0;
  while (total < 16 * kBodyLimit) {
    auto [read_error, n] = co_await socket.async_read_some(asio::buffer(scratch), tuple_awaitable);
    if (read_error) break;
    total += n;
  }
  limit.cancel();
}

bool host_allowed(const Request& req, std::uint16_t port) {
  return req.count(http::field::host) == 1 && host_names_endpoint(*first_field(req, http::field::host), port);
}

// The checks that need no body, made as soon as the headers are complete: a refused request is
// answered at once, its body never read.
std::optional<Reply> refusal_before_body(const Request& req, const Target& t, std::uint16_t port,
                                         const std::string& agent_id) {
  if (t.route != Route::mcp) return Reply{{404, "", ""}};
  if (req.method() != http::verb::post) return Reply{{405, "", ""}};
  if (!host_allowed(req, port)) return Reply{{403, "", ""}};
  if (req.find(http::field::origin) != req.end()) return Reply{{403, "", ""}};
  if (!token_presented(req, agent_id, t.query)) return Reply{{401, "", ""}};
  return std::nullopt;
}

bool known_transfer_coding(const Request& req) {
  auto coding = first_field(req, http::field::transfer_encoding);
  return !coding || (req.count(http::field::transfer_encoding) == 1 && is_plain_chunked(*coding));
}

// A request the parser refused, answered while the client can still read it. An HTTP/2
// preface gets no HTTP/1 answer.
std::optional<Reply> header_refusal(error_code ec, const boost::beast::flat_buffer& buffer) {
  if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == asio::error::eof ||
      ec.category() != make_error_code(http::error::end_of_stream).category())
    return std::nullopt;
  const auto data = buffer.data();
  std::string_view seen(static_cast<const char*>(data.data()), data.size());
  if (seen.starts_with("PRI * HTTP/2")) return std::nullopt;
  if (ec == http::error::header_limit) return Reply{{431, "", ""}, true};
  return Reply{{400, "", ""}, true};
}

Reply refused_body(const BodyRefusal& refusal, bool close) { return plain(refusal.status, refusal.text, close); }

// A body that does not fit while answers that take part in the refusal wait to be written (a
// client that does not read them) waits for them to go, up to the body time, instead of being
// refused: the agent's requests are not read while its answers fill its share.
asio::awaitable<std::optional<BodyRefusal>> take_body_share(BodyBudget::Hold& share, const std::string& agent,
                                                            std::uint64_t bytes) {
  const auto until = std::chrono::steady_clock::now() + kBodyTime;
  auto strand = co_await asio::this_coro::executor;
  while (true) {
    auto refusal = share.resize(bytes);
    if (!refusal || std::chrono::steady_clock::now() >= until) co_return refusal;
    auto wake = std::make_shared<asio::steady_timer>(strand, until);
    // The cancel is posted to this strand, so it runs only once the wait below is pending.
    auto cancel = [wake, strand] { asio::post(strand, [wake] { wake->cancel(); }); };
    if (!endpoint_budget().wake_when_answer_goes(agent, refusal->status, cancel)) co_return refusal;
    co_await wake->async_wait(tuple_awaitable);
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection, ConnectionTable& table) {
  auto shared = connection->socket;
  tcp::socket& socket = *shared;
  error_code local_error;
  const std::uint16_t port = socket.local_endpoint(local_error).port();
  Deadline deadline(co_await asio::this_coro::executor, shared);
  boost::beast::flat_buffer buffer(kReadAhead);
  bool first = true;
  while (true) {
    BodyBudget::Hold body_share;  // goes after the parser, which holds the body
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the limit applies once the path has been checked
    deadline.arm(first ? kHeaderTime : kIdleTime);
    auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, tuple_awaitable);
    first = false;
    if (ec) {
      if (auto refusal = header_refusal(ec, buffer)) {
        deadline.arm(kBodyTime);
        http::request<http::string_body> unknown;
        co_await send(socket, unknown, std::move(*refusal));
        deadline.disarm();
        co_await drain_before_close(shared, false);
      }
      break;
    }
    const Request& req = parser.get();
    std::string_view target(req.target().data(), req.target().size());
    Target t = parse_target(target);
    std::optional<Reply> reply;
    std::string agent_id;
    if (target.size() > kTargetLimit)
      reply = Reply{{414, "", ""}, true};
    else if (!known_transfer_coding(req))
      reply = Reply{{501, "", ""}, true};
    if (!reply && t.route == Route::mcp && req.method() == http::verb::post) {
      agent_id = percent_decode(t.segment);
      if (!platform::is_valid_utf8(agent_id))
        reply = plain(400, "Invalid URL: Cannot parse `" + platform::valid_utf8(agent_id) + "` as UTF-8", true);
    }
    if (!reply && body_over_limit(parser))
      reply = plain(413, "Failed to buffer the request body: length limit exceeded", true);
    if (!reply) {
      reply = refusal_before_body(req, t, port, agent_id);
      // A body that has already arrived is taken, so the connection can carry the next request;
      // for one still to come the connection ends after the answer.
      if (reply && !parser.is_done()) {
        if (body_arrived(parser, buffer)) {
          deadline.arm(kBodyTime);
          if (co_await read_body(socket, buffer, parser)) reply->close = true;
          deadline.disarm();
        } else {
          reply->close = true;
        }
      }
    }
    if (!reply) {
      table.authenticated(*connection, agent_id);
      // A chunked body announces no length: it may come up to the limit.
      body_share = endpoint_budget().hold(agent_id);
      const std::uint64_t announced = parser.chunked() ? kBodyLimit : parser.content_length().value_or(0);
      if (auto refusal = co_await take_body_share(body_share, agent_id, announced))
        reply = refused_body(*refusal, true);
    }
    if (!reply) {
      deadline.arm(kBodyTime);
      reply = co_await read_body(socket, buffer, parser);
      deadline.disarm();
    }
    if (!reply) {
      // Its parsed weight may exceed the length it announced: it waits for held answers alike.
      if (auto refusal = co_await take_body_share(body_share, agent_id, parsed_body_weight(req.body())))
        reply = refused_body(*refusal, false);
    }
    if (!reply) reply = co_await admit_post(shared, req, std::move(agent_id), t.query);
    bool unread_body = reply->close;
    bool close = unread_body || !req.keep_alive();
    deadline.arm(kBodyTime);
    co_await send(socket, req, std::move(*reply));
    deadline.disarm();
    if (unread_body) co_await drain_before_close(shared, body_still_to_come(parser, buffer));
    if (close) break;
  }
  deadline.disarm();
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  table.remove(*connection);
}

// Well below the descriptor limit, so that files, terminals and agents always find one.
std::size_t connection_cap() { return std::clamp<std::size_t>(platform::open_file_limit() / 4, 16, 4096); }

asio::awaitable<void> serve_team_endpoint(int listener_fd) {
  auto executor = co_await asio::this_coro::executor;
  error_code ec;
  tcp::acceptor acceptor(executor);
  acceptor.assign(tcp::v4(), listener_fd, ec);
  if (ec) co_return;
  static ConnectionTable& table = *new ConnectionTable(connection_cap());
  while (true) {
    auto [accept_error, socket] = co_await acceptor.async_accept(tuple_awaitable);
    if (accept_error) {
      // Out of descriptors and the like: back off instead of spinning.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto strand = asio::make_strand(executor);
    auto connection = table.admit(std::move(socket), strand);
    if (!connection) continue;  // the socket was closed when admit dropped it
    asio::co_spawn(strand, serve_connection(std::move(connection), table), asio::detached);
  }
}

}  // namespace

void spawn_team_endpoint(platform::OwnedFd listener) {
  wake_waits_on_store_changes();
  asio::co_spawn(runtime::async_io_context(), serve_team_endpoint(listener.release()), asio::detached);
}

}  // namespace movane::team_server
