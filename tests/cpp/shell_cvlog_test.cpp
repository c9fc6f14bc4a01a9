/*
 * Tests the command texts that shell and cvlog send, and how each collects its reply packets. Each
 * case scripts the peer with packets() or a PeerConnection lambda, runs one command through
 * exchange, and compares outcome() of the result. Shell joins replies up to an empty one; after
 * one that ends in a line end or NUL it reads a single follow-up packet within a short limit.
 * Cvlog has no follow-up. The last two tests show what becomes of a close or a late packet after
 * shell has returned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::exchange;
using testing::FakePeer;
using testing::outcome;
using testing::packets;
using testing::PeerConnection;

// One row of a reply-loop table: a label for the trace, the peer's script, and the outcome text
// expected from the command.
struct Case {
  std::string name;
  FakePeer::Script replies;
  std::string outcome;
};

// Every call must send exactly the listed text: an empty shell argument keeps its trailing space,
// cvlog with nullopt sends no space, and cvlog with an empty string keeps one.
TEST(shell_cvlog_test, command_texts) {
  testing::expect_commands(
      {
          {[](BlockingClient& c) { return c.shell("ls -l /data"); }, "shell ls -l /data"},
          {[](BlockingClient& c) { return c.shell(""); }, "shell "},
          {[](BlockingClient& c) { return c.cvlog(std::nullopt); }, "cvlog"},
          {[](BlockingClient& c) { return c.cvlog(""); }, "cvlog "},
          {[](BlockingClient& c) { return c.cvlog("-t MyTag"); }, "cvlog -t MyTag"},
      },
      packets({""}), "ok: ");
}

TEST(shell_cvlog_test, shell_reply_loop) {
  const std::vector<Case> cases = {
      {"empty first reply", packets({""}), "ok: "},
      {"abc then empty", packets({"abc", ""}), "ok: abc"},
      {"replies concatenated, codes stripped", packets({"ab", "\xE9\x03xy"s, ""}), "ok: abxy"},
      {"follow-up 00 00 ok", packets({"a\n", "\0\0ok"s, ""}), "ok: a\nok"},
      {"follow-up drops 2 bytes that are no reply code", packets({"a\n", "\x03\x00ok"s, ""}),
       "ok: a\nok"},
      {"follow-up of one byte", packets({"a\n", "x", ""}), "ok: a\nx"},
      {"follow-up of two bytes appends nothing, loop goes on", packets({"a\n", "zz", "more", ""}),
       "ok: a\nmore"},
      {"NUL end, follow-up FF FE", packets({"a\0"s, "\x05\x00\xFF\xFE"s, ""}),
       "ok: a\0\uFFFD\uFFFD"s},
      // The follow-up's own line end starts no second follow-up: the next packet is a reply,
      // which keeps the 03 00 that is no reply code.
      {"follow-up text not inspected", packets({"a\n", "\0\0b\n"s, "\x03\x00z"s, ""}),
       "ok: a\nb\n\x03\x00z"s},
      {"carriage return starts no follow-up", packets({"a\r", "\x03\x00z"s, ""}),
       "ok: a\r\x03\x00z"s},
      {"refused follow-up packet ends with the text",
       [](PeerConnection& p) {
         p.send_reply(0, "a\n");
         p.send("\0\0\0\0"s);  // zero length
         // After the frame of length zero the peer only waits for the close, so shell must return
         // the text it already holds instead of an error.
         p.wait_for_close();
       },
       "ok: a\n"},
      {"closed during follow-up", packets({"a\n"}), "ok: a\n"},
      {"closed during reply wait", packets({"abc"}), "error: I/O error: early eof"},
      {"invalid utf-8 drops collected text", packets({"abc", "ab\xFF"}),
       "error: UTF-8 error: invalid utf-8 sequence of 1 bytes from index 2"},
      {"invalid utf-8 after a follow-up", packets({"a\n", "\0\0x"s, "\xE4\xB8"}),
       "error: UTF-8 error: incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, since all cases share one loop.
    SCOPED_TRACE(c.name);
    // exchange gives each case a peer and client of its own, so no case sees another's leftover
    // packets.
    auto run = exchange(c.replies, [](BlockingClient& client) { return client.shell("x"); });
    EXPECT_EQ(outcome(run.result), c.outcome);
  }
}

TEST(shell_cvlog_test, cvlog_reply_loop) {
  const std::vector<Case> cases = {
      {"empty first reply", packets({""}), "ok: "},
      {"abc then empty", packets({"abc", ""}), "ok: abc"},
      {"line ends make no follow-up", packets({"a\n", "\x03\x00z"s, ""}), "ok: a\n\x03\x00z"s},
      {"closed", packets({"abc"}), "error: I/O error: early eof"},
      {"invalid utf-8 drops collected text", packets({"abc", "\xC0\xAF"}),
       "error: UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same table approach as the shell loop, but cvlog's argument is "-v" and no case expects
    // a follow-up read.
    auto run = exchange(c.replies, [](BlockingClient& client) { return client.cvlog("-v"); });
    EXPECT_EQ(outcome(run.result), c.outcome);
  }
}

TEST(shell_cvlog_test, line_end_then_silence_returns_after_the_follow_up_limit) {
  auto run = exchange(
      [](PeerConnection& p) {
        p.send_reply(0, "line\n");
        p.wait_for_close();
      },
      [](BlockingClient& client) { return client.shell("x"); });
  EXPECT_EQ(outcome(run.result), "ok: line\n");
  // The lower bound is the 100 ms follow-up limit; below 450 ms shows shell did not wait for the
  // peer's close.
  EXPECT_GE(run.elapsed, 100ms);
  EXPECT_LT(run.elapsed, 450ms);
}

TEST(shell_cvlog_test, close_during_follow_up_reaches_the_next_operation) {
  FakePeer peer([](PeerConnection& p) {
    p.shake_hands();
    p.read_packet();
    // The script ends here, so the peer closes while shell is still in its follow-up wait.
    p.send_reply(0, "a\n");
  });
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  EXPECT_EQ(outcome(client->shell("x")), "ok: a\n");
  // Joining makes sure the peer has closed before the second command, which must then meet the end
  // of stream.
  peer.join();
  EXPECT_EQ(outcome(client->shell("y")), "error: I/O error: early eof");
}

// A packet that comes after shell gave up is the next operation's reply, also when part of it
// came before and the follow-up read abandoned it.
TEST(shell_cvlog_test, late_packet_is_the_next_operations_reply) {
  const std::string late = testing::frame("\0\0late-id"s);
  // The late frame is split three ways: nothing sent early, 3 bytes early, or all but its last
  // byte early.
  for (const std::size_t early_bytes : {std::size_t{0}, std::size_t{3}, late.size() - 1}) {
    SCOPED_TRACE(early_bytes);
    std::optional<std::string> next_command;
    FakePeer peer([&](PeerConnection& p) {
      p.shake_hands();
      p.read_packet();
      p.send_reply(0, "a\n");
      p.send(late.substr(0, early_bytes));
      p.sleep(300ms);  // past the 100 ms follow-up limit
      p.send(late.substr(early_bytes));
      // Records the client's next command so the test can show the late frame answered list
      // targets.
      next_command = p.read_packet();
      p.wait_for_close();
    });
    {
      auto client = BlockingClient::connect(peer.address());
      ASSERT_TRUE(client);
      EXPECT_EQ(outcome(client->shell("x")), "ok: a\n");
      const auto targets = client->list_targets();
      ASSERT_TRUE(targets) << testing::error_text(targets);
      // The late frame, and not a fresh reply, is what list_targets parsed into its one target.
      EXPECT_EQ(*targets, std::vector<std::string>{"late-id"});
    }
    peer.join();
    EXPECT_EQ(next_command, "list targets");
  }
}

}  // namespace
}  // namespace corvane
