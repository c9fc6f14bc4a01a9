#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "client/error.hpp"

namespace corvane {

/// Threads for blocking name lookups, started on demand. A thread with no work for
/// IDLE_LIMIT ends; shutdown wakes and joins every one, also one still inside a lookup.
class ResolverPool : public asio::execution_context::service {
 public:
  static constexpr std::size_t MAX_THREADS = 512;
  static constexpr auto IDLE_LIMIT = std::chrono::seconds(10);
  static inline asio::execution_context::id id;

  explicit ResolverPool(asio::execution_context& context) : service(context) {}
  ~ResolverPool() override;

  void submit(std::move_only_function<void()> job);
  void shutdown() override;
  std::size_t thread_count();

 private:
  void work(std::list<std::thread>::iterator self);
  void join_finished(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable exited_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::list<std::thread> running_;
  std::list<std::thread> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

/// Splits an address text at its last colon and resolves it with getaddrinfo. Blocking.
Result<Endpoints> lookup_host(const std::string& addr);

/// Runs lookup_host on the pool of the handler's io_context. A cancelled lookup completes at
/// once with CorvaneError::Timeout; its thread runs on and its result is dropped.
template <class Token>
auto async_lookup_host(asio::io_context& context, std::string addr, Token&& token) {
  return asio::async_initiate<Token, void(Result<Endpoints>)>(
      [&context](auto handler, std::string text) {
        using Handler = decltype(handler);
        // Touched only on the io_context's thread: by the posted result or by cancellation.
        struct Pending {
          std::optional<Handler> handler;
          asio::executor_work_guard<asio::io_context::executor_type> work;
          asio::cancellation_slot slot;
          void complete(Result<Endpoints> result) {
            if (!handler) return;
            if (slot.is_connected()) slot.clear();
            auto h = std::move(*handler);
            handler.reset();
            work.reset();
            std::move(h)(std::move(result));
          }
        };
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto pending = std::make_shared<Pending>(
            Pending{std::move(handler), asio::make_work_guard(context), slot});
        if (slot.is_connected()) {
          slot.assign([&context, pending](asio::cancellation_type) {
            asio::post(context, [pending] { pending->complete(fail(CorvaneError::Timeout{})); });
          });
        }
        asio::use_service<ResolverPool>(context).submit(
            [&context, pending, text = std::move(text)]() mutable {
              auto result = lookup_host(text);
              asio::post(context, [pending, result = std::move(result)]() mutable {
                pending->complete(std::move(result));
              });
            });
      },
      token, std::move(addr));
}

}  // namespace corvane
