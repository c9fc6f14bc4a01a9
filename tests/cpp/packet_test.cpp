#include <gtest/gtest.h>

#include <thread>

#include <asio/io_context.hpp>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using protocol::MAX_PACKET_SIZE;
using testing::FakePeer;
using testing::frame;
using testing::PeerConnection;

// Connects to a peer that shakes hands and then runs `then`.
struct Session {
  explicit Session(std::function<void(PeerConnection&)> then)
      : peer([then = std::move(then)](PeerConnection& c) {
          c.shake_hands();
          then(c);
        }),
        client(BlockingClient::connect(peer.address())) {}

  Result<Text> read() {
    return client->runtime().block_on(client->async_client().read_raw_packet());
  }
  Result<Text> read(std::chrono::milliseconds limit) {
    return client->runtime().block_on(client->async_client().read_raw_packet(deadline_after(limit)));
  }
  Result<void> send(std::string_view command) {
    return client->runtime().block_on(client->async_client().send_command(command));
  }
  Result<std::size_t> append(Text& out, Deadline deadline = {}) {
    return client->runtime().block_on(client->async_client().append_response(out, deadline));
  }

  FakePeer peer;
  Result<BlockingClient> client;
};

// Sends the first `early` bytes of wire, then the rest once a 50 ms read has given up.
std::function<void(PeerConnection&)> in_two_parts(std::string wire, std::size_t early) {
  return [wire = std::move(wire), early](PeerConnection& c) {
    c.send(wire.substr(0, early));
    c.sleep(300ms);
    c.send(wire.substr(early));
  };
}

std::string big_endian(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xFF),
          static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n & 0xFF)};
}

TEST(packet_test, largest_payload_passes_both_ways) {
  const std::string payload(MAX_PACKET_SIZE, 'p');
  std::optional<std::string> echoed;
  Session s([&](PeerConnection& c) {
    echoed = c.read_packet();
    c.send_packet(payload);
  });
  ASSERT_TRUE(s.client);
  ASSERT_TRUE(s.send(payload));
  auto read = s.read();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, payload);
  s.peer.join();
  EXPECT_EQ(echoed, payload);
}

TEST(packet_test, one_byte_too_large_is_refused_both_ways) {
  std::optional<std::string> after;
  Session s([&](PeerConnection& c) {
    after = c.read_packet();  // the only packet that reaches the peer
    c.send(big_endian(MAX_PACKET_SIZE + 1));
  });
  ASSERT_TRUE(s.client);
  EXPECT_EQ(testing::error_text(s.send(std::string(MAX_PACKET_SIZE + 1, 'x'))),
            "Buffer error: Data size 523265 exceeds maximum packet size 523264");
  ASSERT_TRUE(s.send("after"));
  EXPECT_EQ(testing::error_text(s.read()),
            "Protocol error: Packet size 523265 exceeds maximum 523264");
  s.peer.join();
  EXPECT_EQ(after, "after");
}

TEST(packet_test, framing_cases) {
  struct Case {
    std::string name;
    std::string wire;  // what the peer sends after the handshake
    std::vector<std::string> expected;  // results of successive reads: payload or error text
  };
  const std::vector<Case> cases = {
      {"two packets in one segment", frame("one") + frame("two!"), {"one", "two!"}},
      {"one-byte payload", frame(std::string(1, '\0')), {std::string(1, '\0')}},
      {"zero length", big_endian(0) + frame("next"),
       {"Protocol error: Received zero-length packet", "next"}},
      {"eof between packets", frame("a"), {"a", "I/O error: early eof"}},
      {"eof inside the length", std::string("\0\0", 2), {"I/O error: early eof"}},
      {"eof inside the payload", big_endian(10) + "abc", {"I/O error: early eof"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s([&](PeerConnection& p) { p.send(c.wire); });
    ASSERT_TRUE(s.client);
    for (const auto& expected : c.expected) {
      auto read = s.read();
      EXPECT_EQ(read ? read->str() : testing::error_text(read), expected);
    }
  }
}

TEST(packet_test, length_arriving_one_byte_at_a_time_is_reassembled) {
  Session s([](PeerConnection& c) {
    for (char byte : frame("slow")) {
      c.send(std::string(1, byte));
      c.sleep(5ms);
    }
  });
  ASSERT_TRUE(s.client);
  auto read = s.read();
  ASSERT_TRUE(read) << testing::error_text(read);
  EXPECT_EQ(*read, "slow");
}

TEST(packet_test, length_is_big_endian_on_the_wire) {
  std::optional<std::string> wire;
  Session s([&](PeerConnection& c) { wire = c.read_bytes(16); });
  ASSERT_TRUE(s.client);
  ASSERT_TRUE(s.send("list targets"));
  s.peer.join();
  EXPECT_EQ(wire, std::string("\x00\x00\x00\x0C", 4) + "list targets");
}

TEST(packet_test, empty_write_sends_a_zero_length) {
  std::optional<std::string> got;
  Session s([&](PeerConnection& c) { got = c.read_packet(); });
  ASSERT_TRUE(s.client);
  ASSERT_TRUE(s.send(""));
  s.peer.join();
  EXPECT_EQ(got, "");
}

// A packet whose second half arrives after the deadline is not lost: the next read delivers
// it whole and the packet after it is intact.
TEST(packet_test, read_abandoned_at_deadline_keeps_the_partial_packet) {
  Session s(in_two_parts(frame("first half and second half") + frame("next"), 10));
  ASSERT_TRUE(s.client);
  EXPECT_EQ(testing::error_text(s.read(50ms)), "Operation timed out");
  auto late = s.read();
  ASSERT_TRUE(late) << testing::error_text(late);
  EXPECT_EQ(*late, "first half and second half");
  auto next = s.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "next");
}

// A reply loop receives straight into its collected text: a read abandoned there, in the
// length or in the payload, leaves the text as it was, and the next read still gets it all.
TEST(packet_test, reply_abandoned_inside_collected_text_leaves_the_text_as_it_was) {
  // Code 10 in front: the code is dropped from the text, not the first bytes of the rest.
  const std::string wire =
      frame(std::string("\x0A\0", 2) + "first half and second half") + frame("next");
  for (const std::size_t early : {2u, 4u, 5u, 12u}) {
    SCOPED_TRACE(early);
    Session s(in_two_parts(wire, early));
    ASSERT_TRUE(s.client);
    Text collected = "before|";
    EXPECT_EQ(testing::error_text(s.append(collected, deadline_after(50ms))),
              "Operation timed out");
    EXPECT_EQ(collected, "before|");
    const auto late = s.append(collected);
    ASSERT_TRUE(late) << testing::error_text(late);
    EXPECT_EQ(collected, "before|first half and second half");
    EXPECT_EQ(*late, 26u);
    EXPECT_EQ(s.read().value_or("?"), "next");
  }
}

// A packet abandoned by one kind of read and completed by the other is taken by the rule of
// the read that completes it, for short payloads (whose code is in the text) and long ones
// (whose code is received apart).
TEST(packet_test, the_read_that_completes_a_packet_decides_its_code) {
  for (const std::size_t size : {std::size_t{20}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    const std::string body(size, 'b');
    const std::string wire = frame(std::string("\x0A\0", 2) + body);
    {
      Session s(in_two_parts(wire, 4 + 2 + 10));
      ASSERT_TRUE(s.client);
      Text collected;
      EXPECT_EQ(testing::error_text(s.append(collected, deadline_after(50ms))),
                "Operation timed out");
      EXPECT_EQ(s.read().value_or("?"), std::string("\x0A\0", 2) + body);
    }
    {
      Session s(in_two_parts(wire, 4 + 2 + 10));
      ASSERT_TRUE(s.client);
      EXPECT_EQ(testing::error_text(s.read(50ms)), "Operation timed out");
      Text collected;
      EXPECT_EQ(s.append(collected).value_or(0), size);
      EXPECT_EQ(collected, body);
    }
  }
}

// The same with three reads: a long payload's code is received by an unfiltered read between
// two filtered ones, the second of which completes the packet and drops the code.
TEST(packet_test, a_code_received_by_another_kind_of_read_is_still_decided_at_the_end) {
  const std::string body(5000, 'b');
  const std::string wire = frame(std::string("\x0A\0", 2) + body);
  Session s([&wire](PeerConnection& c) {
    c.send(wire.substr(0, 5));  // the length and the code's first byte
    c.sleep(300ms);
    c.send(wire.substr(5, 11));
    c.sleep(300ms);
    c.send(wire.substr(16));
  });
  ASSERT_TRUE(s.client);
  Text collected;
  EXPECT_EQ(testing::error_text(s.append(collected, deadline_after(50ms))), "Operation timed out");
  EXPECT_EQ(testing::error_text(s.read(400ms)), "Operation timed out");
  EXPECT_EQ(s.append(collected).value_or(0), body.size());
  EXPECT_EQ(collected, body);
}

// A payload that is only a code is held back until complete, then appends nothing; one byte
// of it arrives before the deadline.
TEST(packet_test, code_alone_abandoned_and_completed_appends_nothing) {
  Session s(in_two_parts(frame(std::string("\0\0", 2)) + frame(std::string("\0", 1)), 5));
  ASSERT_TRUE(s.client);
  Text collected = "text";
  EXPECT_EQ(testing::error_text(s.append(collected, deadline_after(50ms))), "Operation timed out");
  EXPECT_EQ(s.append(collected).value_or(99), 0u);
  EXPECT_EQ(collected, "text");
  // A single byte is never a code.
  EXPECT_EQ(s.append(collected).value_or(99), 1u);
  EXPECT_EQ(collected, std::string("text\0", 5));
}

// However a read ends before its packet does, it gives its part back before its text is
// handed on or gone; the next read takes that part again and delivers the packet whole.
TEST(packet_test, part_of_a_payload_given_back_from_a_text_that_is_gone_is_read_again) {
  asio::io_context io;
  FakePeer peer(in_two_parts(frame("first half and second half") + frame("next"), 10));
  protocol::Socket socket = testing::connected_socket(io.get_executor(), peer);
  protocol::PartialPacket partial;
  {
    Text gone = "before|";
    while (gone.size() < 7 + 6) {
      ASSERT_FALSE(partial.advance(socket, gone, nullptr).has_value());
      std::this_thread::sleep_for(5ms);
    }
    partial.give_back(gone);
    EXPECT_EQ(gone, "before|");
  }
  auto read = [&] { return testing::run_to_end(io, protocol::read_packet(socket, partial)); };
  EXPECT_EQ(read().value_or("?"), "first half and second half");
  EXPECT_EQ(read().value_or("?"), "next");
}

TEST(packet_test, write_to_closed_peer_is_an_error_not_a_signal) {
  Session s([](PeerConnection& c) { c.close(); });
  ASSERT_TRUE(s.client);
  s.peer.join();
  std::string error;
  // The first sends may still be accepted by the kernel; a reset follows.
  for (int i = 0; i < 100 && error.empty(); ++i) {
    auto sent = s.send(std::string(65536, 'x'));
    if (!sent) error = testing::error_text(sent);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(error == "I/O error: Broken pipe (os error 32)" ||
              error == "I/O error: Connection reset by peer (os error 104)")
      << error;
}

}  // namespace
}  // namespace corvane
