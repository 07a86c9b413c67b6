#pragma once
#include "base/prelude.hpp"

#include <boost/asio/awaitable.hpp>

namespace nimb::net {

// Handlers are coroutines on the I/O threads.
template <class T = void>
using Task = boost::asio::awaitable<T>;

}  // namespace nimb::net
