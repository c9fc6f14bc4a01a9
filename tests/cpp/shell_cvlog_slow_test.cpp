#include <gtest/gtest.h>

#include <future>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::exchange;
using testing::outcome;
using testing::silent_after;

// The three waits run side by side, so the file waits out the 5 s limit once.
TEST(shell_cvlog_slow_test, silence_for_the_reply_limit) {
  const auto run = [](std::vector<std::string> replies, auto operation) {
    return std::async(std::launch::async, [replies = std::move(replies), operation] {
      return exchange(silent_after(replies), operation);
    });
  };
  const auto shell = [](BlockingClient& c) { return c.shell("x"); };
  auto shell_silent = run({}, shell);
  auto shell_after_abc = run({"abc"}, shell);
  auto cvlog_silent = run({}, [](BlockingClient& c) { return c.cvlog(std::nullopt); });

  const std::vector<std::pair<std::string, testing::Exchange<std::string>>> results = {
      {"ok: ", shell_silent.get()},
      {"ok: abc", shell_after_abc.get()},
      {"error: Operation timed out", cvlog_silent.get()},
  };
  for (const auto& [expected, result] : results) {
    EXPECT_EQ(outcome(result.result), expected);
    EXPECT_GE(result.elapsed, 5s);
    EXPECT_LT(result.elapsed, 7s);
  }
}

}  // namespace
}  // namespace corvane
