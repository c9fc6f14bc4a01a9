#include <sys/epoll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "fake_peer.hpp"
#include "protocol/socket.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using protocol::Ready;
using protocol::Socket;
using testing::FakePeer;
using testing::PeerConnection;
using Clock = std::chrono::steady_clock;

// The error number of a failed call, 0 when it succeeded.
template <class T>
int error_of(const std::expected<T, int>& outcome) {
  return outcome ? 0 : outcome.error();
}

// Runs one wait of the socket on the context to its end.
std::expected<void, int> wait(asio::io_context& io, Socket& socket, Ready what,
                              protocol::Deadline deadline) {
  return testing::run_to_end(io, socket.wait(what, deadline));
}

// The events that an epoll set of this process holds for the descriptor, from
// /proc/self/fdinfo; empty when none does.
std::optional<unsigned> registered_events(int fd) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::ifstream info(entry.path());
    for (std::string line; std::getline(info, line);) {
      std::istringstream fields(line);
      std::string tag, events_tag;
      int target = -1;
      unsigned events = 0;
      if (fields >> tag >> target >> events_tag >> std::hex >> events && tag == "tfd:" &&
          target == fd) {
        return events;
      }
    }
  }
  return std::nullopt;
}

// A socket connected to a peer that ran `script`, once the peer's reset has arrived and its
// error has been taken from the socket, the way a connect that looks late takes it.
Socket reset_socket(asio::io_context& io, FakePeer& peer) {
  Socket socket = testing::connected_socket(io.get_executor(), peer);
  peer.join();
  int error_number = 0;
  for (int i = 0; i < 500 && error_number == 0; ++i) {
    socklen_t size = sizeof error_number;
    ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error_number, &size);
    if (error_number == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(error_number, ECONNRESET);
  socket.hold_error(error_number);
  return socket;
}

// Taken from the socket, the reset would otherwise read as a plain end of stream.
TEST(socket_test, a_held_reset_comes_after_the_data_before_it_and_once) {
  asio::io_context io;
  FakePeer peer([](PeerConnection& c) {
    c.send("abc");
    c.reset();
  });
  Socket socket = reset_socket(io, peer);
  char buffer[8];
  EXPECT_EQ(socket.receive(buffer, sizeof buffer).value_or(0), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(error_of(socket.receive(buffer, sizeof buffer)), ECONNRESET);
  EXPECT_EQ(socket.receive(buffer, sizeof buffer).value_or(99), 0u);
}

TEST(socket_test, a_held_reset_is_what_a_send_meets) {
  asio::io_context io;
  FakePeer peer([](PeerConnection& c) { c.reset(); });
  Socket socket = reset_socket(io, peer);
  EXPECT_EQ(error_of(socket.send("x", 1)), ECONNRESET);
  EXPECT_EQ(error_of(socket.send("x", 1)), EPIPE);
}

TEST(socket_test, a_bounded_wait_ends_at_its_deadline_and_a_receive_does_not_wait) {
  asio::io_context io;
  FakePeer peer([](PeerConnection& c) { c.wait_for_close(); });
  Socket socket = testing::connected_socket(io.get_executor(), peer);
  char byte;
  EXPECT_EQ(error_of(socket.receive(&byte, 1)), EAGAIN);
  const auto started = Clock::now();
  // The first wait may end at once: the reactor has not yet seen the socket empty.
  while (Clock::now() - started < 50ms) {
    EXPECT_TRUE(wait(io, socket, Ready::read, started + 50ms));
  }
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_EQ(error_of(socket.receive(&byte, 1)), EAGAIN);
}

// Writability would wake every later read wait at each acknowledgement of the peer.
TEST(socket_test, writability_is_registered_only_while_a_wait_needs_it) {
  asio::io_context io;
  FakePeer peer([](PeerConnection& c) {
    c.sleep(300ms);
    while (c.read_bytes(65536)) {
    }
  });
  Socket socket = testing::connected_socket(io.get_executor(), peer);
  EXPECT_FALSE(registered_events(socket.native_handle()));  // until a wait needs it
  const std::string block(65536, 'w');
  std::size_t sent = 0;
  while (socket.send(block.data(), block.size())) sent += block.size();
  ASSERT_GT(sent, 0u);
  const auto started = Clock::now();
  std::optional<unsigned> during;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto waited = co_await socket.wait(Ready::write, {});
        EXPECT_TRUE(waited);
      },
      asio::detached);
  io.poll();
  during = registered_events(socket.native_handle());
  io.run();
  EXPECT_GE(Clock::now() - started, 250ms);  // the peer reads after 300 ms
  EXPECT_NE(during.value_or(0) & EPOLLOUT, 0u);
  EXPECT_FALSE(registered_events(socket.native_handle()));
  // The next read wait registers readability alone.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await socket.wait(Ready::read, {}); },
      asio::detached);
  io.restart();
  io.poll();
  const auto reading = registered_events(socket.native_handle());
  ASSERT_TRUE(reading);
  EXPECT_EQ(*reading & EPOLLOUT, 0u);
  EXPECT_NE(*reading & EPOLLIN, 0u);
}

}  // namespace
}  // namespace corvane
