// Until the agent tools are served, every connection is answered 404 and closed.
#include "team_server/endpoint.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <memory>

#include "lib/runtime_asio.h"

namespace movane::team_server {
namespace {

using boost::asio::ip::tcp;

void accept_next(std::shared_ptr<tcp::acceptor> acceptor) {
  acceptor->async_accept([acceptor](boost::system::error_code ec, tcp::socket socket) {
    if (!ec) {
      auto sock = std::make_shared<tcp::socket>(std::move(socket));
      static const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      boost::asio::async_write(*sock, boost::asio::buffer(reply), [sock](boost::system::error_code, std::size_t) {
        boost::system::error_code ignored;
        sock->shutdown(tcp::socket::shutdown_both, ignored);
      });
    }
    accept_next(acceptor);
  });
}

}  // namespace

void spawn_team_endpoint(platform::OwnedFd listener) {
  auto& io = lib::async_io_context();
  auto acceptor = std::make_shared<tcp::acceptor>(io, tcp::v4(), listener.release());
  accept_next(std::move(acceptor));
}

}  // namespace movane::team_server
