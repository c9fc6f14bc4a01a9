/*
 * Port-mapping commands are checked against a FakePeer that records what each connection receives
 * and answers with chosen replies. fport and rport travel on the client's own connection, while
 * fport_remove opens a separate connection with its own handshake, sends "fport rm <task>" there
 * and expects that connection to close. Tests with several handlers serve them side_by_side, one
 * handler per accepted connection in order, so the first handler sees the client's main connection
 * and later ones see connections opened by connect_device or fport_remove.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::string_literals;
using testing::FakePeer;
using testing::outcome;
using testing::PeerConnection;

// A parse failure records a non-fatal test failure but still returns a Tcp node on port 0, so the
// surrounding test keeps running.
ForwardNode node(std::string_view text) {
  auto parsed = ForwardNode::parse(text);
  EXPECT_TRUE(parsed) << testing::error_text(parsed);
  return parsed ? std::move(*parsed) : ForwardNode{ForwardNode::Tcp{0}};
}

// 32 bytes compared with the key area of handshake answers that must carry no device key.
const std::string kNoKey(32, '\0');

// Takes bytes 12 to 43 of a handshake answer; a shorter answer yields fewer bytes, and one under
// 12 bytes makes substr throw std::out_of_range.
std::string key_area(const std::string& handshake_answer) {
  return handshake_answer.substr(12, 32);
}

// Both inputs are rewritten to canonical form before sending: "tcp:+8080" and "tcp:08080" both
// become "tcp:8080". A reply starting with "[Fail]" is still a success for fport and rport.
TEST(port_mapping_test, fport_and_rport_send_canonical_nodes_and_return_any_reply) {
  testing::expect_commands(
      {
          {[](BlockingClient& c) { return c.fport(node("tcp:+8080"), node("tcp:08080")); },
           "fport tcp:8080 tcp:8080"},
          {[](BlockingClient& c) { return c.rport(node("tcp:9090"), node("localabstract:sock")); },
           "rport tcp:9090 localabstract:sock"},
      },
      [](PeerConnection& p) { p.send_reply(0, "[Fail] port in use"); }, "ok: [Fail] port in use");
}

// Each case runs on a connected client; the mapping is removed over a second connection that
// closes, and the client's own connection carries nothing for it.
TEST(port_mapping_test, fport_remove_fails_only_on_a_reply_beginning_with_the_fail_marker) {
  // task is the text after "fport rm ", reply is what the temporary connection answers, and
  // outcome is the expected result text.
  struct Case {
    std::string task;
    std::string reply;
    std::string outcome;
  };
  // Only a reply whose first six bytes are exactly "[Fail]" is an error: a missing bracket, lower
  // case or a leading space all succeed. An empty task still sends "fport rm " with its trailing
  // space.
  const std::vector<Case> cases = {
      {"tcp:1 tcp:2", "[Fail]", "error: Protocol error: [Fail]"},
      {"tcp:1 tcp:2", "[Fail] no such task\n", "error: Protocol error: [Fail] no such task\n"},
      {"tcp:1 tcp:2", "[Fail", "ok: [Fail"},
      {"tcp:1 tcp:2", "[fail]", "ok: [fail]"},
      {"tcp:1 tcp:2", " [Fail]", "ok:  [Fail]"},
      {"tcp:1 tcp:2", "", "ok: "},
      {"", "Remove forward ok", "ok: Remove forward ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    std::optional<std::string> main_packet, command;
    std::string answer;
    bool temporary_closed = false;
    // First handler: the client's main connection, which must see only "shell after". Second: the
    // connection fport_remove opens.
    FakePeer peer({[&](PeerConnection& p) {
                     p.shake_hands();
                     main_packet = p.read_packet();
                     p.send_reply(0, "");
                   },
                   [&](PeerConnection& p) {
                     answer = p.shake_hands();
                     command = p.read_packet();
                     p.send_reply(0, c.reply);
                     // Records whether the client closed the temporary connection after its reply.
                     temporary_closed = p.wait_for_close();
                   }},
                  FakePeer::Serving::side_by_side);
    {
      auto client = BlockingClient::connect(peer.address());
      ASSERT_TRUE(client);
      EXPECT_EQ(outcome(client->fport_remove(c.task)), c.outcome);
      // The main handler answers with empty text, hence "ok: ".
      EXPECT_EQ(outcome(client->shell("after")), "ok: ");
    }
    peer.join();
    EXPECT_EQ(command, "fport rm " + c.task);
    EXPECT_EQ(key_area(answer), kNoKey);
    EXPECT_TRUE(temporary_closed);
    EXPECT_EQ(main_packet, "shell after");
  }
}

TEST(port_mapping_test, fport_remove_shakes_hands_without_the_device_key) {
  std::string device_answer, temporary_answer;
  std::optional<std::string> first_packet, device_packet, command;
  // Three connections in order: the initial connect, the one connect_device replaces it with, and
  // the temporary one.
  FakePeer peer({[&](PeerConnection& p) {
                   p.shake_hands();
                   // Nothing arrives here, so read_packet yields std::nullopt.
                   first_packet = p.read_packet();  // none: connect_device drops this connection
                 },
                 [&](PeerConnection& p) {
                   device_answer = p.shake_hands();
                   device_packet = p.read_packet();
                   p.send_reply(0, "");
                 },
                 [&](PeerConnection& p) {
                   temporary_answer = p.shake_hands();
                   command = p.read_packet();
                   p.send_reply(0, "removed");
                 }},
                FakePeer::Serving::side_by_side);
  {
    auto client = BlockingClient::connect(peer.address());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->connect_device("dev-1"));
    EXPECT_EQ(outcome(client->fport_remove("7")), "ok: removed");
    EXPECT_EQ(outcome(client->shell("after")), "ok: ");
    // The temporary connection leaves the stored device key unchanged.
    EXPECT_EQ(client->async_client().connect_key(), "dev-1");
  }
  peer.join();
  EXPECT_EQ(first_packet, std::nullopt);
  // The key is written in the 32-byte key area padded with NUL bytes: 5 bytes of "dev-1" plus 27.
  EXPECT_EQ(key_area(device_answer), "dev-1" + std::string(27, '\0'));
  EXPECT_EQ(key_area(temporary_answer), kNoKey);
  EXPECT_EQ(command, "fport rm 7");
  EXPECT_EQ(device_packet, "shell after");
}

TEST(port_mapping_test, fport_remove_works_while_the_client_is_not_connected) {
  std::optional<std::string> command;
  // The returned string is what went out on the client's own connection; it is empty here because
  // fport_remove uses only its temporary connection.
  const std::string written = testing::with_disconnected_client(
      [](BlockingClient& client) {
        EXPECT_EQ(outcome(client.fport_remove("7")), "ok: removed");
        // fport needs the main connection and fails without it.
        EXPECT_EQ(outcome(client.fport(node("tcp:1"), node("tcp:2"))),
                  "error: Not connected to Corvane server");
      },
      {[&](PeerConnection& p) {
        p.shake_hands();
        command = p.read_packet();
        p.send_reply(0, "removed");
      }});
  EXPECT_EQ(written, "");
  EXPECT_EQ(command, "fport rm 7");
}

TEST(port_mapping_test, fport_remove_connect_failure_leaves_the_own_connection_usable) {
  std::optional<std::string> main_packet;
  // Held by pointer so the handler can reach the peer it runs in.
  std::unique_ptr<FakePeer> peer;
  peer = std::make_unique<FakePeer>([&](PeerConnection& p) {
    // With the listener closed, fport_remove's new connection is refused, while this already
    // accepted connection stays open.
    peer->close_listener();  // before the handshake, so before fport_remove can connect
    p.shake_hands();
    main_packet = p.read_packet();
    p.send_reply(0, "still here");
  });
  {
    auto client = BlockingClient::connect(peer->address());
    ASSERT_TRUE(client);
    EXPECT_EQ(outcome(client->fport_remove("7")),
              "error: I/O error: Connection refused (os error 111)");
    // The refused connection must leave the main one usable: uninstall("after", false, false) goes
    // out as "uninstall after".
    EXPECT_EQ(outcome(client->uninstall("after", false, false)), "ok: still here");
  }
  peer->join();
  EXPECT_EQ(main_packet, "uninstall after");
}

}  // namespace
}  // namespace corvane
