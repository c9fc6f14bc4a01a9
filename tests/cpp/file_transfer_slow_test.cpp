#include <gtest/gtest.h>

#include <future>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::exchange;
using testing::outcome;
using testing::silent_after;

// Both waits run side by side, so the file waits out the 60 s limit once.
TEST(file_transfer_slow_test, silence_for_the_reply_limit) {
  const auto send = [](std::vector<std::string> replies) {
    return std::async(std::launch::async, [replies = std::move(replies)] {
      return exchange(silent_after(replies),
                      [](BlockingClient& c) { return c.file_send("l", "r", {}); });
    });
  };
  auto silent = send({});
  auto two_replies = send({"A", "B"});

  const std::vector<std::pair<std::string, testing::Exchange<std::string>>> results = {
      {"error: Operation timed out", silent.get()},
      {"ok: AB", two_replies.get()},
  };
  for (const auto& [expected, result] : results) {
    EXPECT_EQ(outcome(result.result), expected);
    EXPECT_GE(result.elapsed, 60s);
    EXPECT_LT(result.elapsed, 62s);
  }
}

}  // namespace
}  // namespace corvane
