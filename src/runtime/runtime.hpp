#pragma once

#include <exception>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "client/error.hpp"
#include "runtime/internal_failure.hpp"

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

  /// Runs the operation to completion on this thread; nesting is an internal failure.
  template <class T>
  T block_on(asio::awaitable<T> operation);

  /// Stops the scheduler, then ends and joins every resolver thread, waiting for one still
  /// inside a lookup. Idempotent.
  void shutdown();

 private:
  Runtime() : context_(1) {}

  // Marks the thread as inside block_on; the mark is removed on every way out.
  class Entered {
   public:
    Entered();
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
  };

  void run_until(const bool& done);

  asio::io_context context_;
};

template <class T>
T Runtime::block_on(asio::awaitable<T> operation) {
  Entered entered;
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  asio::co_spawn(
      context_,
      [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(operation)); },
      [&](std::exception_ptr error) {
        failure = error;
        done = true;
      });
  run_until(done);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace corvane
