#include "runtime/resolver_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <expected>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/use_awaitable.hpp>

#include "fake_peer.hpp"
#include "runtime/runtime.hpp"
#include "runtime/with_deadline.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// Jobs that stay inside until released, counting how many came in and how many left.
class Gate {
 public:
  std::move_only_function<void()> job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      ++left_;
      changed_.notify_all();
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  /// False when `entered` jobs are not inside after 30 s.
  bool wait_entered(int entered) { return wait([&] { return entered_ >= entered; }); }
  bool wait_left(int left) { return wait([&] { return left_ >= left; }); }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  int left() {
    std::lock_guard lock(mutex_);
    return left_;
  }

 private:
  template <class Predicate>
  bool wait(Predicate done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, done);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int left_ = 0;
  bool open_ = false;
};

/// A pool on a context of its own; the gate is opened before the pool shuts down, so that a
/// failed check leaves no job waiting forever.
struct GatedPool {
  ~GatedPool() { gate.open(); }
  Gate gate;
  asio::io_context context;
  ResolverPool& pool = asio::use_service<ResolverPool>(context);
};

// The wait connect_with_timeout bounds by its deadline, with a job in place of the lookup: the
// deadline ends the wait, and the run time's end still waits for the job.
TEST(resolver_pool_test, a_wait_abandoned_at_a_deadline_is_joined_on_destruction) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  auto& context = (*runtime)->context();
  const std::size_t before = testing::process_thread_count();
  std::atomic<bool> job_ended = false;
  const auto start = Clock::now();
  const auto outcome = (*runtime)->block_on([&]() -> asio::awaitable<std::expected<int, int>> {
    std::move_only_function<int()> job = [&] {
      std::this_thread::sleep_for(500ms);
      job_ended = true;
      return 1;
    };
    co_return co_await with_deadline<std::expected<int, int>>(
        async_run_blocking<int>(context.get_executor(), std::move(job),
                                Deferred{}),
        Clock::now() + 50ms);
  }());
  EXPECT_EQ(outcome, std::unexpected(ECANCELED));  // the deadline
  EXPECT_LT(Clock::now() - start, 400ms);
  EXPECT_FALSE(job_ended);
  EXPECT_EQ(testing::process_thread_count(), before + 1);

  runtime->reset();
  EXPECT_TRUE(job_ended);
  EXPECT_GE(Clock::now() - start, 500ms);
  EXPECT_EQ(testing::process_thread_count(), before);
}

TEST(resolver_pool_test, a_job_that_ends_hands_its_result_to_the_wait) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  auto& context = (*runtime)->context();
  const auto result = (*runtime)->block_on([&]() -> asio::awaitable<std::expected<int, int>> {
    std::move_only_function<int()> job = [] { return 42; };
    co_return co_await async_run_blocking<int>(context.get_executor(), std::move(job), asio::use_awaitable);
  }());
  EXPECT_EQ(result, 42);
}

TEST(resolver_pool_test, at_most_512_threads_and_the_other_jobs_wait_their_turn) {
  GatedPool gated;
  auto& [gate, context, pool] = gated;
  const std::size_t before = testing::process_thread_count();
  for (int i = 0; i < 600; ++i) ASSERT_EQ(pool.submit(gate.job()), 0);
  ASSERT_TRUE(gate.wait_entered(512));
  std::this_thread::sleep_for(200ms);  // time for a 513th thread, were one started
  EXPECT_EQ(gate.entered(), 512);
  EXPECT_EQ(testing::process_thread_count(), before + 512);
  gate.open();
  EXPECT_TRUE(gate.wait_left(600));
  EXPECT_EQ(testing::process_thread_count(), before + 512);
  pool.shutdown();
  EXPECT_EQ(testing::process_thread_count(), before);
}

TEST(resolver_pool_test, shutdown_waits_for_a_thread_inside_a_job) {
  GatedPool gated;
  auto& [gate, context, pool] = gated;
  const std::size_t before = testing::process_thread_count();
  ASSERT_EQ(pool.submit(gate.job()), 0);
  ASSERT_TRUE(gate.wait_entered(1));
  std::jthread opener([&] {
    std::this_thread::sleep_for(300ms);
    gate.open();
  });
  const auto start = Clock::now();
  pool.shutdown();
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_EQ(gate.left(), 1);
  opener.join();
  EXPECT_EQ(testing::process_thread_count(), before);
}

}  // namespace
}  // namespace corvane
