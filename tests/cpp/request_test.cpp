#include <gtest/gtest.h>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

namespace corvane {
namespace {

using testing::FakePeer;
using testing::PeerConnection;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(request_test, reply_code_removal) {
  struct Case {
    std::string name;
    std::string payload;
    std::string expected;  // text, or the error's display text
  };
  const std::vector<Case> cases = {
      {"code alone is the empty text", bytes({0, 0}), ""},
      {"one NUL byte is decoded whole", bytes({0}), bytes({0})},
      {"code 3 is not listed", bytes({3, 0}) + "x", bytes({3, 0}) + "x"},
      {"line feed and NUL are code 10", bytes({0x0A, 0}) + "rest", "rest"},
      {"code 1001", bytes({0xE9, 0x03}) + "OK", "OK"},
      {"code 999 is not listed and not UTF-8", bytes({0xE7, 0x03}) + "OK",
       "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
      {"code 3004", bytes({0xBC, 0x0B}) + "done", "done"},
      {"code 3001 is not listed", bytes({0xB9, 0x0B}),
       "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
      {"only the first two bytes are tested", "ab" + bytes({0, 0}), "ab" + bytes({0, 0})},
      {"index counted after the code", bytes({0, 0}) + "ab" + bytes({0xE4, 0xB8}),
       "UTF-8 error: incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer([&](PeerConnection& p) {
      p.shake_hands();
      p.send_packet(c.payload);
      p.send_packet("after");
    });
    auto client = BlockingClient::connect(peer.address());
    ASSERT_TRUE(client);
    auto& async = client->async_client();
    auto reply = client->runtime().block_on(async.read_response());
    EXPECT_EQ(reply ? *reply : testing::error_text(reply), c.expected);
    // The packet is consumed either way.
    auto after = client->runtime().block_on(async.read_response());
    EXPECT_EQ(after.value_or("<error>"), "after");
  }
}

TEST(request_test, every_listed_code_is_removed) {
  for (std::uint16_t code : PREFIXED_COMMAND_CODES) {
    SCOPED_TRACE(code);
    FakePeer peer([&](PeerConnection& p) {
      p.shake_hands();
      p.send_reply(code, "t");
    });
    auto client = BlockingClient::connect(peer.address());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->runtime().block_on(client->async_client().read_response()).value_or("?"),
              "t");
  }
}

TEST(request_test, command_is_sent_as_its_bytes_alone) {
  std::optional<std::string> wire;
  FakePeer peer([&](PeerConnection& p) {
    p.shake_hands();
    wire = p.read_bytes(16);
  });
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->runtime().block_on(client->async_client().send_command("list targets")));
  peer.join();
  EXPECT_EQ(wire, bytes({0, 0, 0, 12}) + "list targets");
}

}  // namespace
}  // namespace corvane
