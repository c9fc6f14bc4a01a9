/*
 * Uses expect_reply_limit to check that an install whose server falls silent ends without an
 * error. The outcome holds the text collected so far: nothing when no progress came, and both
 * lines when two did.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_peer.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(package_slow_test, silence_for_the_reply_limit_ends_install_without_an_error) {
  const std::vector<std::string> packages = {"a.hap"};
  const auto install = [&](BlockingClient& c) { return c.install(packages, false, false); };
  testing::expect_reply_limit(
      {
          {install, {}, "ok: "},
          {install,
           {"Installing 1/2\n", "Installing 2/2\n"},
           "ok: Installing 1/2\nInstalling 2/2\n"},
      },
      30s, 2s);
}

}  // namespace
}  // namespace corvane
