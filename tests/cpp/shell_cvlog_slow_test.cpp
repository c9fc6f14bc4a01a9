/*
 * Once a silent peer outlasts the reply limit, shell returns what it has collected as success,
 * nothing or "abc", while cvlog reports a time-out.
 */
#include <gtest/gtest.h>

#include <optional>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(shell_cvlog_slow_test, silence_for_the_reply_limit) {
  const auto shell = [](BlockingClient& c) { return c.shell("x"); };
  testing::expect_reply_limit(
      {
          {shell, {}, "ok: "},
          {shell, {"abc"}, "ok: abc"},
          {[](BlockingClient& c) { return c.cvlog(std::nullopt); },
           {},
           "error: Operation timed out"},
      },
      5s, 2s);
}

}  // namespace
}  // namespace corvane
