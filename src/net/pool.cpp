#include "net/pool.hpp"

#include <algorithm>
#include <thread>

namespace nimb::net {

boost::asio::thread_pool& blockingPool() {
    static boost::asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

boost::asio::thread_pool& archivePool() {
    static boost::asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace nimb::net
