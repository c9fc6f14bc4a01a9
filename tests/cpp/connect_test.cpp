/*
 * Drives BlockingClient::connect and connect_device against a fake peer. It checks the error text
 * for malformed or unreachable addresses and how many process threads a literal address or a host
 * name costs. It also checks the client's state after a device selection that succeeds, is
 * refused, or fails in the handshake. Thread counts are taken after the peer is running, and its
 * script holds the connection open, so only threads the client starts or joins change the count.
 */
#include <gtest/gtest.h>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

namespace corvane {
namespace {

using testing::FakePeer;
using testing::PeerConnection;

TEST(connect_test, address_errors) {
  const std::string refused = "127.0.0.1:" + std::to_string(testing::closed_port());
  struct Case {
    std::string addr;
    std::string error;
  };
  // Each case must fail before or at connect with this exact text. Signs, an empty port, a missing
  // port and a value past 65535 (even with leading zeros, as in 0065536) are rejected as ports.
  // The strings with embedded NULs are built with explicit lengths, so the characters after the
  // NUL reach the parser and must not be dropped.
  const std::vector<Case> cases = {
      {refused, "I/O error: Connection refused (os error 111)"},
      {"localhost", "I/O error: invalid socket address"},
      {"", "I/O error: invalid socket address"},
      {"localhost:65536", "I/O error: invalid port value"},
      {"localhost:", "I/O error: invalid port value"},
      {"localhost:-1", "I/O error: invalid port value"},
      {"localhost:+80", "I/O error: invalid port value"},
      {"127.0.0.1", "I/O error: invalid socket address"},
      {std::string("localhost\0junk:80", 17), "I/O error: invalid socket address"},
      {std::string("127.0.0.1\0:80", 13), "I/O error: invalid socket address"},
      {std::string("127.0.0.1:8\0", 12), "I/O error: invalid port value"},
      {std::string("localhost:8\0", 12), "I/O error: invalid port value"},
      {"localhost:0065536", "I/O error: invalid port value"},
      {"no-such-host.invalid:80",
       "I/O error: failed to lookup address information: Name or service not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(testing::error_text(BlockingClient::connect(c.addr)), c.error);
  }
}

// Keeps the peer's thread alive while the test counts threads.
void hold_connection(PeerConnection& c) {
  c.shake_hands();
  c.wait_for_close();
}

TEST(connect_test, literal_address_starts_no_thread) {
  for (const std::string padding : {"", "000"}) {  // leading zeros keep a port literal
    SCOPED_TRACE(padding);
    FakePeer peer(hold_connection);
    // The peer's thread already exists here, so with a literal host any rise in the count could
    // only come from the connect itself.
    const std::size_t before = testing::process_thread_count();
    auto client = BlockingClient::connect("127.0.0.1:" + padding + std::to_string(peer.port()));
    ASSERT_TRUE(client) << testing::error_text(client);
    EXPECT_EQ(testing::process_thread_count(), before);
  }
}

TEST(connect_test, ipv6_literal_connects_directly) {
  // The peer listens on IPv4 only, so a refusal proves the literal was tried as given.
  const std::string addr = "[::1]:" + std::to_string(testing::closed_port());
  const std::size_t before = testing::process_thread_count();
  const auto error = testing::error_text(BlockingClient::connect(addr));
  // Any of these refusals shows the IPv6 literal was used directly, whatever IPv6 support the host
  // has, and the equal count shows no lookup thread was started.
  EXPECT_TRUE(error == "I/O error: Connection refused (os error 111)" ||
              error == "I/O error: Cannot assign requested address (os error 99)" ||
              error == "I/O error: Address family not supported by protocol (os error 97)")
      << error;
  EXPECT_EQ(testing::process_thread_count(), before);
}

TEST(connect_test, host_name_uses_one_pool_thread_joined_on_destruction) {
  FakePeer peer(hold_connection);
  const std::size_t before = testing::process_thread_count();
  {
    // A host name goes through the resolver pool, which adds exactly one thread. Dropping the
    // client joins it, and joining the peer removes the peer's thread too, hence before - 1.
    auto client = BlockingClient::connect("localhost:" + std::to_string(peer.port()));
    ASSERT_TRUE(client) << testing::error_text(client);
    EXPECT_EQ(testing::process_thread_count(), before + 1);
  }
  peer.join();  // its thread was counted in `before`
  EXPECT_EQ(testing::process_thread_count(), before - 1);
}

TEST(connect_test, failed_connect_leaves_no_thread_behind) {
  const std::size_t before = testing::process_thread_count();
  // Even a failed lookup-and-connect must leave the count unchanged, so the pool thread is gone by
  // the time connect returns its error.
  EXPECT_FALSE(BlockingClient::connect("localhost:" + std::to_string(testing::closed_port())));
  EXPECT_EQ(testing::process_thread_count(), before);
}

TEST(connect_test, connect_device_drops_the_old_connection_first) {
  bool first_closed = false;
  FakePeer peer(std::vector<FakePeer::Script>{
      [&](PeerConnection& c) {
        c.shake_hands();
        // wait_for_close reports whether the client closed this first connection. peer.join waits
        // for both scripts, so first_closed is written before it is read.
        first_closed = c.wait_for_close();
      },
      [](PeerConnection& c) { c.shake_hands(); }});
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->connect_device("QKT5817D94205731"));
  peer.join();
  EXPECT_TRUE(first_closed);
  EXPECT_TRUE(client->async_client().connected());
}

TEST(connect_test, failed_connect_device_leaves_the_client_unconnected) {
  bool closed = false;
  std::unique_ptr<FakePeer> peer;
  peer = std::make_unique<FakePeer>([&](PeerConnection& c) {
    // The first connection is already accepted when the listener closes, so only the reconnect
    // made by connect_device is refused.
    peer->close_listener();  // the reconnect will be refused
    c.shake_hands();
    closed = c.wait_for_close();
  });
  auto client = BlockingClient::connect(peer->address());
  ASSERT_TRUE(client);
  EXPECT_EQ(testing::error_text(client->connect_device("dev")),
            "I/O error: Connection refused (os error 111)");
  peer->join();
  EXPECT_TRUE(closed);
  // A refused reconnect leaves no stream at all, and both sending and reading then fail with the
  // not connected error.
  EXPECT_FALSE(client->async_client().has_stream());
  EXPECT_FALSE(client->async_client().connected());
  EXPECT_EQ(testing::error_text(client->runtime().block_on(
                client->async_client().send_command("list targets"))),
            "Not connected to Corvane server");
  EXPECT_EQ(testing::error_text(
                client->runtime().block_on(client->async_client().read_response())),
            "Not connected to Corvane server");
}

TEST(connect_test, failed_handshake_after_connect_device_leaves_stream_unconfirmed) {
  FakePeer peer(std::vector<FakePeer::Script>{
      [](PeerConnection& c) { c.shake_hands(); },
      [](PeerConnection& c) { c.send_packet(testing::handshake_payload(43)); }});
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  // Here the reconnect succeeds, but the handshake payload is 43 bytes, one short of the 44
  // minimum. The stream is kept while connected() stays false, and commands are refused.
  EXPECT_EQ(testing::error_text(client->connect_device("dev")),
            "Protocol error: Handshake data too short: expected at least 44, got 43");
  peer.join();
  EXPECT_TRUE(client->async_client().has_stream());
  EXPECT_FALSE(client->async_client().connected());
  EXPECT_EQ(testing::error_text(client->runtime().block_on(
                client->async_client().send_command("wait"))),
            "Not connected to Corvane server");
}

TEST(connect_test, a_second_device_selection_recovers) {
  FakePeer peer(std::vector<FakePeer::Script>{
      [](PeerConnection& c) { c.shake_hands(); },
      [](PeerConnection& c) { c.send_packet("short"); },
      [](PeerConnection& c) { c.shake_hands(); }});
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->connect_device("a"));
  EXPECT_TRUE(client->connect_device("b"));
  EXPECT_TRUE(client->async_client().connected());
  EXPECT_EQ(client->async_client().connect_key(), "b");
}

}  // namespace
}  // namespace corvane
