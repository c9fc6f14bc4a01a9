/*
 * Tests file_send and file_recv on the blocking client: the command text each builds, the refusal
 * of bad paths before any I/O, and how replies are collected into one result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::string_literals;
using testing::exchange;
using testing::outcome;
using testing::packets;
using testing::PeerConnection;

// Option flags come before the paths, and paths go in unquoted, spaces included. file_recv takes
// the remote path first and writes it first.
TEST(file_transfer_test, commands_name_the_paths_in_their_order) {
  testing::expect_commands(
      {
          {[](BlockingClient& c) {
             return c.file_send("local.txt", "/data/local/tmp/remote.txt", {});
           },
           "file send local.txt /data/local/tmp/remote.txt"},
          {[](BlockingClient& c) {
             return c.file_recv("/data/local/tmp/remote.txt", "local.txt",
                                {.sync_mode = true, .compress = true});
           },
           "file recv -sync -z /data/local/tmp/remote.txt local.txt"},
          {[](BlockingClient& c) { return c.file_send("my file.txt", "/tmp/a b", {.flag_b = true}); },
           "file send -b my file.txt /tmp/a b"},
      },
      packets({""}), "ok: ");
}

// An empty path, or one holding any NUL byte, is refused both with no connection and with one. The
// connected client sends no command.
TEST(file_transfer_test, invalid_paths_are_refused_before_anything_else) {
  struct Paths {
    std::string local;
    std::string remote;
  };
  const std::vector<Paths> cases = {
      {"", "r"}, {"l", ""}, {"", ""}, {"a\0b"s, "r"}, {"l", "r\0"s}, {"\0"s, "r"},
  };
  const auto refusals = [&](BlockingClient& client) {
    for (const auto& [local, remote] : cases) {
      SCOPED_TRACE(::testing::PrintToString(local + "|" + remote));
      EXPECT_EQ(outcome(client.file_send(local, remote, {})),
                "error: Protocol error: Invalid file path");
      EXPECT_EQ(outcome(client.file_recv(remote, local, {})),
                "error: Protocol error: Invalid file path");
    }
    return Result<Text>{};
  };
  EXPECT_EQ(testing::with_disconnected_client([&](BlockingClient& c) { refusals(c); }), "");
  // The peer script does nothing, so the only thing it can observe is whether the client sends
  // anything before closing.
  auto connected = exchange([](PeerConnection&) {}, refusals);
  EXPECT_EQ(connected.command, std::nullopt);  // the client closed without sending
}

// Reading stops after an empty reply or after a reply containing "Transfer finish", "FileTransfer
// finish", "[Fail]" or "failed", and replies join with no separator. Matching is case-sensitive
// and done per reply: "Transfer fin" then "ish" is no marker, so reading goes on to the empty
// reply. A close or bad UTF-8 before the end discards what was collected.
TEST(file_transfer_test, replies_are_read_until_one_holds_an_end_marker) {
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"empty first reply", {""}, "ok: "},
      {"Transfer finish anywhere",
       {"10%\n", "done: Transfer finish, 1 file\n", "unread"},
       "ok: 10%\ndone: Transfer finish, 1 file\n"},
      {"FileTransfer finish", {"FileTransfer finish", "unread"}, "ok: FileTransfer finish"},
      {"[Fail] is a result", {"[Fail] no such file", "unread"}, "ok: [Fail] no such file"},
      {"failed", {"open failed", "unread"}, "ok: open failed"},
      {"Fail and FAIL are no marker",
       {"Fail", "FAIL", "TRANSFER FINISH", ""},
       "ok: FailFAILTRANSFER FINISH"},
      {"marker split over replies", {"Transfer fin", "ish", "tail", ""}, "ok: Transfer finishtail"},
      {"empty reply ends", {"A", "B", "", "unread"}, "ok: AB"},
      {"closed drops collected text", {"A", "B"}, "error: I/O error: early eof"},
      {"invalid utf-8 drops collected text",
       {"A", "\xED\xA0\x80"},
       "error: UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = exchange(packets(c.replies),
                        [](BlockingClient& client) { return client.file_send("l", "r", {}); });
    EXPECT_EQ(outcome(run.result), c.outcome);
  }
}

}  // namespace
}  // namespace corvane
