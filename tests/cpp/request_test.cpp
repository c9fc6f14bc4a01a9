/*
 * read_response takes one packet, drops its first two bytes when they form one of twenty listed
 * codes, and then requires the rest to be UTF-8. Each case checks that a following packet still
 * reads as "after", so a failed decode still consumes its whole packet.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

namespace corvane {
namespace {

using testing::FakePeer;
using testing::PeerConnection;

// Each int is narrowed to char, so values above 127 become the matching raw byte.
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
  // The code is read little-endian: 0xE9 0x03 is 3 × 256 + 233 = 1001. A one-byte payload is never
  // treated as a code. UTF-8 error indexes count from the text left after the code, so the broken
  // sequence after "ab" is reported at index 2.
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
    // Result text on success, otherwise the error's display text, compared against the same
    // column.
    auto reply = client->runtime().block_on(async.read_response());
    EXPECT_EQ(reply ? reply->str() : testing::error_text(reply), c.expected);
    // The packet is consumed either way.
    auto after = client->runtime().block_on(async.read_response());
    EXPECT_EQ(after.value_or("<error>"), "after");
  }
}

// A reply "t" behind each listed code loses the code; behind any other value it keeps both
// bytes, which then are either text or no UTF-8 at all.
TEST(request_test, exactly_the_twenty_listed_codes_are_removed) {
  // Unlisted codes whose low byte is 0xCF to 0xEC start an incomplete UTF-8 sequence, so decoding
  // fails at index 0.
  const std::string not_utf8 = "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0";
  struct Case {
    int code;
    std::string bytes;  // bytes 0 and 1 of the payload
    std::string expected;
  };
  // Unlisted codes 3, 11 and 12 are ASCII control bytes followed by NUL, which are valid UTF-8, so
  // both bytes stay in the text.
  const std::vector<Case> cases = {
      {0, bytes({0x00, 0x00}), "t"},
      {1, bytes({0x01, 0x00}), "t"},
      {2, bytes({0x02, 0x00}), "t"},
      {4, bytes({0x04, 0x00}), "t"},
      {5, bytes({0x05, 0x00}), "t"},
      {6, bytes({0x06, 0x00}), "t"},
      {7, bytes({0x07, 0x00}), "t"},
      {8, bytes({0x08, 0x00}), "t"},
      {9, bytes({0x09, 0x00}), "t"},
      {10, bytes({0x0A, 0x00}), "t"},
      {13, bytes({0x0D, 0x00}), "t"},
      {14, bytes({0x0E, 0x00}), "t"},
      {1001, bytes({0xE9, 0x03}), "t"},
      {1002, bytes({0xEA, 0x03}), "t"},
      {1003, bytes({0xEB, 0x03}), "t"},
      {2000, bytes({0xD0, 0x07}), "t"},
      {2001, bytes({0xD1, 0x07}), "t"},
      {3000, bytes({0xB8, 0x0B}), "t"},
      {3003, bytes({0xBB, 0x0B}), "t"},
      {3004, bytes({0xBC, 0x0B}), "t"},
      // Not in the set.
      {3, bytes({0x03, 0x00}), bytes({0x03, 0x00}) + "t"},
      {11, bytes({0x0B, 0x00}), bytes({0x0B, 0x00}) + "t"},
      {12, bytes({0x0C, 0x00}), bytes({0x0C, 0x00}) + "t"},
      {1000, bytes({0xE8, 0x03}), not_utf8},
      {1004, bytes({0xEC, 0x03}), not_utf8},
      {1999, bytes({0xCF, 0x07}), not_utf8},
      {2002, bytes({0xD2, 0x07}), not_utf8},
      {3001, bytes({0xB9, 0x0B}), not_utf8},
      {3002, bytes({0xBA, 0x0B}), not_utf8},
  };
  // All packets go out on one connection and are read back in table order.
  FakePeer peer([&](PeerConnection& p) {
    p.shake_hands();
    for (const auto& c : cases) p.send_packet(c.bytes + "t");
  });
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto reply = client->runtime().block_on(client->async_client().read_response());
    EXPECT_EQ(reply ? reply->str() : testing::error_text(reply), c.expected);
  }
}

}  // namespace
}  // namespace corvane
