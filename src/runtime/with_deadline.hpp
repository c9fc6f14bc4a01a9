#pragma once

#include <chrono>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/version.hpp>

// Asio 1.24 moved deferred out of experimental; without deprecated names the old one is gone.
#if ASIO_VERSION >= 102400
#include <asio/deferred.hpp>
#else
#include <asio/experimental/deferred.hpp>
#endif

namespace corvane {

/// The completion token that makes an operation a deferred one, for with_deadline.
#if ASIO_VERSION >= 102400
using Deferred = asio::deferred_t;
#else
using Deferred = asio::experimental::deferred_t;
#endif

/// Runs a deferred asynchronous operation whose completion carries one value of type T, beside
/// a timer of the run time for the deadline: when the timer fires first the operation is
/// cancelled, and its value is what it completes with then. Each call has a timer of its own,
/// so waits at once each end at their own time, whoever drives the io_context; both have
/// completed when this returns.
template <class T, class Operation>
asio::awaitable<T> with_deadline(Operation operation,
                                 std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto [order, value, timer_error] =
      co_await asio::experimental::make_parallel_group(std::move(operation),
                                                       timer.async_wait(Deferred{}))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  co_return std::move(value);
}

}  // namespace corvane
