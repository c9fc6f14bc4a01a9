#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "fake_peer.hpp"
#include "protocol/socket.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using protocol::Receive;
using protocol::Socket;
using testing::FakePeer;
using testing::PeerConnection;

// The error number of a failed call, 0 when it succeeded.
template <class T>
int error_of(const std::expected<T, int>& outcome) {
  return outcome ? 0 : outcome.error();
}

// A socket connected to a peer that ran `script`, once the peer's reset has arrived and its
// error has been taken from the socket, the way a connect that looks late takes it.
Socket reset_socket(FakePeer& peer) {
  Socket socket = testing::connected_socket(peer);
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
  FakePeer peer([](PeerConnection& c) {
    c.send("abc");
    c.reset();
  });
  Socket socket = reset_socket(peer);
  char buffer[8];
  EXPECT_EQ(socket.receive(buffer, sizeof buffer, Receive::waiting).value_or(0), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(error_of(socket.receive(buffer, sizeof buffer, Receive::waiting)), ECONNRESET);
  EXPECT_EQ(socket.receive(buffer, sizeof buffer, Receive::waiting).value_or(99), 0u);
}

TEST(socket_test, a_held_reset_is_what_a_send_meets) {
  FakePeer peer([](PeerConnection& c) { c.reset(); });
  Socket socket = reset_socket(peer);
  EXPECT_EQ(error_of(socket.send("x", 1)), ECONNRESET);
  EXPECT_EQ(error_of(socket.send("x", 1)), EPIPE);
}

TEST(socket_test, a_bounded_wait_ends_at_its_deadline) {
  FakePeer peer([](PeerConnection& c) { c.wait_for_close(); });
  Socket socket = testing::connected_socket(peer);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(socket.wait(protocol::Ready::read, started + 50ms).value_or(-1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  char byte;
  EXPECT_EQ(error_of(socket.receive(&byte, 1, Receive::without_waiting)), EAGAIN);
}

}  // namespace
}  // namespace corvane
