#include <gtest/gtest.h>

#include "blocking/blocking_client.hpp"
#include "fake_peer.hpp"
#include "result_text.hpp"

namespace corvane {
namespace {

// A connect to a listener whose accept queue is full never completes.
TEST(connect_slow_test, connect_that_never_completes_times_out_after_ten_seconds) {
  testing::FullListener full;

  const auto start = std::chrono::steady_clock::now();
  auto client = BlockingClient::connect(full.address());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::error_text(client), "Operation timed out");
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(12));
}

}  // namespace
}  // namespace corvane
