#pragma once
// The runtime's io_context, for code that speaks Asio itself (the tool endpoint).
#include <boost/asio/io_context.hpp>

namespace movane::runtime {

boost::asio::io_context& async_io_context();

}  // namespace movane::runtime
