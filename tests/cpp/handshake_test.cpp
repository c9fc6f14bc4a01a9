/*
 * Plays the server's side of the handshake with a FakePeer and checks what BlockingClient::connect
 * sends back and what it keeps. Cases cover how the reply's length follows the server's, where the
 * channel id is read, which payloads are refused and with what text, a stream that ends early, and
 * how a device id fills the key area.
 */
#include <gtest/gtest.h>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

namespace corvane {
namespace {

using testing::FakePeer;
using testing::handshake_payload;
using testing::PeerConnection;

// Reply length for a server payload length: 44 bytes for any payload under 108, and 108 from there
// on, as the rows 107 to 44 and 108 to 108 show.
struct ReplySize {
  std::size_t server_size;
  std::size_t reply_size;
};

TEST(handshake_test, reply_length_follows_server_payload_length) {
  for (const auto [server_size, reply_size] :
       {ReplySize{44, 44}, ReplySize{107, 44}, ReplySize{108, 108}, ReplySize{200, 108}}) {
    SCOPED_TRACE(server_size);
    const std::string sent = handshake_payload(server_size, 0x01020304);
    std::string reply;
    FakePeer peer([&](PeerConnection& c) { reply = c.shake_hands(sent); });
    auto client = BlockingClient::connect(peer.address());
    // The peer's thread writes reply, so it is read only after join.
    peer.join();
    ASSERT_TRUE(client) << testing::error_text(client);
    ASSERT_EQ(reply.size(), reply_size);
    // Banner with its four free bytes echoed; key area zero without a key; tail echoed.
    EXPECT_EQ(reply.substr(0, 12), sent.substr(0, 12));
    EXPECT_EQ(reply.substr(12, 32), std::string(32, '\0'));
    if (reply_size == 108) {
      EXPECT_EQ(reply.substr(44), sent.substr(44, 64));
    }
    EXPECT_EQ(client->async_client().channel_id(), 0x01020304u);
    EXPECT_TRUE(client->async_client().connected());
  }
}

TEST(handshake_test, channel_id_is_big_endian) {
  std::string sent = handshake_payload(108);
  // Bytes 12 to 15 hold the channel id, read big-endian: 00 00 01 02 gives 0x0102, which is 258.
  sent.replace(12, 4, std::string("\x00\x00\x01\x02", 4));
  FakePeer peer([&](PeerConnection& c) { c.shake_hands(sent); });
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  EXPECT_EQ(client->async_client().channel_id(), 258u);
}

TEST(handshake_test, refusals) {
  struct Case {
    std::string name;
    std::string payload;
    std::string error;
  };
  // A payload under 44 bytes fails on its length. A banner that differs in case, or in one letter,
  // is refused with all twelve received bytes in the message.
  const std::vector<Case> cases = {
      {"43 bytes", handshake_payload(43),
       "Protocol error: Handshake data too short: expected at least 44, got 43"},
      {"banner in lower case", handshake_payload(108, 0, std::string("crvn dcn\0\0\0\0", 12)),
       "Invalid banner: expected 'CRVN DCN', got [99, 114, 118, 110, 32, 100, 99, 110, 0, 0, 0, 0]"},
      {"eighth byte X", handshake_payload(108, 0, std::string("CRVN DCX\0\0\0\0", 12)),
       "Invalid banner: expected 'CRVN DCN', got [67, 82, 86, 78, 32, 68, 67, 88, 0, 0, 0, 0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer([&](PeerConnection& p) { p.send_packet(c.payload); });
    auto client = BlockingClient::connect(peer.address());
    EXPECT_EQ(testing::error_text(client), c.error);
  }
}

TEST(handshake_test, closed_before_handshake_is_early_eof) {
  // Two bytes are sent, then the script ends and the stream closes before a whole packet arrives.
  FakePeer peer([](PeerConnection& c) { c.send(std::string("\x00\x00", 2)); });
  auto client = BlockingClient::connect(peer.address());
  EXPECT_EQ(testing::error_text(client), "I/O error: early eof");
}

TEST(handshake_test, device_key_fills_the_key_area) {
  const std::string long_id(40, 'D');
  struct Case {
    std::string device_id;
    std::string key_area;
  };
  // The id is cut to 32 bytes or padded with zeros: 40 'D's give 32, "QKT5" gives its 4 bytes and
  // 28 zeros, and an empty id leaves all 32 zero.
  const std::vector<Case> cases = {
      {long_id, std::string(32, 'D')},
      {"", std::string(32, '\0')},
      {"QKT5", std::string("QKT5") + std::string(28, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device_id);
    std::string device_reply;
    // The first script answers the server connect, and the second answers the device connect whose
    // reply is checked.
    FakePeer peer(std::vector<FakePeer::Script>{
        [](PeerConnection& p) { p.shake_hands(); },
        [&](PeerConnection& p) { device_reply = p.shake_hands(); }});
    auto client = BlockingClient::connect(peer.address());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->connect_device(c.device_id)) << c.device_id;
    peer.join();
    ASSERT_EQ(device_reply.size(), 108u);
    EXPECT_EQ(device_reply.substr(12, 32), c.key_area);
    // The client keeps the whole id, so the 40-byte id comes back uncut.
    EXPECT_EQ(client->async_client().connect_key(), c.device_id);
  }
}

}  // namespace
}  // namespace corvane
