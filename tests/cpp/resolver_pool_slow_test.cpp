/*
 * Two long-running timing tests of the blocking lookup path. The first connects to a name whose
 * lookup takes 10.5 s and expects the 10 s connect deadline to fail the call, yet the call returns
 * only after the lookup thread has finished and without an extra thread left behind. The second
 * shows that an idle ResolverPool thread exits about 10 s after its last job.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"
#include "runtime/resolver_pool.hpp"
#include "stand_in_lookup.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// As a name whose name server never answers, then found at 127.0.0.1.
constexpr auto SLOW_LOOKUP = 10500ms;

// Without the 10 s limit the lookup would find 127.0.0.1 and the connect would be refused.
TEST(resolver_pool_slow_test, a_lookup_abandoned_at_the_connect_deadline_is_joined) {
  // The port is closed, so a lookup that finished in time would end in a refused connection rather
  // than a timeout.
  const std::string addr =
      testing::found_after(SLOW_LOOKUP) + ":" + std::to_string(testing::closed_port());
  const std::size_t before = testing::process_thread_count();
  const auto start = Clock::now();
  auto client = BlockingClient::connect(addr);
  const auto returned = Clock::now();
  EXPECT_EQ(testing::error_text(client), "Operation timed out");
  // Set when the delayed lookup ends; zero means it never ran.
  ASSERT_NE(testing::last_delayed_lookup_ended, 0);
  // Raw steady_clock counts: the connect must return no earlier than the lookup ended.
  EXPECT_GE(returned.time_since_epoch().count(), testing::last_delayed_lookup_ended);
  EXPECT_GE(returned - start, SLOW_LOOKUP);
  EXPECT_LT(returned - start, SLOW_LOOKUP + 2s);
  EXPECT_EQ(testing::process_thread_count(), before);
}

TEST(resolver_pool_slow_test, an_idle_thread_ends_after_ten_seconds) {
  asio::io_context context;
  auto& pool = asio::use_service<ResolverPool>(context);
  const std::size_t before = testing::process_thread_count();
  std::atomic<Clock::rep> job_ended{0};
  // A return of 0 means the job was accepted.
  ASSERT_EQ(pool.submit([&] { job_ended = Clock::now().time_since_epoch().count(); }), 0);
  const auto limit = Clock::now() + 20s;
  const auto wait_until = [&](auto done) {
    while (!done() && Clock::now() < limit) std::this_thread::sleep_for(10ms);
  };
  wait_until([&] { return job_ended != 0; });
  ASSERT_NE(job_ended, 0);
  wait_until([&] { return testing::process_thread_count() == before; });
  const auto gone = Clock::now();
  // job_ended holds a raw tick count, turned back into a time_point to measure how long the thread
  // lived idle.
  const auto idle = gone - Clock::time_point(Clock::duration(job_ended));
  EXPECT_GE(idle, 10s);
  EXPECT_LT(idle, 11s);
}

}  // namespace
}  // namespace corvane
