/*
 * Checks the file_send reply limit through expect_reply_limit with 60s and 2s: silence from the
 * peer gives a timeout, and the replies A and B give AB.
 */
#include <gtest/gtest.h>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(file_transfer_slow_test, silence_for_the_reply_limit) {
  const auto send = [](BlockingClient& c) { return c.file_send("l", "r", {}); };
  testing::expect_reply_limit(
      {
          {send, {}, "error: Operation timed out"},
          {send, {"A", "B"}, "ok: AB"},
      },
      60s, 2s);
}

}  // namespace
}  // namespace corvane
