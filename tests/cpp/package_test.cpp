/*
 * Runs install and uninstall against a FakePeer and compares the command packet and the outcome
 * text. Install keeps reading replies until one holds an end marker or is empty, while uninstall
 * takes one reply. Replies that are left unread stay on the stream for the next call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::string_literals;
using testing::exchange;
using testing::FakePeer;
using testing::outcome;
using testing::packets;
using testing::PeerConnection;

TEST(package_test, commands_reach_the_server_as_one_packet) {
  const std::vector<std::string> packages = {"a.hap", "b.hap"};
  // Each flag becomes an option in the one packet. For uninstall, the second bool adds -s, and the
  // first adds -k, as the uninstall test below shows.
  testing::expect_commands(
      {
          {[&](BlockingClient& c) { return c.install(packages, true, true); },
           "install -r -s a.hap b.hap"},
          {[](BlockingClient& c) { return c.uninstall("com.example", false, true); },
           "uninstall -s com.example"},
      },
      packets({""}), "ok: ");
}

TEST(package_test, install_reads_until_a_reply_holds_an_end_marker) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::string outcome;
  };
  // Markers are matched case-sensitively within a single reply. "unsuccessful" ends the read, but
  // "SUCCESS" and "SuCCess" do not. "Succ" followed by "ess" is no marker, so reading goes on
  // through "tail" to the empty reply. A closed stream or invalid UTF-8 makes the outcome an error
  // and drops the text collected.
  const std::vector<Case> cases = {
      {"empty first reply", {""}, "ok: "},
      {"Success alone", {"Success", "unread"}, "ok: Success"},
      {"progress, then success",
       {"Installing\n", "install success\n", "unread"},
       "ok: Installing\ninstall success\n"},
      {"marker inside a word", {"unsuccessful", "unread"}, "ok: unsuccessful"},
      {"failed", {"failed", "unread"}, "ok: failed"},
      {"[Fail] line", {"x\n[Fail] code 9", "unread"}, "ok: x\n[Fail] code 9"},
      {"capitals are no marker", {"SUCCESS", "FAIL", "SuCCess", ""}, "ok: SUCCESSFAILSuCCess"},
      {"marker split over replies", {"Succ", "ess", "tail", ""}, "ok: Successtail"},
      {"fail of 4 bytes", {"fail", "unread"}, "ok: fail"},
      {"empty reply ends", {"Installing", "", "unread"}, "ok: Installing"},
      {"closed drops collected text", {"Installing"}, "error: I/O error: early eof"},
      {"invalid utf-8 drops collected text",
       {"Installing", "\xF5"},
       "error: UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  const std::vector<std::string> packages = {"a.hap"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = exchange(packets(c.replies), [&](BlockingClient& client) {
      return client.install(packages, false, false);
    });
    EXPECT_EQ(outcome(run.result), c.outcome);
  }
}

TEST(package_test, uninstall_returns_its_one_reply_as_text) {
  for (const std::string reply : {"", "[Fail] not installed", "Success"}) {
    SCOPED_TRACE(reply);
    auto run = exchange(packets({reply, "unread"}),
                        [](BlockingClient& c) { return c.uninstall("com.example", true, false); });
    EXPECT_EQ(run.command, "uninstall -k com.example");
    EXPECT_EQ(outcome(run.result), "ok: " + reply);
  }
}

TEST(package_test, replies_after_the_end_marker_are_the_next_operations) {
  FakePeer peer([](PeerConnection& p) {
    p.shake_hands();
    p.read_packet();
    p.send_packet("Success");
    // This is sent after the marker, so install never reads it. It stays on the stream and becomes
    // uninstall's reply.
    p.send_packet("late");
    p.read_packet();
  });
  auto client = BlockingClient::connect(peer.address());
  ASSERT_TRUE(client);
  const std::vector<std::string> packages = {"a.hap"};
  EXPECT_EQ(outcome(client->install(packages, false, false)), "ok: Success");
  EXPECT_EQ(outcome(client->uninstall("com.example", false, false)), "ok: late");
}

}  // namespace
}  // namespace corvane
