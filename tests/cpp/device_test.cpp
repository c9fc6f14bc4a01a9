/*
 * Tests the blocking client's device commands against a scripted loopback peer. Each exchange runs
 * a peer script on one side and one client call on the other. The test then checks the command
 * text the client sent and the result it got back. Read failures and a refused device selection
 * are expected to surface as the same error text from every command.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::string_literals;
using testing::exchange;
using testing::FakePeer;
using testing::outcome;
using testing::PeerConnection;

// The payload may start with a two-byte reply code. Lines split on "\r\n" or "\n" are trimmed and
// blank ones dropped, so "\0\0dev-1\r\n dev-2 \n\n" gives dev-1 and dev-2. A payload with no code
// still yields its one name. A code with nothing after it yields an empty list.
TEST(device_test, list_targets_sends_its_command_and_parses_the_reply) {
  struct Case {
    std::string name;
    std::string payload;
    std::vector<std::string> targets;
  };
  // The s suffix keeps the embedded zero bytes in the payloads; a plain literal would end at the
  // first NUL.
  const std::vector<Case> cases = {
      {"with reply code", "\0\0dev-1\r\n dev-2 \n\n"s, {"dev-1", "dev-2"}},
      {"without reply code", "dev-1", {"dev-1"}},
      {"code alone", "\x0E\x00"s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = exchange([&](PeerConnection& p) { p.send_packet(c.payload); },
                        [](BlockingClient& client) { return client.list_targets(); });
    EXPECT_EQ(run.command, "list targets");
    // The streamed error text is only built when the assertion fails, that is, when result holds
    // an error.
    ASSERT_TRUE(run.result) << testing::error_text(run.result);
    EXPECT_EQ(*run.result, c.targets);
  }
}

// Reply code 0 followed by "Device dev-1 is connected\n" gives "connected": the word after "is",
// with the trailing newline gone.
TEST(device_test, wait_for_device_sends_wait_and_takes_the_piece_after_is) {
  auto run = exchange([](PeerConnection& p) { p.send_reply(0, "Device dev-1 is connected\n"); },
                      [](BlockingClient& client) { return client.wait_for_device(); });
  EXPECT_EQ(run.command, "wait");
  EXPECT_EQ(outcome(run.result), "ok: connected");
}

// Each peer failure must reach both commands unchanged: an early close, a packet whose byte at
// index 2 is invalid UTF-8, and a length header of four zero bytes.
TEST(device_test, read_errors_pass_through) {
  struct Case {
    std::string name;
    FakePeer::Script replies;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"closed", [](PeerConnection& p) { p.close(); }, "I/O error: early eof"},
      {"invalid utf-8", [](PeerConnection& p) { p.send_packet("ab\xFF"); },
       "UTF-8 error: invalid utf-8 sequence of 1 bytes from index 2"},
      {"zero length", [](PeerConnection& p) { p.send("\0\0\0\0"s); },
       "Protocol error: Received zero-length packet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = exchange(c.replies, [](BlockingClient& client) { return client.list_targets(); });
    EXPECT_EQ(testing::error_text(listed.result), c.error);
    // The same script runs again for a fresh exchange, so both commands meet the same failure.
    auto waited =
        exchange(c.replies, [](BlockingClient& client) { return client.wait_for_device(); });
    EXPECT_EQ(outcome(waited.result), "error: " + c.error);
  }
}

// Every command that uses the client's own connection refuses before writing anything.
TEST(device_test, every_command_fails_not_connected_after_a_refused_device_selection) {
  using Command = std::function<std::string(BlockingClient&)>;
  const auto text = [](const auto& result) { return testing::error_text(result); };
  const std::vector<std::string> packages = {"a.hap"};
  const std::vector<std::pair<std::string, Command>> commands = {
      {"list_targets", [&](BlockingClient& c) { return text(c.list_targets()); }},
      {"wait_for_device", [&](BlockingClient& c) { return text(c.wait_for_device()); }},
      {"shell", [&](BlockingClient& c) { return text(c.shell("ls")); }},
      {"cvlog", [&](BlockingClient& c) { return text(c.cvlog(std::nullopt)); }},
      {"cvlog with args", [&](BlockingClient& c) { return text(c.cvlog("-t x")); }},
      {"fport",
       [&](BlockingClient& c) {
         return text(c.fport({ForwardNode::Tcp{1}}, {ForwardNode::Tcp{2}}));
       }},
      {"rport",
       [&](BlockingClient& c) {
         return text(c.rport({ForwardNode::Tcp{1}}, {ForwardNode::Tcp{2}}));
       }},
      {"install", [&](BlockingClient& c) { return text(c.install(packages, true, true)); }},
      {"uninstall", [&](BlockingClient& c) { return text(c.uninstall("p", true, true)); }},
      {"file_send", [&](BlockingClient& c) { return text(c.file_send("l", "r", {})); }},
      {"file_recv", [&](BlockingClient& c) { return text(c.file_recv("r", "l", {})); }},
  };
  // Each command is tried in turn on the one client after the refused selection, and its name is
  // streamed so that a failure points at the command.
  const std::string written = testing::with_disconnected_client([&](BlockingClient& client) {
    for (const auto& [name, command] : commands) {
      EXPECT_EQ(command(client), "Not connected to Corvane server") << name;
    }
  });
  EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace corvane
