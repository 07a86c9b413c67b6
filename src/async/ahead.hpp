#pragma once
#include "base/prelude.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include "async/once_event.hpp"
#include "net/pool.hpp"
#include "net/task.hpp"

namespace nimb::async {

// A job that starts on a pool at once, while its caller goes on with other work, and whose
// result the caller awaits later: reading the next part of a folder while the last part is
// written out, say. The job must not refer to the caller's frame, which may end first (its
// client gone); it then runs to its end unseen. take() may be awaited once.
template <class Result>
class Ahead {
  public:
    template <class Fn>
    Ahead(boost::asio::thread_pool& pool, Fn fn) : state_(std::make_shared<State>()) {
        boost::asio::post(pool, [state = state_, fn = std::move(fn)]() mutable {
            try {
                // A stopping server's queued jobs end at once, as runOn's do.
                if (net::poolsStopping())
                    throw boost::system::system_error(boost::asio::error::operation_aborted);
                state->result = fn();
            } catch (...) {
                state->error = std::current_exception();
            }
            state->done->set();
        });
    }

    net::Task<Result> take() {
        const std::shared_ptr<State> state = state_;
        co_await state->done->wait();
        if (state->error) std::rethrow_exception(state->error);
        co_return std::move(state->result);
    }

  private:
    struct State {
        std::shared_ptr<OnceEvent> done = std::make_shared<OnceEvent>();
        Result result{};
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
};

}  // namespace nimb::async
