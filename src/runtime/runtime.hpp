#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/version.hpp>

#include "client/error.hpp"
#include "runtime/internal_failure.hpp"
#include "runtime/loop_thread.hpp"

// Asio's scheduler internals are used here: the version range is checked in asio_config.hpp.

namespace corvane {

/// A single-threaded run time: it runs only inside block_on, on the calling thread, and
/// starts no thread of its own (the resolver pool starts threads only for name lookups).
class Runtime {
 public:
  /// Fails with the system error when the epoll instance or its eventfd cannot be made.
  static Result<std::unique_ptr<Runtime>> create();
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }

  /// Runs the operation to completion on this thread; nesting is an internal failure. Left by
  /// an exception of the loop (a handler that threw, the context stopped), it cancels the
  /// operation and lets it end before the exception goes on, so nothing of it runs later.
  template <class T>
  T block_on(asio::awaitable<T> operation) {
    return run([&operation] { return std::move(operation); });
  }

  /// As block_on(start()), with the operation made inside the run time, so that its own
  /// coroutine frame comes from the run time's cache too.
  template <std::invocable Start>
  auto block_on(Start&& start) {
    return run(std::forward<Start>(start));
  }

  /// Stops the scheduler, then ends and joins every resolver thread, waiting for one still
  /// inside a lookup. Idempotent. A lookup started after it fails at once: "I/O error: the run
  /// time has shut down".
  void shutdown();

 private:
  Runtime();

  // Marks the thread as inside block_on; the mark is removed on every way out.
  class Entered {
   public:
    Entered();
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
  };

  // Runs a handler at once, also where co_spawn would post it: the one completion bound to it
  // only records the outcome, and a post would cost another pass through the scheduler.
  struct AtOnce {
    asio::execution_context* context;
    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context; }
    AtOnce require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    template <class F>
    void execute(F&& f) const {
      std::forward<F>(f)();
    }
    friend bool operator==(const AtOnce&, const AtOnce&) noexcept = default;
  };

  template <class Start>
  auto run(Start&& start);
  void run_until(const bool& done);
  void end_abandoned(const bool& done) noexcept;

  // Ends the operation of a call that is left by a failure. Declared before the context, so
  // that it outlives every frame the context holds; kept across calls, so that its memory is.
  asio::cancellation_signal cancel_;
  asio::io_context context_;
  LoopThread& loop_;
};

template <class Start>
auto Runtime::run(Start&& start) {
  using T = typename decltype(start())::value_type;
  Entered entered;
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  auto completed = [&](std::exception_ptr error) {
    if (error) failure = error;
    done = true;
  };
  try {
    // Started inside the loop state; what a handler run inline threw meanwhile is thrown on.
    loop_.run([&] {
      asio::co_spawn(
          context_,
          [&]() -> asio::awaitable<void> {
            try {
              result.emplace(co_await start());
            } catch (...) {
              failure = std::current_exception();
            }
#if ASIO_VERSION >= 102300 && ASIO_VERSION < 103600
            // When the operation never suspended (its I/O was all ready), Asio 1.22 posts the
            // completion to its executor, AtOnce, but 1.23 to 1.35 post the coroutine once more
            // to the context first, and that pass through the scheduler costs a non-blocking
            // epoll_wait. This step suspends and, the thread being inside the loop, resumes at
            // once, so co_spawn completes at once too (for one allocation per run time, then
            // cached). 1.36 posts whenever the coroutine ends inside co_spawn's own start,
            // which this step does not leave, so it pays that pass.
            co_await asio::dispatch(asio::use_awaitable);
#endif
          },
          asio::bind_executor(AtOnce{&context_},
                              asio::bind_cancellation_slot(cancel_.slot(), completed)));
    });
    run_until(done);
  } catch (...) {
    // The operation holds this call's arguments and completes into its state: it ends before
    // the call does.
    end_abandoned(done);
    throw;
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace corvane
