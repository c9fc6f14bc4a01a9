#pragma once

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>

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

  /// What submit gives once the pool has shut down: no thread will run a job again.
  static constexpr int SHUT_DOWN = ESHUTDOWN;

  /// 0, or the system error that kept any thread from running the job (it is dropped then):
  /// SHUT_DOWN after shutdown.
  int submit(std::move_only_function<void()> job);
  void shutdown() override;

 private:
  static void* run_thread(void* start);
  int start_thread();
  void work(std::list<pthread_t>::iterator self);
  void join_finished(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable exited_;
  // A list, which allocates nothing while empty: every run time's shutdown makes a pool.
  std::list<std::move_only_function<void()>> jobs_;
  std::list<pthread_t> running_;
  std::list<pthread_t> finished_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

/// Runs a blocking job on the pool of the executor's context and completes, on the executor,
/// with its result.
/// A cancelled wait completes at once with ECANCELED, and the job's result is dropped when it
/// ends; a job that no thread can run completes with the system error (ResolverPool::SHUT_DOWN
/// once the pool has shut down).
template <class T, class Token>
auto async_run_blocking(const asio::any_io_executor& executor, std::move_only_function<T()> job,
                        Token&& token) {
  return asio::async_initiate<Token, void(std::expected<T, int>)>(
      [executor](auto handler, std::move_only_function<T()> work) {
        using Handler = decltype(handler);
        // Touched only on the context's thread: by the posted result or by cancellation.
        struct Pending {
          std::optional<Handler> handler;
          asio::executor_work_guard<asio::any_io_executor> work;
          asio::cancellation_slot slot;
          void complete(std::expected<T, int> result) {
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
            Pending{std::move(handler), asio::make_work_guard(executor), slot});
        if (slot.is_connected()) {
          // Weak: the handler owns the slot, so a strong hold would keep Pending, the handler
          // and the operation's frames alive for good when a run time ends mid-lookup.
          slot.assign([executor, weak = std::weak_ptr<Pending>(pending)](asio::cancellation_type) {
            if (auto held = weak.lock()) {
              asio::post(executor, [held] { held->complete(std::unexpected(ECANCELED)); });
            }
          });
        }
        auto& context = asio::query(executor, asio::execution::context);
        const int error = asio::use_service<ResolverPool>(context).submit(
            [executor, pending, work = std::move(work)]() mutable {
              std::expected<T, int> result(work());
              asio::post(executor, [pending, result = std::move(result)]() mutable {
                pending->complete(std::move(result));
              });
            });
        if (error != 0) {
          asio::post(executor, [pending, error] { pending->complete(std::unexpected(error)); });
        }
      },
      token, std::move(job));
}

}  // namespace corvane
