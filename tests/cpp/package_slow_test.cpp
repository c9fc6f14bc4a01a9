#include <gtest/gtest.h>

#include <future>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::exchange;
using testing::outcome;
using testing::silent_after;

// Both waits run side by side, so the file waits out the 30 s limit once.
TEST(package_slow_test, silence_for_the_reply_limit_ends_install_without_an_error) {
  const auto install = [](std::vector<std::string> replies) {
    return std::async(std::launch::async, [replies = std::move(replies)] {
      const std::vector<std::string> packages = {"a.hap"};
      return exchange(silent_after(replies),
                      [&](BlockingClient& c) { return c.install(packages, false, false); });
    });
  };
  auto silent = install({});
  auto two_replies = install({"Installing 1/2\n", "Installing 2/2\n"});

  const std::vector<std::pair<std::string, testing::Exchange<std::string>>> results = {
      {"ok: ", silent.get()},
      {"ok: Installing 1/2\nInstalling 2/2\n", two_replies.get()},
  };
  for (const auto& [expected, result] : results) {
    EXPECT_EQ(outcome(result.result), expected);
    EXPECT_GE(result.elapsed, 30s);
    EXPECT_LT(result.elapsed, 32s);
  }
}

}  // namespace
}  // namespace corvane
