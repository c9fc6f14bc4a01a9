/*
 * Tests the run time that a BlockingClient carries, with FakePeer scripts playing the server. They
 * check that a nested block_on throws InternalFailure and leaves the thread usable, and that a run
 * time that cannot be built comes back from connect as an I/O error. They also check that each
 * client has a run time of its own, that a failed read leaves the client able to read the next
 * packet, and that destroying a client closes its connection.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

namespace corvane {
namespace {

using testing::FakePeer;
using testing::PeerConnection;

TEST(runtime_test, nested_block_on_is_an_internal_failure) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime);
  auto inner = [&]() -> asio::awaitable<int> {
    // The inner coroutine calls block_on on the same run time while the outer block_on is still
    // running it on this thread.
    co_return (*runtime)->block_on([]() -> asio::awaitable<int> { co_return 1; }());
  };
  EXPECT_THROW((*runtime)->block_on(inner()), InternalFailure);
  // The thread is usable again afterwards.
  EXPECT_EQ((*runtime)->block_on([]() -> asio::awaitable<int> { co_return 2; }()), 2);
}

TEST(runtime_test, a_run_time_that_cannot_be_built_is_an_io_error) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // The soft limit is capped at 512, or kept lower if it already is, so the dup loop below ends
  // after a few hundred descriptors.
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // Take every free descriptor, so the epoll instance cannot be made.
  std::vector<int> held;
  // dup fails with -1 once the soft limit is reached, which ends the loop with every free
  // descriptor held.
  for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) held.push_back(fd);
  auto client = BlockingClient::connect("127.0.0.1:1");
  // Descriptors and limit are given back before the check, so the rest of the test program runs
  // with its usual limit.
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(testing::error_text(client), "I/O error: Too many open files (os error 24)");
}

TEST(runtime_test, two_clients_on_one_thread_use_their_own_run_times) {
  auto serve = [](std::string reply) {
    return [reply](PeerConnection& c) {
      c.shake_hands();
      c.read_packet();
      c.send_packet(reply);
    };
  };
  FakePeer first(serve("one"));
  FakePeer second(serve("two"));
  auto a = BlockingClient::connect(first.address());
  auto b = BlockingClient::connect(second.address());
  ASSERT_TRUE(a && b);
  EXPECT_NE(&a->runtime(), &b->runtime());
  // Commands go out b first, then a, the reverse of the reads below, so each reply must come from
  // its own client's peer and not from the order of calls.
  for (auto* client : {&*b, &*a}) {
    ASSERT_TRUE(client->runtime().block_on(client->async_client().send_command("x")));
  }
  EXPECT_EQ(a->runtime().block_on(a->async_client().read_response()).value_or(""), "one");
  EXPECT_EQ(b->runtime().block_on(b->async_client().read_response()).value_or(""), "two");
}

TEST(runtime_test, an_error_leaves_the_client_usable) {
  FakePeer peer([](PeerConnection& c) {
    c.shake_hands();
    c.send_packet(std::string("\xFF", 1));
    c.send_packet("fine");
  });
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  auto& async = client->async_client();
  // The first packet makes this read fail; the second read on the same client must still get the
  // packet that follows it.
  EXPECT_FALSE(client->runtime().block_on(async.read_response()));
  EXPECT_EQ(client->runtime().block_on(async.read_response()).value_or(""), "fine");
}

TEST(runtime_test, destruction_closes_the_connection) {
  bool closed = false;
  FakePeer peer([&](PeerConnection& c) {
    c.shake_hands();
    closed = c.wait_for_close();
  });
  // The returned client is a temporary destroyed at the end of this statement, and that close is
  // what the peer's wait_for_close reports.
  BlockingClient::connect(peer.address());
  peer.join();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace corvane
